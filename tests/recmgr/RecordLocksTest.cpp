// Record locks among the handles of one process: who may lock, update and delete what,
// how long a lock lasts, and Unlock. Locks across processes are in SharingTest.
#include <gtest/gtest.h>

#include "tests/recmgr/Counters.h"

namespace {

class RecordLocks : public RmTest {
 protected:
  void SetUp() override {
    ASSERT_EQ(MakeCounters("locks.dat", 4), 0);
    ASSERT_EQ(A.Open("locks.dat"), 0);
    ASSERT_EQ(B.Open("locks.dat"), 0);
  }
  void TearDown() override {
    A.Close();
    B.Close();
  }
  // Whether handle F can lock counter Id now (no-wait); the lock is given back.
  bool Free(RmFile& F, int64_t Id) {
    std::string Got;
    int16_t St = GetCounter(F, Id, Got, BiasSingleNoWait);
    if (St == StOk) Unlock(F, UnlockSingle);
    return St == StOk;
  }
  RmFile A, B;
  std::string R;
};

}  // namespace

TEST_F(RecordLocks, AnotherHandleGets84Or78ForAWaitAndMayReadWithoutALock) {
  ASSERT_EQ(GetCounter(A, 1, R, BiasSingleNoWait), StOk);
  struct Case {
    int16_t Bias;
    int16_t Status;
  };
  // A wait could only end by this process's own next call: 78 instead of hanging.
  for (Case C : {Case{BiasSingleNoWait, StRecordInUse}, Case{BiasMultipleNoWait, StRecordInUse},
                 Case{BiasSingleWait, StDeadlock}, Case{BiasMultipleWait, StDeadlock}})
    EXPECT_EQ(GetCounter(B, 1, R, C.Bias), C.Status) << C.Bias;
  EXPECT_EQ(GetCounter(B, 1, R), StOk);
  EXPECT_EQ(CountOf(R), 0);
  EXPECT_EQ(B.Update(Counter(1, 5)), StRecordInUse);
  EXPECT_EQ(B.Delete(), StRecordInUse);
  // The holder itself updates; that gives the single lock back.
  ASSERT_EQ(A.Update(Counter(1, 7)), StOk);
  EXPECT_EQ(GetCounter(B, 1, R, BiasSingleNoWait), StOk);
  EXPECT_EQ(CountOf(R), 7);
  EXPECT_FALSE(Free(A, 1));
}

TEST_F(RecordLocks, RefusedLockLeavesPositionAndBuffersAlone) {
  ASSERT_EQ(GetCounter(A, 2, R, BiasSingleNoWait), StOk);
  std::string Key = Int64Bytes(1);
  ASSERT_EQ(B.Get(OpGetEqual, 0, Key, R, CounterLen), StOk);
  std::string Data(CounterLen, 'x');
  Key.assign(8, 'k');
  EXPECT_EQ(B.Call(OpGetNext + BiasSingleNoWait, Data, Key, 0), StRecordInUse);
  EXPECT_EQ(Data, std::string(CounterLen, 'x'));
  EXPECT_EQ(Key, std::string(8, 'k'));
  EXPECT_EQ(B.DataLen, CounterLen);
  // Still on counter 1: the next one is 2, and then 3.
  ASSERT_EQ(B.Get(OpGetNext, 0, Key, R, CounterLen), StOk);
  EXPECT_EQ(Int64At(R, 0), 2);
  ASSERT_EQ(B.Get(OpGetNext + BiasSingleNoWait, 0, Key, R, CounterLen), StOk);
  EXPECT_EQ(Int64At(R, 0), 3);
}

TEST_F(RecordLocks, SingleLockGoesWithTheNextRecordOperationThatSucceeds) {
  ASSERT_EQ(GetCounter(A, 1, R, BiasSingleWait), StOk);
  EXPECT_EQ(GetCounter(A, 99, R), StKeyNotFound);  // failed: the lock stays
  EXPECT_FALSE(Free(B, 1));
  ASSERT_EQ(GetCounter(A, 1, R, BiasSingleWait), StOk);  // the same record again
  EXPECT_FALSE(Free(B, 1));
  ASSERT_EQ(GetCounter(A, 2, R, BiasSingleWait), StOk);  // another record: 1 goes
  EXPECT_TRUE(Free(B, 1));
  EXPECT_FALSE(Free(B, 2));
  std::string Stat;
  ASSERT_EQ(A.Stat(Stat), StOk);  // not a record operation
  EXPECT_FALSE(Free(B, 2));
  ASSERT_EQ(A.Step(OpStepFirst, R), StOk);  // a read without a lock counts
  EXPECT_TRUE(Free(B, 2));
  ASSERT_EQ(GetCounter(A, 3, R, BiasSingleNoWait), StOk);
  ASSERT_EQ(A.Insert(Counter(9, 0)), StOk);  // so does an insert
  EXPECT_TRUE(Free(B, 3));
  ASSERT_EQ(GetCounter(A, 3, R, BiasSingleNoWait), StOk);
  ASSERT_EQ(Unlock(A, UnlockSingle), StOk);
  EXPECT_TRUE(Free(B, 3));
}

TEST_F(RecordLocks, MultipleLocksStayUntilUnlockByPositionOrAll) {
  ASSERT_EQ(GetCounter(A, 1, R, BiasMultipleWait), StOk);
  uint32_t P1 = A.Position();
  ASSERT_EQ(GetCounter(A, 2, R, BiasMultipleNoWait), StOk);
  ASSERT_EQ(GetCounter(A, 3, R, BiasSingleNoWait), StOk);
  ASSERT_EQ(A.Update(Counter(3, 1)), StOk);
  ASSERT_EQ(GetCounter(A, 4, R), StOk);
  EXPECT_FALSE(Free(B, 1));
  EXPECT_FALSE(Free(B, 2));
  EXPECT_TRUE(Free(B, 3));
  EXPECT_EQ(Unlock(A, UnlockByPosition, "\1"), StDataLength);  // no room for a position
  EXPECT_EQ(Unlock(A, 5), StBadKeyNum);
  ASSERT_EQ(Unlock(A, UnlockByPosition, PositionBytes(P1)), StOk);
  EXPECT_TRUE(Free(B, 1));
  EXPECT_FALSE(Free(B, 2));
  ASSERT_EQ(Unlock(A, UnlockAllOfFile), StOk);
  EXPECT_TRUE(Free(B, 2));
}

TEST_F(RecordLocks, DeleteOfALockedRecordAndUpdateKeepMultipleLocks) {
  ASSERT_EQ(GetCounter(A, 1, R, BiasMultipleNoWait), StOk);
  ASSERT_EQ(A.Update(Counter(1, 3)), StOk);
  EXPECT_FALSE(Free(B, 1));
  ASSERT_EQ(GetCounter(A, 2, R, BiasMultipleNoWait), StOk);
  ASSERT_EQ(A.Delete(), StOk);
  EXPECT_EQ(GetCounter(B, 2, R), StKeyNotFound);
  EXPECT_FALSE(Free(B, 1));
}

TEST_F(RecordLocks, CloseAndResetGiveEveryLockBack) {
  ASSERT_EQ(GetCounter(A, 1, R, BiasMultipleNoWait), StOk);
  ASSERT_EQ(GetCounter(A, 2, R, BiasSingleNoWait), StOk);
  ASSERT_EQ(A.Close(), StOk);
  EXPECT_TRUE(Free(B, 1));
  EXPECT_TRUE(Free(B, 2));
  ASSERT_EQ(A.Open("locks.dat"), StOk);
  ASSERT_EQ(GetCounter(A, 1, R, BiasMultipleNoWait), StOk);
  std::string Data(4, '\0'), Key;
  RmFile Fresh;
  ASSERT_EQ(Fresh.Call(OpReset, Data, Key, ResetOwnStation, 0), StOk);
  ASSERT_EQ(B.Open("locks.dat"), StOk);
  EXPECT_TRUE(Free(B, 1));
}

TEST_F(RecordLocks, InsideATransactionLocksLastUntilEndOrAbort) {
  std::string Data(4, '\0'), Key;
  RmFile Control;
  for (int16_t Finish : {OpEndTran, OpAbortTran}) {
    ASSERT_EQ(Control.Call(OpBeginTran, Data, Key, 0, 0), StOk);
    ASSERT_EQ(GetCounter(A, 1, R, BiasSingleNoWait), StOk);
    ASSERT_EQ(GetCounter(A, 2, R, BiasSingleNoWait), StOk);  // would have given 1 back
    ASSERT_EQ(Unlock(A, UnlockAllOfFile), StOk);             // changes nothing yet
    EXPECT_FALSE(Free(B, 1)) << Finish;
    EXPECT_FALSE(Free(B, 2)) << Finish;
    ASSERT_EQ(Control.Call(Finish, Data, Key, 0, 0), StOk);
    EXPECT_TRUE(Free(B, 1)) << Finish;
    EXPECT_TRUE(Free(B, 2)) << Finish;
  }
}

TEST_F(RecordLocks, LockBiasesOnStepsAndGetDirect) {
  ASSERT_EQ(A.Step(OpStepLast + BiasSingleNoWait, R), StOk);
  int64_t Last = Int64At(R, 0);
  EXPECT_FALSE(Free(B, Last));
  ASSERT_EQ(GetCounter(B, 1, R), StOk);
  std::string Data = PositionBytes(B.Position()) + std::string(CounterLen - 4, '\0');
  std::string Key(8, ' ');
  ASSERT_EQ(A.Call(OpGetDirect + BiasMultipleNoWait, Data, Key, 0), StOk);
  EXPECT_EQ(Int64At(Data, 0), 1);
  EXPECT_TRUE(Free(B, Last));
  EXPECT_FALSE(Free(B, 1));
  // A key-only Get locks as well.
  Key = Int64Bytes(3);
  ASSERT_EQ(A.Get(OpGetEqual + BiasKeyOnly + BiasMultipleNoWait, 0, Key, R), StOk);
  EXPECT_FALSE(Free(B, 3));
}
