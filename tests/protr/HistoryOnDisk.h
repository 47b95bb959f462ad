// The new history file on the real record manager, in a temporary directory that is
// the current directory: for the library's on-disk tests.
#pragma once

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "protr/PROTR.h"
#include "recmgr/RecMgrCall.h"
#include "recmgr/RecordManager.h"
#include "tests/support/TempDir.h"

inline constexpr int16_t HistRecLen = 245;

// The new history file's specification, as the conversion builds it.
inline void HistorySpec() {
  BtrFileSpec(245, 1024, 4, 0, 0, 1, 12, KfDuplicates | KfModifiable, KtString);
  BtrKeySpec(17, 30, KfDuplicates | KfModifiable, KtString);
  BtrKeySpec(47, 30, KfDuplicates | KfModifiable, KtString);
  BtrKeySpec(1, 16, KfModifiable, KtString);
}

// A history record whose keys are Key0 (bytes 1-12), Key1 (17-46), Key2 (47-76); key 3
// is bytes 1-16, so Key0 and the four bytes after it make it unique.
inline std::vector<uint8_t> HistRec(const std::string& Key0, const std::string& Tail,
                                    const std::string& Key1, const std::string& Key2) {
  std::vector<uint8_t> Rec(HistRecLen, 0);
  auto Put = [&](size_t Pos, size_t Len, const std::string& Value) {
    std::string Field = Value;
    Field.resize(Len, ' ');
    std::copy(Field.begin(), Field.end(), Rec.begin() + static_cast<std::ptrdiff_t>(Pos - 1));
  };
  Put(1, 12, Key0);
  Put(13, 4, Tail);
  Put(17, 30, Key1);
  Put(47, 30, Key2);
  Rec[200] = static_cast<uint8_t>(Key0.empty() ? 0 : Key0[0]);
  return Rec;
}

inline std::string Field(const std::vector<uint8_t>& Rec, size_t Pos, size_t Len) {
  return std::string(Rec.begin() + static_cast<std::ptrdiff_t>(Pos - 1),
                     Rec.begin() + static_cast<std::ptrdiff_t>(Pos - 1 + Len));
}

class HistoryOnDisk : public ::testing::Test {
 protected:
  void SetUp() override {
    BtrRestartLibrary();
    RecMgrInstall(nullptr);
    RecMgrLoad();
    ASSERT_TRUE(RecMgrInstalled());
  }
  void TearDown() override { BtrCloseAll(); }

  TempDir Dir{true};

  static void Open(const std::string& Literal, int16_t RecLen) {
    std::string Name = Literal, Owner;
    int16_t DataLen = RecLen;
    std::vector<uint8_t> Rec(1);
    BtrOpen(Name, OpenNormal, Rec, RecLen, DataLen, Owner);
    ASSERT_EQ(BtrStatus, StOk) << "open " << Literal;
  }

  static void Insert(const std::string& Literal, std::vector<uint8_t> Rec, int16_t Expect = 0) {
    std::string Name = Literal;
    std::string Key(30, ' ');
    int16_t DataLen = static_cast<int16_t>(Rec.size());
    BtrInsert(Name, 0, Rec, Key, DataLen);
    EXPECT_EQ(BtrStatus, Expect) << "insert " << Field(Rec, 1, 16);
  }

  // Creates the new history file and fills it with three records whose orders along
  // keys 0, 1 and 2 all differ.
  void CreateHistoryFile() {
    HistorySpec();
    std::string Name = " qavhist.dat ";
    BtrCreate(Name);
    ASSERT_EQ(BtrStatus, StOk);
    EXPECT_TRUE(SpecBuf.empty());
    Open("qavhist.dat", HistRecLen);
    Insert("qavhist.dat", HistRec("CCC", "0001", "alpha", "zulu"));
    Insert("qavhist.dat", HistRec("AAA", "0001", "charlie", "yankee"));
    Insert("qavhist.dat", HistRec("EEE", "0001", "bravo", "xray"));
  }
};
