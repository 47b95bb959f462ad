// The open-file table: lookup, open, close, the generic record call and the current
// slot, checked call by call against the recording fake.
#include <gtest/gtest.h>

#include <string>

#include "protr/PROTR.h"
#include "recmgr/RecMgrCall.h"
#include "tests/support/RecordingFake.h"

namespace {

// The position block of a slot before the record manager has written to it.
const std::string Blanks128(128, ' ');

// Each test starts from a restarted library with an empty table and CurSlot 0, which is why the
// tests can name slot numbers outright. Scripted answers are used up in order, one per call; a
// call without one gets StOk.
class FileTableTest : public ::testing::Test {
 protected:
  void SetUp() override {
    BtrRestartLibrary();
    FakeInstall();
  }
  void TearDown() override { FakeUninstall(); }

  // Opens Name with record length RecLen; the fake answers Status.
  void Open(std::string Name, int16_t RecLen = 100, int16_t Status = StOk) {
    FakeScript({.Status = Status});
    int16_t DataLen = 0;
    std::string Owner;
    // One byte is enough whatever RecLen says, because the open call passes WorkBuf as its data
    // area and not the caller's record.
    uint8_t Rec[1];
    BtrOpen(Name, OpenNormal, Rec, RecLen, DataLen, Owner);
  }
};

// Slots count from 1 and the table from 0, so N must lie between 1 and MaxFiles. An empty result
// means that the slot is free.
std::string Slot(int16_t N) { return FileTable[static_cast<size_t>(N - 1)].Name; }

// Blanks are cut at both ends, a to z become capitals and one blank is added, so "  qavhist.dat  "
// turns into "QAVHIST.DAT ". The result must map to itself, since callers pass the same string
// again to later calls.
TEST_F(FileTableTest, NormalisesNamesInPlace) {
  struct Case {
    std::string In, Out;
  } Cases[] = {
      {"  qavhist.dat  ", "QAVHIST.DAT "},
      {"QAVHIST.DAT ", "QAVHIST.DAT "},  // stable
      {"", " "},
      {"     ", " "},
      {"a\tb", "A\tB "},                                  // only blanks are white space
      {std::string("x\0y", 3), std::string("X\0Y ", 4)},  // zero bytes stay
      {"\xe4"
       "bc",
       "\xe4"
       "BC "},  // only a to z change
      {"c:\\dir\\f.dat", "C:\\DIR\\F.DAT "},
  };
  for (auto& C : Cases) {
    std::string Name = C.In;
    // Both start at 7 so that the lookup has to write them even when it finds nothing.
    int16_t Slot = 7, Found = 7;
    BtrFindSlot(Name, Slot, Found);
    EXPECT_EQ(Name, C.Out) << C.In;
    EXPECT_EQ(Found, 0);
    EXPECT_EQ(Slot, 1);  // lowest free slot
  }
}

// The record length and DataLen are separate arguments: the first is kept in the slot, the second
// is sent and then overwritten with the reported length, 17 here.
TEST_F(FileTableTest, OpenMakesTheOpenCallAndTakesTheLowestFreeSlot) {
  FakeScript({.Status = StOk, .DataLen = 17, .PosBlock = "TOKEN"});
  std::string Name = " oldhist.dat ";
  std::string Owner;
  int16_t DataLen = 246;
  uint8_t Rec[246];
  BtrOpen(Name, OpenReadOnly, Rec, 246, DataLen, Owner);

  ASSERT_EQ(FakeCalls().size(), 1u);
  const RecordedCall& C = FakeCalls()[0];
  EXPECT_EQ(C.Op, OpOpen);
  EXPECT_EQ(C.PosBlock, Blanks128);
  EXPECT_EQ(C.DataPtr, WorkBuf.data());
  EXPECT_EQ(C.DataSize, 768u);
  EXPECT_EQ(C.Data, std::vector<uint8_t>(768, ' '));  // empty owner: all blanks
  EXPECT_EQ(C.DataLen, 246);
  EXPECT_EQ(C.KeyBuf, "OLDHIST.DAT ");
  EXPECT_EQ(C.KeyNum, static_cast<uint8_t>(OpenReadOnly));

  EXPECT_EQ(BtrStatus, StOk);
  EXPECT_EQ(Name, "OLDHIST.DAT ");
  EXPECT_EQ(Owner, "");
  EXPECT_EQ(DataLen, 17);  // what the record manager reported
  EXPECT_EQ(CurSlot, 1);
  EXPECT_EQ(Slot(1), "OLDHIST.DAT ");
  EXPECT_EQ(FileTable[0].RecLen, 246);
  EXPECT_EQ(FileTable[0].PosBlock.substr(0, 5), "TOKEN");
  // The answer of five characters overwrites the front of the block and does not shorten it.
  EXPECT_EQ(FileTable[0].PosBlock.size(), 128u);
}

// The owner is trimmed and closed with one zero byte, in the caller's string as well, so a string
// used twice must not gain a second zero. A blank owner becomes empty and gets no zero at all.
TEST_F(FileTableTest, OwnerNameForms) {
  struct Case {
    std::string Owner, Sent, After;
  } Cases[] = {
      {"  ab  ", std::string("ab\0", 3), std::string("ab\0", 3)},
      {std::string("Pw\0", 3), std::string("Pw\0", 3), std::string("Pw\0", 3)},  // no second zero
      {"   ", "", ""},
      {"MiXed", std::string("MiXed\0", 6), std::string("MiXed\0", 6)},  // case kept
  };
  int I = 0;
  for (auto& C : Cases) {
    FakeCalls().clear();
    // A new name each time, F0 to F3, because opening a name that is already in the table would
    // make no call to look at.
    std::string Name = "F" + std::to_string(I++);
    std::string Owner = C.Owner;
    int16_t DataLen = 0;
    uint8_t Rec[1];
    BtrOpen(Name, OpenNormal, Rec, 10, DataLen, Owner);
    ASSERT_EQ(FakeCalls().size(), 1u);
    std::vector<uint8_t> Want(768, ' ');
    std::copy(C.Sent.begin(), C.Sent.end(), Want.begin());
    EXPECT_EQ(FakeCalls()[0].Data, Want) << C.Owner;
    EXPECT_EQ(Owner, C.After);
  }
}

// A second open succeeds without asking the record manager. The new length 200, the owner and
// DataLen are ignored, but a pending specification is still dropped.
TEST_F(FileTableTest, OpenOfAnOpenNameMakesNoCall) {
  Open("a.dat", 100);
  FakeCalls().clear();
  SpecBuf = "pending";
  std::string Name = "A.DAT", Owner = " owner ";
  int16_t DataLen = 5;
  uint8_t Rec[1];
  // The first open left StOk behind, so another value is planted to prove that this open sets the
  // status itself.
  BtrStatus = 99;
  BtrOpen(Name, OpenNormal, Rec, 200, DataLen, Owner);
  EXPECT_TRUE(FakeCalls().empty());
  EXPECT_EQ(BtrStatus, StOk);
  EXPECT_EQ(FileTable[0].RecLen, 100);
  EXPECT_EQ(Owner, " owner ");
  EXPECT_EQ(DataLen, 5);
  EXPECT_TRUE(SpecBuf.empty());
}

// The slot is taken for the call and given back when the call is refused. Its record length stays
// 0, not 55, since that is stored after success.
TEST_F(FileTableTest, RefusedOpenFreesItsSlotAndLeavesCurSlotOnIt) {
  Open("a.dat");
  FakeScript({.Status = StFileNotFound, .PosBlock = "SCRIBBLE"});
  std::string Name = "b.dat", Owner;
  int16_t DataLen = 0;
  uint8_t Rec[1];
  SpecBuf = "x";
  BtrOpen(Name, OpenNormal, Rec, 55, DataLen, Owner);
  EXPECT_EQ(BtrStatus, StFileNotFound);
  EXPECT_EQ(CurSlot, 2);
  EXPECT_EQ(Slot(2), "");
  EXPECT_EQ(FileTable[1].PosBlock.substr(0, 8), "SCRIBBLE");  // not touched afterwards
  EXPECT_EQ(FileTable[1].RecLen, 0);
  EXPECT_TRUE(SpecBuf.empty());

  // The freed slot is the lowest one again, so the next open lands in it.
  Open("c.dat");
  EXPECT_EQ(Slot(2), "C.DAT ");
}

TEST_F(FileTableTest, OpenWithEveryNameTakenFailsWithoutTouchingTheTable) {
  // Every slot gets its own name and record length, so a change to any of them would show in the
  // comparison.
  for (int I = 1; I <= MaxFiles; ++I) Open("f" + std::to_string(I), static_cast<int16_t>(I));
  FakeCalls().clear();
  auto Before = FileTable;
  SpecBuf = "spec";
  std::string Name = "one.more", Owner = "x";
  int16_t DataLen = 9;
  uint8_t Rec[1];
  BtrOpen(Name, OpenNormal, Rec, 10, DataLen, Owner);
  EXPECT_TRUE(FakeCalls().empty());
  EXPECT_EQ(BtrStatus, StTableFull);
  // No free slot exists to point at, so the lookup leaves 0, which stands for no current slot.
  EXPECT_EQ(CurSlot, 0);
  for (int I = 0; I < MaxFiles; ++I) {
    EXPECT_EQ(FileTable[I].Name, Before[I].Name);
    EXPECT_EQ(FileTable[I].RecLen, Before[I].RecLen);
  }
  EXPECT_EQ(Owner, "x");
  EXPECT_EQ(DataLen, 9);
  EXPECT_TRUE(SpecBuf.empty());

  // Files already open still work.
  std::string Key;
  uint8_t Data[10];
  std::string F48 = "f48";
  BtrSlotCall(6, Data, F48, Key, 0);
  EXPECT_EQ(CurSlot, 48);
  EXPECT_EQ(FakeCalls().size(), 1u);
}

// All that the call brings back is stored even at end of file: status, length, key and position
// block.
TEST_F(FileTableTest, BtrSlotCallUsesTheSlotAndSetsLastLen) {
  Open("hist.dat", 246);
  FakeCalls().clear();
  // The key answer has 8 characters for a buffer of 11, so the last three must keep their blanks
  // and the caller's key its length.
  FakeScript({.Status = StEndOfFile, .DataLen = 44, .KeyBuf = "KEYVALUE", .PosBlock = "MOVED"});
  uint8_t Data[300] = {};
  std::string Name = "  Hist.Dat", Key(11, ' ');
  BtrSlotCall(6, std::span<uint8_t>(Data, 246), Name, Key, -1);
  ASSERT_EQ(FakeCalls().size(), 1u);
  const RecordedCall& C = FakeCalls()[0];
  EXPECT_EQ(C.Op, OpGetNext);
  EXPECT_EQ(C.DataPtr, Data);
  EXPECT_EQ(C.DataSize, 246u);
  EXPECT_EQ(C.DataLen, 246);
  EXPECT_EQ(C.KeyBuf, std::string(11, ' '));
  EXPECT_EQ(C.KeyNum, 255);
  EXPECT_EQ(Name, "HIST.DAT ");
  EXPECT_EQ(BtrStatus, StEndOfFile);
  EXPECT_EQ(LastLen, 44);  // set whatever the status
  EXPECT_EQ(Key, "KEYVALUE   ");
  EXPECT_EQ(FileTable[0].PosBlock.substr(0, 5), "MOVED");

  // The next call passes the record length afresh and the block as the manager left it.
  FakeCalls().clear();
  // The reported 44 went to LastLen and not into the slot. Sending it back as the length would cut
  // the next record short.
  BtrSlotCall(6, std::span<uint8_t>(Data, 246), Name, Key, 0);
  EXPECT_EQ(FakeCalls()[0].DataLen, 246);
  EXPECT_EQ(FakeCalls()[0].PosBlock.substr(0, 5), "MOVED");
}

// Empty and blank names both become one blank, so they cannot match a free slot, whose name is the
// empty string.
TEST_F(FileTableTest, NamesNotInTheTableGetStatus3AndNoCall) {
  Open("a.dat");
  FakeCalls().clear();
  LastLen = 123;
  std::string Key = "k";
  uint8_t Data[4];
  for (std::string Name : {std::string("b.dat"), std::string(""), std::string("   ")}) {
    // Reset before each call, so that the status from the call before cannot pass for this one's.
    BtrStatus = StOk;
    BtrSlotCall(5, Data, Name, Key, 0);
    EXPECT_EQ(BtrStatus, StNotOpen);
    EXPECT_EQ(CurSlot, 2);  // the lowest free slot
    BtrStatus = StOk;
    BtrClose(Name);
    EXPECT_EQ(BtrStatus, StNotOpen);
  }
  EXPECT_TRUE(FakeCalls().empty());
  EXPECT_EQ(LastLen, 123);
}

// The library does not judge names: an empty one takes a slot, goes out as a single blank and is
// refused by the record manager, which frees the slot again.
TEST_F(FileTableTest, EmptyNameReachesTheRecordManagerAsOneBlank) {
  FakeScript({.Status = StBadFileName});
  std::string Name, Owner;
  int16_t DataLen = 0;
  uint8_t Rec[1];
  BtrOpen(Name, OpenNormal, Rec, 1, DataLen, Owner);
  ASSERT_EQ(FakeCalls().size(), 1u);
  EXPECT_EQ(FakeCalls()[0].KeyBuf, " ");
  EXPECT_EQ(BtrStatus, StBadFileName);
  EXPECT_EQ(Slot(1), "");
}

// A refused close must keep the name, or the file would stay open in the record manager with no
// way to reach it. After success the name and position block go, while the record length stays
// behind.
TEST_F(FileTableTest, CloseMakesTheCloseCallAndFreesOnlyOnSuccess) {
  Open("a.dat", 80);
  FakeCalls().clear();
  LastLen = 7;
  FakeScript({.Status = StIoError});
  std::string Name = "a.dat";
  BtrClose(Name);
  ASSERT_EQ(FakeCalls().size(), 1u);
  const RecordedCall& C = FakeCalls()[0];
  EXPECT_EQ(C.Op, OpClose);
  EXPECT_EQ(C.DataSize, 4u);
  EXPECT_EQ(C.DataLen, 0);
  EXPECT_EQ(C.KeyBuf, "");
  EXPECT_EQ(C.KeyNum, 0);
  EXPECT_EQ(C.PosBlock, Blanks128);
  EXPECT_EQ(BtrStatus, StIoError);
  EXPECT_EQ(Slot(1), "A.DAT ");  // refused: still open

  // Nothing is scripted for this call, so the fake answers StOk and the same slot is now freed.
  BtrClose(Name);
  EXPECT_EQ(BtrStatus, StOk);
  EXPECT_EQ(Slot(1), "");
  EXPECT_TRUE(FileTable[0].PosBlock.empty());
  EXPECT_EQ(FileTable[0].RecLen, 80);  // kept
  EXPECT_EQ(LastLen, 7);
}

TEST_F(FileTableTest, CloseAllCountsRefusals) {
  // A leftover status that must be replaced although there is no file to close.
  BtrStatus = StDuplicate;
  BtrCloseAll();
  EXPECT_TRUE(FakeCalls().empty());
  EXPECT_EQ(BtrStatus, StOk);
  EXPECT_EQ(CurSlot, 0);  // unchanged on an empty table

  Open("a");
  Open("b");
  Open("c");
  FakeCalls().clear();
  // The answers go to slots 1, 2 and 3 in turn. The refusal in the middle shows that the loop goes
  // on to the files after it.
  FakeScript({.Status = StOk});
  FakeScript({.Status = StFileInUse});
  FakeScript({.Status = StOk});
  BtrCloseAll();
  EXPECT_EQ(FakeCalls().size(), 3u);
  // The status is the number of files that would not close, not the record manager's own answer: a
  // single refusal gives 1, which reads as StInvalidOp and not StFileInUse.
  EXPECT_EQ(BtrStatus, StInvalidOp);
  EXPECT_EQ(Slot(1), "");
  EXPECT_EQ(Slot(2), "B ");
  EXPECT_EQ(Slot(3), "");
  EXPECT_EQ(CurSlot, 3);
}

// With no current slot the four arguments keep what the caller put in them. Otherwise they receive
// the slot number, its name and record length, and LastLen.
TEST_F(FileTableTest, CurrentReportsTheCurrentSlot) {
  int16_t S = 11, RecLen = 22, DataLen = 33;
  std::string Name = "keep";
  BtrCurrent(S, Name, RecLen, DataLen);
  EXPECT_EQ(CurSlot, 0);
  EXPECT_EQ(S, 11);
  EXPECT_EQ(Name, "keep");
  EXPECT_EQ(RecLen, 22);
  EXPECT_EQ(DataLen, 33);

  Open("a.dat", 245);
  FakeScript({.Status = StOk, .DataLen = 99});
  uint8_t Data[245];
  std::string File = "a.dat", Key;
  BtrSlotCall(OpGetFirst, Data, File, Key, 0);
  BtrCurrent(S, Name, RecLen, DataLen);
  EXPECT_EQ(S, 1);
  EXPECT_EQ(Name, "A.DAT ");
  EXPECT_EQ(RecLen, 245);
  EXPECT_EQ(DataLen, 99);

  // After a close and a failed lookup the free slot shows the last file's length.
  BtrClose(File);
  std::string Other = "zzz";
  // The lookup fails and leaves CurSlot on slot 1, just freed by the close, so the report shows an
  // empty name beside the old length 245.
  BtrSlotCall(OpGetFirst, Data, Other, Key, 0);
  BtrCurrent(S, Name, RecLen, DataLen);
  EXPECT_EQ(S, 1);
  EXPECT_EQ(Name, "");
  EXPECT_EQ(RecLen, 245);

  // One past the last slot. The value is put back to 0 and the report gives nothing, instead of
  // reading beyond the table.
  CurSlot = 49;
  S = 5;
  BtrCurrent(S, Name, RecLen, DataLen);
  EXPECT_EQ(CurSlot, 0);
  EXPECT_EQ(S, 5);
}

TEST_F(FileTableTest, OpenDataLengthNeverReachesPastWorkBuf) {
  // Offers more bytes than WorkBuf can take. The length sent is 30000, so just the area's size of
  // 768 can hold the answer back.
  FakeScript({.Status = StOk, .Data = std::string(2000, 'Z')});
  std::string Name = "a", Owner;
  int16_t DataLen = 30000;
  uint8_t Rec[1];
  BtrOpen(Name, OpenNormal, Rec, 1, DataLen, Owner);
  ASSERT_EQ(FakeCalls().size(), 1u);
  EXPECT_EQ(FakeCalls()[0].DataSize, 768u);
  EXPECT_EQ(FakeCalls()[0].DataLen, 30000);  // handed on as given; the area bounds it
}

}  // namespace
