// Record operations against the real record manager: re-reads by position and by key,
// positions, physical order, delete, and a caller's area shorter than the records.
#include <gtest/gtest.h>

#include <span>
#include <string>
#include <vector>

#include "protr/PROTR.h"
#include "tests/protr/HistoryOnDisk.h"

namespace {

using RecordOpsOnDiskTest = HistoryOnDisk;

// The operations take the file name by non-const reference and write the normalised form back, so
// each test passes its own copy of this constant.
const std::string File = "qavhist.dat";

TEST_F(RecordOpsOnDiskTest, InsertRereadReadsTheNewRecordBackByPosition) {
  CreateHistoryFile();
  // "DDD" sorts between the existing "CCC" and "EEE" on key 0, so the read of the next record at
  // the end can tell whether the new record became current.
  const std::vector<uint8_t> Written = HistRec("DDD", "0001", "echo", "victor");
  std::vector<uint8_t> Rec = Written;
  std::string Name = File, Key(12, ' ');
  int16_t DataLen = HistRecLen;
  // No record length is negative, so finding anything but -7 afterwards proves that the operation
  // set LastLen.
  LastLen = -7;
  BtrInsertReread(Name, 0, Rec, Key, DataLen, "");
  ASSERT_EQ(BtrStatus, StOk);
  // Get Position wrote the position over the first bytes; Get Direct read the record.
  EXPECT_EQ(Rec, Written);
  EXPECT_EQ(LastLen, HistRecLen);
  // The key buffer went in as 12 blanks. The re-read filled it with the record's key 0 value,
  // padded to the full 12 characters.
  EXPECT_EQ(Key, "DDD" + std::string(9, ' '));

  // The re-read left the new record current on key 0: its neighbour follows.
  BtrGet(Name, 0, Rec, Key, "", "NX");
  ASSERT_EQ(BtrStatus, StOk);
  EXPECT_EQ(Field(Rec, 1, 3), "EEE");
}

TEST_F(RecordOpsOnDiskTest, InsertRereadOfARefusedRecordReadsNothing) {
  CreateHistoryFile();
  std::vector<uint8_t> Rec = HistRec("AAA", "0001", "dup", "dup");  // key 3 is unique
  std::string Name = File, Key(12, ' ');
  int16_t DataLen = HistRecLen;
  LastLen = -7;
  BtrInsertReread(Name, 0, Rec, Key, DataLen, "");
  EXPECT_EQ(BtrStatus, StDuplicate);
  // The refused insert ends the operation, so LastLen keeps its starting value. Had Get Position
  // run, it would also have written over the first bytes of Rec, which the next check would show.
  EXPECT_EQ(LastLen, -7);
  EXPECT_EQ(Rec, HistRec("AAA", "0001", "dup", "dup"));
}

TEST_F(RecordOpsOnDiskTest, UpdateRereadReadsTheRecordBackByKey) {
  CreateHistoryFile();
  std::vector<uint8_t> Rec(HistRecLen);
  std::string Name = File, Key = "AAA" + std::string(9, ' ');
  // An update acts on the current record, so "AAA" has to be read first.
  BtrGet(Name, 0, Rec, Key, "", "EQ");
  ASSERT_EQ(BtrStatus, StOk);

  // The key 0 value stays "AAA" while the field behind key 1 changes. The re-read looks the record
  // up by the value in Key, so it still finds the record after the update.
  std::vector<uint8_t> Changed = HistRec("AAA", "0001", "aardvark", "yankee");
  Rec = Changed;
  int16_t DataLen = HistRecLen;
  BtrUpdateReread(Name, 0, Rec, Key, DataLen, "");
  ASSERT_EQ(BtrStatus, StOk);
  EXPECT_EQ(Rec, Changed);
  EXPECT_EQ(LastLen, HistRecLen);

  // Along key 1 the changed record now comes first.
  std::string Key1(30, ' ');
  BtrGet(Name, 1, Rec, Key1, "", "LO");
  ASSERT_EQ(BtrStatus, StOk);
  EXPECT_EQ(Field(Rec, 17, 8), "aardvark");
}

TEST_F(RecordOpsOnDiskTest, PositionFindsTheRecordAgainOnAnyKey) {
  CreateHistoryFile();
  std::vector<uint8_t> Rec(HistRecLen);
  std::string Name = File, Key = "CCC" + std::string(9, ' ');
  BtrGet(Name, 0, Rec, Key, "", "EQ");
  ASSERT_EQ(BtrStatus, StOk);
  // The area has full record length although a position takes only 4 bytes, because Get Direct
  // below takes the position from its start and then reads the whole record into the same area.
  std::vector<uint8_t> Pos(HistRecLen, 0);
  BtrGetPos(Name, Pos);
  ASSERT_EQ(BtrStatus, StOk);
  EXPECT_EQ(LastLen, 4);

  BtrGet(Name, 0, Rec, Key, "", "HI");  // move away
  std::string Key2(30, ' ');
  // The position was taken while reading along key 0 but is used here with key 2: it belongs to
  // the record, not to a key. The call also fills Key2 with that record's value on key 2, "zulu"
  // and 26 blanks.
  BtrGetDirect(Name, 2, Pos, Key2, "");
  ASSERT_EQ(BtrStatus, StOk);
  EXPECT_EQ(Field(Pos, 1, 3), "CCC");
  EXPECT_EQ(Key2, "zulu" + std::string(26, ' '));
  EXPECT_EQ(LastLen, HistRecLen);

  // Get Direct made it current on key 2, where "zulu" is the last.
  BtrGet(Name, 2, Rec, Key2, "", "PV");
  ASSERT_EQ(BtrStatus, StOk);
  EXPECT_EQ(Field(Rec, 1, 3), "AAA");  // yankee

  // The same through the two-step re-read.
  BtrGet(Name, 0, Rec, Key, "", "LO");
  // The area starts as zeros, so it can match Rec only if the re-read really delivers the record.
  std::vector<uint8_t> Again(HistRecLen, 0);
  BtrReread(Name, 0, Again, Key, "");
  ASSERT_EQ(BtrStatus, StOk);
  EXPECT_EQ(Again, Rec);
}

TEST_F(RecordOpsOnDiskTest, StepsGoInPhysicalOrder) {
  CreateHistoryFile();  // inserted as CCC, AAA, EEE
  using Step = void (*)(std::string&, std::span<uint8_t>, std::string&, const std::string&);
  struct Case {
    const char* What;
    Step Run;
    std::string Expected;  // empty: end of file
  } Cases[] = {
      {"StepFirst", BtrStepFirst, "CCC"},   {"StepNext", BtrStepNext, "AAA"},
      {"StepDirect", BtrStepDirect, "EEE"}, {"StepNext", BtrStepNext, ""},
      {"StepLast", BtrStepLast, "EEE"},     {"StepPrev", BtrStepPrev, "AAA"},
      {"StepPrev", BtrStepPrev, "CCC"},     {"StepPrev", BtrStepPrev, ""},
  };
  std::string Name = File, Key(12, ' ');
  // The cases form one walk and depend on their order, since each step starts where the last one
  // stopped. After the first end of file, StepLast sets a new starting point, and the steps back
  // then pass "AAA" and "CCC" before they run out.
  for (const Case& C : Cases) {
    SCOPED_TRACE(C.What);
    std::vector<uint8_t> Rec(HistRecLen);
    C.Run(Name, Rec, Key, "");
    if (C.Expected.empty()) {
      EXPECT_EQ(BtrStatus, StEndOfFile);
      continue;
    }
    ASSERT_EQ(BtrStatus, StOk);
    EXPECT_EQ(Field(Rec, 1, 3), C.Expected);
    EXPECT_EQ(LastLen, HistRecLen);
  }
}

TEST_F(RecordOpsOnDiskTest, DeleteRemovesTheCurrentRecord) {
  CreateHistoryFile();
  std::vector<uint8_t> Rec(HistRecLen);
  std::string Name = File, Key = "CCC" + std::string(9, ' ');
  BtrGet(Name, 0, Rec, Key, "", "EQ");
  ASSERT_EQ(BtrStatus, StOk);
  // BtrDelete is given no key value, only a key number. What it removes is decided by the read
  // before it.
  BtrDelete(Name, 0);
  ASSERT_EQ(BtrStatus, StOk);
  BtrGet(Name, 0, Rec, Key, "", "EQ");
  EXPECT_EQ(BtrStatus, StKeyNotFound);

  std::vector<std::string> Left;
  // The walk ends at the first nonzero status. The "NX" read that fails after "EEE" leaves that
  // record current, which the next delete relies on.
  for (BtrGet(Name, 0, Rec, Key, "", "LO"); BtrStatus == 0; BtrGet(Name, 0, Rec, Key, "", "NX"))
    Left.push_back(Field(Rec, 1, 3));
  EXPECT_EQ(Left, (std::vector<std::string>{"AAA", "EEE"}));

  BtrDelete(Name, 0);  // the last one read
  EXPECT_EQ(BtrStatus, StOk);
  BtrDelete(Name, 0);  // nothing current any more
  EXPECT_EQ(BtrStatus, StBadPositioning);
}

// The slot's records are 245 bytes; a caller's area of 100 takes 100 and no more.
TEST_F(RecordOpsOnDiskTest, ShortAreaIsNeverWrittenPast) {
  CreateHistoryFile();
  // The area behind the span is as long as a whole record, so a write past byte 100 would land in
  // the '#' bytes and be seen, not hit foreign memory.
  std::vector<uint8_t> Area(HistRecLen, '#');
  std::span<uint8_t> Short = std::span<uint8_t>(Area).first(100);
  std::string Name = File, Key(12, ' ');
  BtrGet(Name, 0, Short, Key, "", "LO");
  EXPECT_EQ(BtrStatus, StDataLength);  // the record was cut
  std::vector<uint8_t> Whole = HistRec("AAA", "0001", "charlie", "yankee");
  EXPECT_EQ(std::vector<uint8_t>(Area.begin(), Area.begin() + 100),
            std::vector<uint8_t>(Whole.begin(), Whole.begin() + 100));
  EXPECT_EQ(std::vector<uint8_t>(Area.begin() + 100, Area.end()),
            std::vector<uint8_t>(HistRecLen - 100, '#'));

  // The '#' marks are put back so that the step operation is judged on its own writes.
  std::fill(Area.begin(), Area.end(), uint8_t{'#'});
  BtrStepFirst(Name, Short, Key, "");
  EXPECT_EQ(std::vector<uint8_t>(Area.begin() + 100, Area.end()),
            std::vector<uint8_t>(HistRecLen - 100, '#'));
}

TEST_F(RecordOpsOnDiskTest, ModifiersReachTheRecordManager) {
  CreateHistoryFile();
  struct Case {
    std::string Modifier;
    int16_t Status;
  } Cases[] = {
      {"", StOk},
      {"wait", StOk},
      {"NOWAIT", StOk},
      {"multwait", StOk},
      {"MultNoWait", StOk},
      {"KEY WAIT", StInvalidOp},  // OpUnknownModifier is no operation
      {"WAIT ", StInvalidOp},
  };
  for (const Case& C : Cases) {
    SCOPED_TRACE('"' + C.Modifier + '"');
    // The '#' filling shows whether a record arrived: a refused operation leaves "###" in the
    // first field, a successful one puts "EEE" there.
    std::vector<uint8_t> Rec(HistRecLen, '#');
    std::string Name = File, Key = "EEE" + std::string(9, ' ');
    BtrGet(Name, 0, Rec, Key, C.Modifier, "EQ");
    EXPECT_EQ(BtrStatus, C.Status);
    EXPECT_EQ(Field(Rec, 1, 3), C.Status == 0 ? "EEE" : "###");
  }
}

}  // namespace
