// Record operations: the exact call each one makes, what comes back to the caller, and
// the two-step operations, checked against the recording fake.
#include <gtest/gtest.h>

#include <span>
#include <string>
#include <vector>

#include "protr/PROTR.h"
#include "tests/protr/FakeFiles.h"
#include "tests/support/RecordingFake.h"

namespace {

// The arguments an operation may take. The file is the second open one ("SECOND.DAT ",
// record length 246), named the way a careless caller would.
struct Args {
  // The blanks at both ends and the small letters must be normalised before the table lookup; the
  // tests expect "SECOND.DAT " back.
  std::string Name = " second.dat ";
  std::span<uint8_t> Data;
  std::string Key = "KEY-IN";
  // 200 differs from the slot's record length of 246, so a recorded call shows which of the two
  // lengths was sent.
  int16_t DataLen = 200;
};
using Operation = void (*)(Args&);

// Scratch stands for an operation that has no data argument and sends four zero bytes of its own.
enum class DataFrom { Caller, Scratch };
enum class KeyFrom { Caller, Empty };

// Each row states what one operation must send and which of the caller's variables it may change.
// The test derives all its expectations from these fields, so a new operation with a single call
// needs just a new row.
struct SingleCall {
  const char* What;
  Operation Run;
  int16_t Op;
  DataFrom Data;
  bool SendsCallerLen;  // the caller's data length, updated; else the slot length
  KeyFrom Key;
  // The key number is compared as a byte, which is why some unlock constants are cast in the
  // table.
  uint8_t KeyNum;  // as it travels
  bool SetsLastLen;
};

// Lambdas without captures convert to plain function pointers, and Args gives operations with
// different parameters one common shape. The writes (Insert, InsertX, Update) report the length
// through the caller's DataLen and leave LastLen alone; the other rows do the opposite.
const SingleCall SingleCalls[] = {
    {"Get", [](Args& A) { BtrGet(A.Name, 3, A.Data, A.Key, "", "gt"); }, OpGetGreater,
     DataFrom::Caller, false, KeyFrom::Caller, 3, true},
    {"GetDirect", [](Args& A) { BtrGetDirect(A.Name, 3, A.Data, A.Key, ""); }, OpGetDirect,
     DataFrom::Caller, false, KeyFrom::Caller, 3, true},
    {"GetPos", [](Args& A) { BtrGetPos(A.Name, A.Data); }, OpGetPosition, DataFrom::Caller, false,
     KeyFrom::Empty, 0, true},
    {"StepNext", [](Args& A) { BtrStepNext(A.Name, A.Data, A.Key, ""); }, OpStepNext,
     DataFrom::Caller, false, KeyFrom::Caller, 0, true},
    {"StepFirst", [](Args& A) { BtrStepFirst(A.Name, A.Data, A.Key, ""); }, OpStepFirst,
     DataFrom::Caller, false, KeyFrom::Caller, 0, true},
    {"StepLast", [](Args& A) { BtrStepLast(A.Name, A.Data, A.Key, ""); }, OpStepLast,
     DataFrom::Caller, false, KeyFrom::Caller, 0, true},
    {"StepDirect", [](Args& A) { BtrStepDirect(A.Name, A.Data, A.Key, ""); }, OpStepNext,
     DataFrom::Caller, false, KeyFrom::Caller, 0, true},
    {"StepNextX", [](Args& A) { BtrStepNextX(A.Name, A.Data, A.Key, ""); }, OpStepNextExtended,
     DataFrom::Caller, false, KeyFrom::Caller, 0, true},
    {"StepPrev", [](Args& A) { BtrStepPrev(A.Name, A.Data, A.Key, ""); }, OpStepPrevious,
     DataFrom::Caller, false, KeyFrom::Caller, 0, true},
    {"StepPrevX", [](Args& A) { BtrStepPrevX(A.Name, A.Data, A.Key, ""); }, OpStepPreviousExtended,
     DataFrom::Caller, false, KeyFrom::Caller, 0, true},
    {"Insert", [](Args& A) { BtrInsert(A.Name, 3, A.Data, A.Key, A.DataLen); }, OpInsert,
     DataFrom::Caller, true, KeyFrom::Caller, 3, false},
    {"InsertX", [](Args& A) { BtrInsertX(A.Name, 3, A.Data, A.Key, A.DataLen); }, OpInsertExtended,
     DataFrom::Caller, true, KeyFrom::Caller, 3, false},
    {"Update", [](Args& A) { BtrUpdate(A.Name, 3, A.Data, A.Key, A.DataLen); }, OpUpdate,
     DataFrom::Caller, true, KeyFrom::Caller, 3, false},
    {"Delete", [](Args& A) { BtrDelete(A.Name, 3); }, OpDelete, DataFrom::Scratch, false,
     KeyFrom::Empty, 3, true},
    {"Unlock", [](Args& A) { BtrUnlock(A.Name); }, OpUnlock, DataFrom::Scratch, false,
     KeyFrom::Empty, UnlockSingle, true},
    {"UnlockAll", [](Args& A) { BtrUnlockAll(A.Name); }, OpUnlock, DataFrom::Scratch, false,
     KeyFrom::Empty, static_cast<uint8_t>(UnlockAllOfFile), true},
    {"UnlockPos", [](Args& A) { BtrUnlockPos(A.Name, A.Data); }, OpUnlock, DataFrom::Caller, false,
     KeyFrom::Empty, static_cast<uint8_t>(UnlockByPosition), true},
};

struct TwoStep {
  const char* What;
  Operation Run;  // with the modifier "WAIT"
};

// The order matters: the write-and-reread test picks its operations from here by index, 1 to 3.
const TwoStep TwoSteps[] = {
    {"Reread", [](Args& A) { BtrReread(A.Name, 3, A.Data, A.Key, "WAIT"); }},
    {"InsertReread", [](Args& A) { BtrInsertReread(A.Name, 3, A.Data, A.Key, A.DataLen, "WAIT"); }},
    {"InsertXReread",
     [](Args& A) { BtrInsertXReread(A.Name, 3, A.Data, A.Key, A.DataLen, "WAIT"); }},
    {"UpdateReread", [](Args& A) { BtrUpdateReread(A.Name, 3, A.Data, A.Key, A.DataLen, "WAIT"); }},
};

// A negative value that no scripted reply reports, so an untouched LastLen can be told from one
// that was set.
constexpr int16_t LastLenBefore = -7;

class RecordOpsTest : public TwoFilesOnFake {
 protected:
  // The base class sets up its files first, so the value given to LastLen here is the one the test
  // starts with.
  void SetUp() override {
    TwoFilesOnFake::SetUp();
    LastLen = LastLenBefore;
  }
  // As long as the records of the second file. Being a member, it outlives every Args whose span
  // points into it.
  std::vector<uint8_t> Record = std::vector<uint8_t>(246, 'd');
  // Data is a view of Record, not a copy, so the tests can compare the recorded pointer with
  // Record.data(). Name, key and length are reset by this, but the bytes of Record are not.
  Args Fresh() {
    Args A;
    A.Data = Record;
    return A;
  }
};

TEST_F(RecordOpsTest, EachOperationMakesItsOneCall) {
  // The nonzero status shows that lengths and key come back to the caller even when the call
  // fails: the expectations below are the same for both values.
  for (int16_t Status : {int16_t{0}, int16_t{9}}) {
    for (const SingleCall& S : SingleCalls) {
      SCOPED_TRACE(std::string(S.What) + " answered " + std::to_string(Status));
      FakeCalls().clear();
      LastLen = LastLenBefore;
      Args A = Fresh();
      // The reply carries no data, so Record keeps its bytes. 77 differs from both 200 and 246, so
      // it can only have come from the reply.
      FakeScript({.Status = Status, .DataLen = 77, .KeyBuf = "OUT"});
      S.Run(A);

      // This must stop the test on a wrong count, because the next line takes the first element.
      ASSERT_EQ(FakeCalls().size(), 1u);
      const RecordedCall& C = FakeCalls()[0];
      EXPECT_EQ(C.Op, S.Op);
      EXPECT_EQ(C.PosBlock, BlockOf("BLOCK-2"));
      if (S.Data == DataFrom::Caller) {
        EXPECT_EQ(C.DataPtr, Record.data());
        EXPECT_EQ(C.DataSize, Record.size());
      } else {
        // The data must not come from the caller's area. The four zero bytes are the whole of the
        // operation's own buffer.
        EXPECT_NE(C.DataPtr, Record.data());
        EXPECT_EQ(C.Data, std::vector<uint8_t>(4, 0));
      }
      EXPECT_EQ(C.DataLen, S.SendsCallerLen ? 200 : 246);
      EXPECT_EQ(C.KeyBuf, S.Key == KeyFrom::Caller ? "KEY-IN" : "");
      EXPECT_EQ(C.KeyNum, S.KeyNum);

      EXPECT_EQ(BtrStatus, Status);
      EXPECT_EQ(CurSlot, 2);
      EXPECT_EQ(A.Name, "SECOND.DAT ");
      // For Get this expects 77; for Insert it expects -7, since the length went to A.DataLen.
      EXPECT_EQ(LastLen, S.SetsLastLen ? 77 : LastLenBefore);
      EXPECT_EQ(A.DataLen, S.SendsCallerLen ? 77 : 200);
      // The reply's three characters replace the start of the key buffer and the rest stays: "OUT"
      // over "KEY-IN" gives "OUT-IN". Operations that send an empty key leave the caller's key as
      // it was.
      EXPECT_EQ(A.Key, S.Key == KeyFrom::Caller ? "OUT-IN" : "KEY-IN");
    }
  }
}

TEST_F(RecordOpsTest, FileNotInTheTableMakesNoCallAndChangesNothing) {
  std::vector<Operation> All;
  for (const SingleCall& S : SingleCalls) All.push_back(S.Run);
  for (const TwoStep& T : TwoSteps) All.push_back(T.Run);
  struct Case {
    // Normalising raises letters to capitals and leaves one blank at the end, so an empty name
    // becomes a single blank. Blanks inside are kept, and "FIRST.DAT  X " must not match the open
    // first file by its beginning.
    std::string Name, Normalised;
  } Cases[] = {{"missing.dat", "MISSING.DAT "}, {"", " "}, {"first.dat  x", "FIRST.DAT  X "}};
  for (const Case& N : Cases) {
    for (Operation Op : All) {
      Args A = Fresh();
      A.Name = N.Name;
      // Reset before each operation, so that StNotOpen must come from this one and not from the
      // one before.
      BtrStatus = StOk;
      Op(A);
      EXPECT_EQ(BtrStatus, StNotOpen);
      EXPECT_EQ(CurSlot, 3);  // the lowest free slot
      EXPECT_EQ(A.Name, N.Normalised);
      EXPECT_EQ(A.Key, "KEY-IN");
      EXPECT_EQ(A.DataLen, 200);
    }
  }
  // These checks stand after the loops because nothing in them resets the call list, LastLen or
  // Record: one stray call or write by any operation would still show here.
  EXPECT_TRUE(FakeCalls().empty());
  EXPECT_EQ(LastLen, LastLenBefore);
  EXPECT_EQ(Record, std::vector<uint8_t>(246, 'd'));
}

TEST_F(RecordOpsTest, StepDirectMakesExactlyTheCallOfStepNext) {
  // Three modifiers with two calls each give the six calls expected below; they cover no modifier,
  // a known one and an unknown one.
  for (std::string Modifier : {"", "nowait", "bad"}) {
    std::string Key = "K";
    std::string Name = "second.dat";
    BtrStepNext(Name, Record, Key, Modifier);
    BtrStepDirect(Name, Record, Key, Modifier);
  }
  ASSERT_EQ(FakeCalls().size(), 6u);
  // The calls alternate, so an even index is a StepNext and the one after it is the StepDirect
  // with the same modifier.
  for (size_t I = 0; I < 6; I += 2) {
    const RecordedCall &Next = FakeCalls()[I], &Direct = FakeCalls()[I + 1];
    EXPECT_EQ(Direct.Op, Next.Op);
    EXPECT_EQ(Direct.PosBlock, Next.PosBlock);
    EXPECT_EQ(Direct.DataPtr, Next.DataPtr);
    EXPECT_EQ(Direct.DataSize, Next.DataSize);
    EXPECT_EQ(Direct.DataLen, Next.DataLen);
    EXPECT_EQ(Direct.KeyBuf, Next.KeyBuf);
    EXPECT_EQ(Direct.KeyNum, Next.KeyNum);
  }
}

// The record manager sees only the caller's area, however long the slot's records are.
TEST_F(RecordOpsTest, ShortCallerAreaBoundsWhatTheRecordManagerWrites) {
  for (const SingleCall& S : SingleCalls) {
    // Operations that use their own scratch bytes have no caller's area to overrun.
    if (S.Data != DataFrom::Caller) continue;
    SCOPED_TRACE(S.What);
    // The operation gets the first 10 bytes; the other 10 are a guard that must still read 'g'
    // afterwards.
    std::vector<uint8_t> Area(20, 'g');
    Args A;
    A.Data = std::span<uint8_t>(Area).first(10);
    // The length claims far more than the 10 bytes of the span. It makes the writes send 246 too,
    // so one expectation covers operations that send the caller's length and those that send the
    // slot's.
    A.DataLen = 246;
    FakeCalls().clear();
    // 300 bytes are more than the area and the record length, so the size of the span must be what
    // limits the copy.
    FakeScript({.Status = StOk, .Data = std::string(300, 'X')});
    S.Run(A);
    ASSERT_EQ(FakeCalls().size(), 1u);
    EXPECT_EQ(FakeCalls()[0].DataSize, 10u);
    EXPECT_EQ(FakeCalls()[0].DataLen, 246);
    EXPECT_EQ(std::string(Area.begin(), Area.end()), std::string(10, 'X') + std::string(10, 'g'));
  }
}

TEST_F(RecordOpsTest, DeleteAndUnlockScratchIsFourBytesWhateverTheRecordLength) {
  std::string Name = "second.dat";
  BtrDelete(Name, 0);
  BtrUnlock(Name);
  BtrUnlockAll(Name);
  ASSERT_EQ(FakeCalls().size(), 3u);
  for (const RecordedCall& C : FakeCalls()) {
    // The size comes from the fixed scratch bytes, while the length sent is still that of the
    // slot's records.
    EXPECT_EQ(C.DataSize, 4u);
    EXPECT_EQ(C.DataLen, 246);
  }
}

TEST_F(RecordOpsTest, RereadGetsThePositionThenReadsByIt) {
  // The length is given because the bytes contain zeros; without it the string would end after the
  // first byte. Only four bytes of Record change, so the fifth one seen by Get Direct is still
  // 'd'.
  FakeScript({.Status = StOk, .DataLen = 4, .Data = std::string("\x07\x00\x01\x00", 4)});
  FakeScript({.Status = StOk, .DataLen = 150, .KeyBuf = "NEW"});
  Args A = Fresh();
  BtrReread(A.Name, 3, A.Data, A.Key, "nowait");

  ASSERT_EQ(FakeCalls().size(), 2u);
  const RecordedCall &Pos = FakeCalls()[0], &Direct = FakeCalls()[1];
  EXPECT_EQ(Pos.Op, OpGetPosition);  // no modifier on the first step
  EXPECT_EQ(Direct.Op, OpGetDirect + BiasSingleNoWait);
  // Both steps send the caller's key and key number 3, unlike BtrGetPos on its own, which sends an
  // empty key and 0. The first reply reported a length of 4, and the second call must not inherit
  // it.
  for (const RecordedCall* C : {&Pos, &Direct}) {
    EXPECT_EQ(C->PosBlock, BlockOf("BLOCK-2"));
    EXPECT_EQ(C->DataPtr, Record.data());
    EXPECT_EQ(C->DataLen, 246);  // the slot length, set afresh for the second call
    EXPECT_EQ(C->KeyBuf, "KEY-IN");
    EXPECT_EQ(C->KeyNum, 3);
  }
  // What Get Position left in the data buffer goes into Get Direct untouched.
  EXPECT_EQ(std::vector<uint8_t>(Direct.Data.begin(), Direct.Data.begin() + 5),
            (std::vector<uint8_t>{7, 0, 1, 0, 'd'}));
  // 150 is from the second reply; the 4 reported by Get Position does not stay.
  EXPECT_EQ(LastLen, 150);
  EXPECT_EQ(A.Key, "NEW-IN");
  EXPECT_EQ(A.Name, "SECOND.DAT ");
}

TEST_F(RecordOpsTest, RereadStopsAfterAFailedFirstStep) {
  FakeScript({.Status = StBadPositioning, .DataLen = 4});
  Args A = Fresh();
  BtrReread(A.Name, 0, A.Data, A.Key, "WAIT");
  EXPECT_EQ(FakeCalls().size(), 1u);
  EXPECT_EQ(BtrStatus, StBadPositioning);
  // The failed reply did report a length of 4, but the first step never passes its length on to
  // LastLen.
  EXPECT_EQ(LastLen, LastLenBefore);
}

TEST_F(RecordOpsTest, RereadSecondStepSetsLastLenWhateverItsStatus) {
  FakeScript({.Status = StOk, .DataLen = 4});
  // Length 0 differs from both -7 and the first reply's 4, so LastLen shows that the second reply
  // was taken although its status is an error.
  FakeScript({.Status = StBadAddress, .DataLen = 0});
  Args A = Fresh();
  BtrReread(A.Name, 0, A.Data, A.Key, "KEY WAIT");
  ASSERT_EQ(FakeCalls().size(), 2u);
  EXPECT_EQ(FakeCalls()[0].Op, OpGetPosition);
  EXPECT_EQ(FakeCalls()[1].Op,
            OpUnknownModifier);  // an unknown modifier spoils only the second step
  EXPECT_EQ(BtrStatus, StBadAddress);
  EXPECT_EQ(LastLen, 0);
}

TEST_F(RecordOpsTest, WriteThenRereadTakesTheSecondStepOnlyAfterSuccess) {
  struct Case {
    const char* What;
    Operation Run;
    // The number of entries drives the test: it sets how many replies are scripted and how many
    // calls are expected, three for the inserts and two for the update.
    std::vector<int16_t> Ops;  // all steps, with the modifier "WAIT"
  } Cases[] = {
      {"InsertReread", TwoSteps[1].Run, {OpInsert, OpGetPosition, OpGetDirect + BiasSingleWait}},
      {"InsertXReread",
       TwoSteps[2].Run,
       {OpInsertExtended, OpGetPosition, OpGetDirect + BiasSingleWait}},
      // read back by key, with Get Equal
      {"UpdateReread", TwoSteps[3].Run, {OpUpdate, OpGetEqual + BiasSingleWait}},
  };
  for (const Case& C : Cases) {
    SCOPED_TRACE(C.What);
    // Success: every step goes out, with the caller's data, key buffer and key number.
    FakeInstall();  // no calls, no replies left over
    LastLen = LastLenBefore;
    // One length per step, each different. UpdateReread has two steps and never meets the 99.
    const int16_t Reported[] = {245, 4, 99};
    for (size_t I = 0; I < C.Ops.size(); ++I) FakeScript({.Status = StOk, .DataLen = Reported[I]});
    Args A = Fresh();
    C.Run(A);
    ASSERT_EQ(FakeCalls().size(), C.Ops.size());
    for (size_t I = 0; I < C.Ops.size(); ++I) {
      const RecordedCall& Call = FakeCalls()[I];
      EXPECT_EQ(Call.Op, C.Ops[I]);
      EXPECT_EQ(Call.DataPtr, Record.data());
      EXPECT_EQ(Call.DataLen, I == 0 ? 200 : 246);  // the caller's length, then the slot's
      EXPECT_EQ(Call.KeyBuf, "KEY-IN");
      EXPECT_EQ(Call.KeyNum, 3);
    }
    // The later steps leave the caller's length alone, so it still holds the first reply's value.
    EXPECT_EQ(A.DataLen, 245);                       // what the write reported
    // With three steps this is Reported[2], 99; with the two of UpdateReread it is Reported[1], 4.
    EXPECT_EQ(LastLen, Reported[C.Ops.size() - 1]);  // set by the last step only
    EXPECT_EQ(BtrStatus, StOk);

    // A refused write is the end of it.
    FakeCalls().clear();
    LastLen = LastLenBefore;
    // The successful run used one reply per step, so none is left and this refusal answers the
    // write.
    FakeScript({.Status = StDuplicate, .DataLen = 245});
    // The run above left 245 in DataLen and a normalised name, so the arguments are built again.
    A = Fresh();
    C.Run(A);
    EXPECT_EQ(FakeCalls().size(), 1u);
    EXPECT_EQ(BtrStatus, StDuplicate);
    EXPECT_EQ(LastLen, LastLenBefore);
  }
}

}  // namespace
