// Transaction and control operations, checked call by call against the recording fake.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "dos/RunError.h"
#include "protr/PROTR.h"
#include "tests/support/RecordingFake.h"

namespace {

const std::string Blanks128(128, ' ');

class ControlTest : public ::testing::Test {
 protected:
  void SetUp() override {
    BtrRestartLibrary();
    FakeInstall();
  }
  void TearDown() override { FakeUninstall(); }

  static const RecordedCall& LastCall() {
    EXPECT_FALSE(FakeCalls().empty());
    return FakeCalls().back();
  }
};

std::vector<uint8_t> Padded(const std::string& Bytes, size_t Size) {
  std::vector<uint8_t> V(Size, ' ');
  std::copy(Bytes.begin(), Bytes.end(), V.begin());
  return V;
}

struct PlainOp {
  const char* Name;
  void (*Run)();
  int16_t Code;
};
const PlainOp PlainOps[] = {
    {"BeginTran", BtrBeginTran, OpBeginTran},
    {"EndTran", BtrEndTran, OpEndTran},
    {"AbortTran", BtrAbortTran, OpAbortTran},
    {"Stop", BtrStop, OpStop},
};

TEST_F(ControlTest, PlainOperationsSendWorkBufRefilledFromSpecBuf) {
  // A specification under construction, zero bytes and all, and then none at all.
  const std::string Spec = std::string("\xf5\0\0\2\0\0\0\0", 8) + "KEYSPEC";
  for (const std::string& Pending : {Spec, std::string()}) {
    for (const PlainOp& Op : PlainOps) {
      FakeCalls().clear();
      SpecBuf = Pending;
      WorkBuf.fill('w');
      BtrStatus = 99;
      Op.Run();
      const RecordedCall& C = LastCall();
      EXPECT_EQ(FakeCalls().size(), 1u) << Op.Name;
      EXPECT_EQ(C.Op, Op.Code) << Op.Name;
      EXPECT_EQ(C.PosBlock, Blanks128) << Op.Name;
      EXPECT_EQ(C.DataPtr, WorkBuf.data()) << Op.Name;
      EXPECT_EQ(C.DataSize, 768u) << Op.Name;
      EXPECT_EQ(C.Data, Padded(Pending, 768)) << Op.Name;
      EXPECT_EQ(C.DataLen, 0) << Op.Name;
      EXPECT_EQ(C.KeyBuf, "") << Op.Name;
      EXPECT_EQ(C.KeyNum, 0) << Op.Name;
      EXPECT_EQ(BtrStatus, StOk) << Op.Name;
      EXPECT_EQ(SpecBuf, Pending) << Op.Name;  // left as it was
    }
  }
}

// Opens Name into the next free slot; the fake answers with a token in the block.
void OpenWithToken(std::string Name, int16_t RecLen, const std::string& Token) {
  FakeScript({.Status = StOk, .PosBlock = Token});
  std::string Owner;
  int16_t DataLen = 0;
  uint8_t Rec[1];
  BtrOpen(Name, OpenNormal, Rec, RecLen, DataLen, Owner);
  ASSERT_EQ(BtrStatus, StOk);
}

TEST_F(ControlTest, NoOperationTouchesTheTableOrTheSharedCounters) {
  OpenWithToken("a.dat", 80, "SLOT-TOKEN");
  std::string Other = "b.dat";
  BtrClose(Other);  // CurSlot moves to slot 2
  LastLen = 31;
  FakeCalls().clear();
  // The record manager scribbles over every block it gets; each call still gets a fresh
  // one. Reset and Stop are refused here: one that succeeds frees the slots (below).
  FakeDefault({.Status = StOk, .DataLen = 3, .PosBlock = "SCRIBBLE"});

  uint8_t Version[5];
  std::string Path = "dir", Dir;
  BtrBeginTran();
  BtrEndTran();
  BtrAbortTran();
  BtrVersion(Version);
  BtrSetDir(Path);
  BtrGetDir(0, Dir);
  FakeScript({.Status = StInvalidOp, .PosBlock = "SCRIBBLE"});
  BtrReset(ResetOwnStation, 1);
  FakeScript({.Status = StInvalidOp, .PosBlock = "SCRIBBLE"});
  BtrStop();
  ASSERT_EQ(FakeCalls().size(), 8u);
  for (const RecordedCall& C : FakeCalls()) EXPECT_EQ(C.PosBlock, Blanks128) << C.Op;
  EXPECT_EQ(FileTable[0].Name, "A.DAT ");
  EXPECT_EQ(FileTable[0].PosBlock.substr(0, 10), "SLOT-TOKEN");
  EXPECT_EQ(FileTable[0].RecLen, 80);
  EXPECT_EQ(CurSlot, 2);
  EXPECT_EQ(LastLen, 31);
}

// A Reset or Stop that succeeds has closed every file of the process in the record
// manager; the table lets go of them too, so a later open really reopens.
TEST_F(ControlTest, SuccessfulResetOrStopFreesEverySlot) {
  struct Case {
    const char* Op;
    void (*Run)();
  } Cases[] = {
      {"Reset", [] { BtrReset(ResetOwnStation, 0); }},
      {"Stop", BtrStop},
  };
  for (const Case& K : Cases) {
    BtrRestartLibrary();
    FakeInstall();
    OpenWithToken("a.dat", 80, "TOKEN-A");
    OpenWithToken("b.dat", 90, "TOKEN-B");
    CurSlot = 1;
    LastLen = 12;
    FakeScript({.Status = StOk});
    K.Run();
    EXPECT_EQ(BtrStatus, StOk) << K.Op;
    for (int I = 0; I < 2; ++I) {
      EXPECT_EQ(FileTable[I].Name, "") << K.Op;
      EXPECT_EQ(FileTable[I].PosBlock, "") << K.Op;
    }
    EXPECT_EQ(FileTable[0].RecLen, 80) << K.Op;  // kept, as after a close
    EXPECT_EQ(FileTable[1].RecLen, 90) << K.Op;
    EXPECT_EQ(CurSlot, 1) << K.Op;
    EXPECT_EQ(LastLen, 12) << K.Op;

    FakeCalls().clear();
    FakeScript({.Status = StInactive});
    std::string Name = "b.dat", Owner;
    int16_t DataLen = 0;
    uint8_t Rec[1];
    BtrOpen(Name, OpenNormal, Rec, 90, DataLen, Owner);
    EXPECT_EQ(FakeCalls().size(), 1u) << K.Op;  // asked again, not answered from the table
    EXPECT_EQ(BtrStatus, StInactive) << K.Op;
  }
}

TEST_F(ControlTest, EachOperationKeepsItsOwnDataLength) {
  // What the record manager writes into an operation's data length stays there for
  // that operation's next call; nothing sets it back, and no other operation shares it.
  FakeScript({.Status = StOk, .DataLen = 40});
  BtrBeginTran();
  FakeScript({.Status = StOk, .DataLen = 41});
  BtrReset(ResetOwnStation, 0);
  FakeScript({.Status = StOk, .DataLen = 42});
  std::string Dir;
  BtrGetDir(0, Dir);
  FakeCalls().clear();

  std::string Path = "x";
  BtrEndTran();
  BtrAbortTran();
  BtrStop();
  BtrSetDir(Path);
  BtrBeginTran();
  BtrReset(ResetOwnStation, 0);
  BtrGetDir(0, Dir);
  const int16_t Want[] = {0, 0, 0, 0, 40, 41, 42};
  ASSERT_EQ(FakeCalls().size(), std::size(Want));
  for (size_t I = 0; I < std::size(Want); ++I)
    EXPECT_EQ(FakeCalls()[I].DataLen, Want[I]) << "call " << I << ", op " << FakeCalls()[I].Op;
}

TEST_F(ControlTest, TwoBeginsMakeTwoCalls) {
  FakeScript({.Status = StOk});
  FakeScript({.Status = StTransactionActive});
  BtrBeginTran();
  EXPECT_EQ(BtrStatus, StOk);
  BtrBeginTran();
  EXPECT_EQ(BtrStatus, StTransactionActive);  // the record manager's answer, unchanged
  ASSERT_EQ(FakeCalls().size(), 2u);
  EXPECT_EQ(FakeCalls()[0].Op, OpBeginTran);
  EXPECT_EQ(FakeCalls()[1].Op, OpBeginTran);
}

TEST_F(ControlTest, ResetSendsTheStationLowByteFirstAndWorkBufAsItWas) {
  struct Case {
    int16_t KeyNum, Station;
    uint8_t SentKeyNum;
    std::string Key;
  } Cases[] = {
      {ResetOtherStation, 7, static_cast<uint8_t>(ResetOtherStation), std::string("\x07\x00", 2)},
      {ResetOwnStation, 0, ResetOwnStation, std::string("\x00\x00", 2)},
      {3, 0x1234, 3, "\x34\x12"},
      {-2, -1, 254, "\xff\xff"},
      {1, 256, 1, std::string("\x00\x01", 2)},
  };
  for (const Case& K : Cases) {
    FakeCalls().clear();
    SpecBuf = "SPEC";
    WorkBuf.fill('w');
    BtrReset(K.KeyNum, K.Station);
    const RecordedCall& C = LastCall();
    EXPECT_EQ(C.Op, OpReset);
    EXPECT_EQ(C.PosBlock, Blanks128);
    EXPECT_EQ(C.KeyBuf, K.Key) << K.Station;
    EXPECT_EQ(C.KeyNum, K.SentKeyNum) << K.KeyNum;
    EXPECT_EQ(C.DataPtr, WorkBuf.data());
    EXPECT_EQ(C.Data, std::vector<uint8_t>(768, 'w'));  // not refilled
    EXPECT_EQ(SpecBuf, "SPEC");
  }
}

TEST_F(ControlTest, VersionAsksForFiveBytesEveryTime) {
  FakeDefault({.Status = StOk, .DataLen = 2, .Data = "6.15X"});
  WorkBuf.fill('w');
  SpecBuf = "SPEC";
  uint8_t Version[8] = {};
  for (int I = 0; I < 2; ++I) {
    BtrVersion(std::span<uint8_t>(Version, 5));
    const RecordedCall& C = LastCall();
    EXPECT_EQ(C.Op, OpVersion);
    EXPECT_EQ(C.PosBlock, Blanks128);
    EXPECT_EQ(C.DataPtr, Version);
    EXPECT_EQ(C.DataSize, 5u);
    EXPECT_EQ(C.DataLen, 5);  // whatever the previous call reported
    EXPECT_EQ(C.KeyBuf, "");
    EXPECT_EQ(C.KeyNum, 0);
  }
  EXPECT_EQ(std::string(reinterpret_cast<char*>(Version), 5), "6.15X");
  EXPECT_EQ(Version[5], 0);
  EXPECT_EQ(WorkBuf[0], 'w');  // WorkBuf is not the data buffer here
}

TEST_F(ControlTest, SetDirNormalisesThePathInPlace) {
  SpecBuf = "SPEC";
  WorkBuf.fill('w');
  FakeScript({.Status = StDirectoryError, .KeyBuf = "Z"});
  std::string Path = "  c:\\qav\\data  ";
  BtrSetDir(Path);
  const RecordedCall& C = LastCall();
  EXPECT_EQ(C.Op, OpSetDirectory);
  EXPECT_EQ(C.KeyBuf, "C:\\QAV\\DATA ");
  EXPECT_EQ(C.KeyNum, 0);
  EXPECT_EQ(C.DataLen, 0);
  EXPECT_EQ(C.DataPtr, WorkBuf.data());
  EXPECT_EQ(C.Data, Padded("SPEC", 768));
  EXPECT_EQ(BtrStatus, StDirectoryError);
  EXPECT_EQ(Path, "Z:\\QAV\\DATA ");  // the key buffer is the caller's string itself
}

TEST_F(ControlTest, SetDirPathLimitIs255BytesAfterNormalising) {
  // 254 bytes and the appended blank still travel; outer blanks do not count.
  std::string Path = "   " + std::string(254, 'd') + "   ";
  BtrSetDir(Path);
  ASSERT_EQ(FakeCalls().size(), 1u);
  EXPECT_EQ(FakeCalls()[0].KeyBuf.size(), 255u);

  Path = std::string(255, 'd');
  try {
    BtrSetDir(Path);
    FAIL() << "no run-time error";
  } catch (const dos::RunTimeError& Err) {
    EXPECT_STREQ(Err.what(), "Illegal function call");
  }
  EXPECT_EQ(FakeCalls().size(), 1u);
  EXPECT_EQ(Path, std::string(255, 'D') + " ");
}

TEST_F(ControlTest, GetDirHandsOver65BlanksAndKeepsThe65Bytes) {
  SpecBuf = "SPEC";
  FakeScript({.Status = StOk, .KeyBuf = std::string("\\QAV\\DATA\0", 10)});
  std::string Dir = "0123456789";
  BtrGetDir(3, Dir);
  const RecordedCall& C = LastCall();
  EXPECT_EQ(C.Op, OpGetDirectory);
  EXPECT_EQ(C.KeyBuf, std::string(65, ' '));
  EXPECT_EQ(C.KeyNum, 3);
  EXPECT_EQ(C.DataLen, 0);
  EXPECT_EQ(C.DataPtr, WorkBuf.data());
  EXPECT_EQ(C.Data, Padded("SPEC", 768));
  EXPECT_EQ(Dir,
            std::string("\\QAV\\DATA\0", 10) + std::string(55, ' '));  // neither cut nor trimmed
}

TEST_F(ControlTest, NothingResidentGives20) {
  FakeUninstall();
  for (const PlainOp& Op : PlainOps) {
    BtrStatus = StOk;
    Op.Run();
    EXPECT_EQ(BtrStatus, StInactive) << Op.Name;
  }
  BtrStatus = StOk;
  BtrReset(ResetOwnStation, 0);
  EXPECT_EQ(BtrStatus, StInactive);
  BtrStatus = StOk;
  uint8_t Version[5] = {1, 2, 3, 4, 5};
  BtrVersion(Version);
  EXPECT_EQ(BtrStatus, StInactive);
  EXPECT_EQ(Version[0], 1);

  std::string Path = " lower ", Dir = "abc";
  BtrStatus = StOk;
  BtrSetDir(Path);
  EXPECT_EQ(BtrStatus, StInactive);
  EXPECT_EQ(Path, "LOWER ");
  BtrStatus = StOk;
  BtrGetDir(0, Dir);
  EXPECT_EQ(BtrStatus, StInactive);
  EXPECT_EQ(Dir, std::string(65, ' '));
}

}  // namespace
