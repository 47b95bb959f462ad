// Files opened on the recording fake, for the tests of the library's exact calls.
#pragma once

#include <gtest/gtest.h>

#include <string>

#include "protr/PROTR.h"
#include "tests/support/RecordingFake.h"

// A fresh library on the fake, with two open files: "FIRST.DAT " (record length 100,
// position block "BLOCK-1") and "SECOND.DAT " (record length 246, "BLOCK-2"). Calls on
// the second show that an operation uses its own slot's block and length. The opens
// are not among FakeCalls().
class TwoFilesOnFake : public ::testing::Test {
 protected:
  void SetUp() override {
    BtrRestartLibrary();
    FakeInstall();
    OpenOnFake("first.dat", 100, "BLOCK-1");
    OpenOnFake("second.dat", 246, "BLOCK-2");
    FakeCalls().clear();
  }
  void TearDown() override { FakeUninstall(); }

  static void OpenOnFake(std::string Name, int16_t RecLen, const std::string& Token) {
    FakeScript({.Status = StOk, .PosBlock = Token});
    int16_t DataLen = 0;
    std::string Owner;
    uint8_t Rec[1];
    BtrOpen(Name, OpenNormal, Rec, RecLen, DataLen, Owner);
    ASSERT_EQ(BtrStatus, StOk);
  }
};

// A position block as the fake leaves it after an open that wrote Token.
inline std::string BlockOf(const std::string& Token) {
  std::string Block(128, ' ');
  Block.replace(0, Token.size(), Token);
  return Block;
}
