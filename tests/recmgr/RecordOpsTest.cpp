// Insert, Update, Delete and the Get operations: main paths and every status.
#include "tests/recmgr/RmTest.h"

namespace {

// 20-byte records: key 0 bytes 1-4 with duplicates, modifiable; key 1 bytes 5-8 unique,
// not modifiable.
class RecordOps : public RmTest {
 protected:
  void SetUp() override {
    ASSERT_EQ(RmCreate("recs.dat",
                       FileSpecBytes(20, 512, 2) + KeySpecBytes(1, 4, 3) + KeySpecBytes(5, 4, 0)),
              StOk);
    ASSERT_EQ(F.Open("recs.dat"), StOk);
  }
  void TearDown() override { F.Close(); }
  // K0 and K1 must each be 4 characters to land in the bytes of key 0 and key 1. R("bbbb", "0002",
  // "tail") puts bbbb in bytes 1-4, 0002 in 5-8 and tail from byte 9, and Rec brings the whole to
  // 20 bytes.
  static std::string R(const std::string& K0, const std::string& K1, const std::string& Rest = "") {
    return Rec(K0 + K1 + Rest, 20);
  }
  RmFile F;
};

}  // namespace

TEST_F(RecordOps, InsertChecksInOrder) {
  std::string Data = R("aaaa", "0001"), Key(4, ' ');
  EXPECT_EQ(F.Call(OpInsert, Data, Key, 0, 19), StDataLength);  // not the record length
  EXPECT_EQ(F.Call(OpInsert, Data, Key, 2), StBadKeyNum);       // no key 2
  EXPECT_EQ(F.Call(OpInsert, Data, Key, -1), StBadKeyNum);
  std::string Short(3, ' ');
  // Key 0 is 4 bytes long, so a key buffer of 3 has no room for the value that Insert hands back.
  EXPECT_EQ(F.Call(OpInsert, Data, Short, 0), StKeyBufShort);
  // A data length beyond the area counts as the area's size.
  EXPECT_EQ(F.Call(OpInsert, Data, Key, 1, 300), StOk);
  EXPECT_EQ(Key, "0001");  // the key value of the key number given
  // The value for key 0 is new and the call names key 0, yet the insert is refused: uniqueness is
  // checked on the other key as well, not just on the one named.
  std::string Again = R("bbbb", "0001");
  EXPECT_EQ(F.Call(OpInsert, Again, Key, 0), StDuplicate);  // key 1 is unique
  // Exactly one record is there, so none of the refused inserts above left anything behind, not
  // even an entry for bbbb on key 0.
  EXPECT_EQ(Scan(F, 0, 4), std::vector<std::string>{R("aaaa", "0001")});

  // With foreign bytes in place of the handle's position block, the call must answer that the file
  // is not open. The real block has to be swapped back afterwards, or TearDown could not close the
  // file.
  std::string Wrong(128, 'x');
  std::swap(F.Pos, Wrong);
  EXPECT_EQ(F.Call(OpInsert, Data, Key, 0), StNotOpen);
  std::swap(F.Pos, Wrong);
}

TEST_F(RecordOps, InsertedRecordIsCurrentOnItsKey) {
  ASSERT_EQ(F.Insert(R("bbbb", "0002")), StOk);
  ASSERT_EQ(F.Insert(R("aaaa", "0001")), StOk);
  ASSERT_EQ(F.Insert(R("cccc", "0003"), 1), StOk);
  std::string Key(4, ' '), Got;
  // The last insert named key 1, so the handle stands on key 1's path at 0003. The refused Next
  // must not disturb that, since the Previous below starts from there and finds 0002.
  EXPECT_EQ(F.Get(OpGetNext, 0, Key, Got), StDiffKeyNum);  // positioned on key 1
  EXPECT_EQ(F.Get(OpGetPrevious, 1, Key, Got), StOk);
  EXPECT_EQ(Got, R("bbbb", "0002"));
  // bbbb was inserted first, so its position is 1 although it is second on both keys.
  EXPECT_EQ(F.Position(), 1u);
}

TEST_F(RecordOps, GetOperationsAlongAKey) {
  for (const char* K : {"bbbb", "dddd", "ffff"}) ASSERT_EQ(F.Insert(R(K, K)), StOk);
  struct Case {
    int16_t Op;
    std::string Search;
    int16_t Status;
    std::string Found;
  };
  // The file holds bbbb, dddd and ffff, so cccc and eeee fall into gaps, while aaaa and gggg lie
  // beyond the ends. None of these operations depends on where the handle stood before, so the
  // cases can be reordered or extended freely.
  std::vector<Case> Cases = {
      {OpGetEqual, "dddd", StOk, "dddd"},
      {OpGetEqual, "cccc", StKeyNotFound, ""},
      {OpGetGreater, "bbbb", StOk, "dddd"},
      {OpGetGreater, "ffff", StEndOfFile, ""},
      {OpGetGreaterOrEqual, "dddd", StOk, "dddd"},
      {OpGetGreaterOrEqual, "eeee", StOk, "ffff"},
      {OpGetGreaterOrEqual, "gggg", StEndOfFile, ""},
      {OpGetLess, "dddd", StOk, "bbbb"},
      {OpGetLess, "bbbb", StEndOfFile, ""},
      {OpGetLessOrEqual, "dddd", StOk, "dddd"},
      {OpGetLessOrEqual, "cccc", StOk, "bbbb"},
      {OpGetLessOrEqual, "aaaa", StEndOfFile, ""},
      {OpGetFirst, "", StOk, "bbbb"},
      {OpGetLast, "", StOk, "ffff"},
  };
  for (const Case& C : Cases) {
    // First and Last need no search value, but they still need a key buffer of the full 4 bytes to
    // return the key found.
    std::string Key = C.Search.empty() ? std::string(4, ' ') : C.Search, Got;
    SCOPED_TRACE("op " + std::to_string(C.Op) + " " + C.Search);
    EXPECT_EQ(F.Get(C.Op, 0, Key, Got), C.Status);
    // Only a Get that succeeds is checked for its record, key value and returned length; for the
    // others the status is the whole expectation.
    if (C.Status == 0) {
      EXPECT_EQ(Got, R(C.Found, C.Found));
      EXPECT_EQ(Key, C.Found);
      EXPECT_EQ(F.DataLen, 20);
    }
  }
}

TEST_F(RecordOps, GetStatusesForPositioningAndBuffers) {
  std::string Key(4, ' '), Got;
  EXPECT_EQ(F.Get(OpGetFirst, 0, Key, Got), StEndOfFile);      // empty file
  // The failed Get First on the empty file has not left a position that Get Next could start from.
  EXPECT_EQ(F.Get(OpGetNext, 0, Key, Got), StBadPositioning);  // no position yet
  ASSERT_EQ(F.Insert(R("aaaa", "0001")), StOk);
  ASSERT_EQ(F.Insert(R("bbbb", "0002")), StOk);
  EXPECT_EQ(F.Get(OpGetFirst, 2, Key, Got), StBadKeyNum);
  std::string Short(3, ' ');
  EXPECT_EQ(F.Get(OpGetFirst, 0, Short, Got), StKeyBufShort);
  EXPECT_EQ(F.Get(OpGetFirst, 0, Key, Got), StOk);
  EXPECT_EQ(F.Get(OpGetPrevious, 0, Key, Got), StEndOfFile);  // nothing before the first
  EXPECT_EQ(F.Get(OpGetNext, 1, Key, Got), StDiffKeyNum);     // positioned on key 0
  // Reaching bbbb shows that the handle still stood on aaaa: neither the Previous that ran off the
  // start nor the Next refused for its key number moved it.
  EXPECT_EQ(F.Get(OpGetNext, 0, Key, Got), StOk);
  EXPECT_EQ(Got, R("bbbb", "0002"));
  EXPECT_EQ(F.Get(OpGetNext, 0, Key, Got), StEndOfFile);
  EXPECT_EQ(F.Get(OpGetPrevious, 0, Key, Got), StOk);  // a failed Next keeps the position
  EXPECT_EQ(Got, R("aaaa", "0001"));
}

TEST_F(RecordOps, ShortDataLengthCutsTheRecordAndStillMoves) {
  ASSERT_EQ(F.Insert(R("aaaa", "0001", "tail")), StOk);
  ASSERT_EQ(F.Insert(R("bbbb", "0002", "tail")), StOk);
  std::string Data(20, '#'), Key(4, ' ');
  // Six bytes take in aaaa and the first two of 0001, which gives aaaa00. The # filler shows that
  // nothing is written past the length given.
  EXPECT_EQ(F.Call(OpGetFirst, Data, Key, 0, 6), StDataLength);
  EXPECT_EQ(F.DataLen, 6);
  EXPECT_EQ(Data, "aaaa00" + std::string(14, '#'));
  // The record was cut, but the handle moved onto it all the same. Had it not, this Next would
  // have no position to start from.
  EXPECT_EQ(F.Call(OpGetNext, Data, Key, 0, 20), StOk);
  EXPECT_EQ(Key, "bbbb");
}

TEST_F(RecordOps, GetKeyFormsLeaveTheDataAlone) {
  ASSERT_EQ(F.Insert(R("aaaa", "0001")), StOk);
  ASSERT_EQ(F.Insert(R("bbbb", "0002")), StOk);
  std::string Data(20, '#'), Key(4, ' ');
  // A length of 7 would be too short for the 20-byte record, but a key-only Get hands out no data,
  // so it succeeds and leaves the length at 7.
  EXPECT_EQ(F.Call(OpGetFirst + BiasKeyOnly, Data, Key, 0, 7), StOk);  // Get Key First
  EXPECT_EQ(Key, "aaaa");
  EXPECT_EQ(Data, std::string(20, '#'));
  EXPECT_EQ(F.DataLen, 7);
  EXPECT_EQ(F.Call(OpGetNext + BiasKeyOnly, Data, Key, 0, 7), StOk);  // Get Key Next
  EXPECT_EQ(Key, "bbbb");
  // The handle has moved to the second record even though only keys were read.
  EXPECT_EQ(F.Position(), 2u);
  Key = "zzzz";
  EXPECT_EQ(F.Call(OpGetEqual + BiasKeyOnly, Data, Key, 0, 7), StKeyNotFound);
}

TEST_F(RecordOps, LockBiasesReadAsTheUnbiasedOperation) {
  ASSERT_EQ(F.Insert(R("aaaa", "0001")), StOk);
  ASSERT_EQ(F.Insert(R("bbbb", "0002")), StOk);
  std::string Key(4, ' '), Got;
  for (int Bias : {BiasSingleWait, BiasSingleNoWait, BiasMultipleWait, BiasMultipleNoWait}) {
    // Each pass starts again from First, so it does not depend on where the Step of the previous
    // bias left the handle.
    EXPECT_EQ(F.Get(static_cast<int16_t>(OpGetFirst + Bias), 0, Key, Got), StOk);
    EXPECT_EQ(F.Get(static_cast<int16_t>(OpGetNext + Bias), 0, Key, Got), StOk);
    EXPECT_EQ(Got, R("bbbb", "0002"));
    EXPECT_EQ(F.Step(static_cast<int16_t>(OpStepFirst + Bias), Got), StOk);
    EXPECT_EQ(Got, R("aaaa", "0001"));
  }
  // A lock bias on a write, or an unknown code, is no operation.
  std::string Data = R("cccc", "0003");
  // (102 is Insert with a lock bias, 73 a key-only bias on Update; 500 no lock kind.)
  for (int Op :
       {OpInsert + BiasSingleWait, OpExtend + BiasSingleWait, OpBeginTran + BiasSingleWait,
        OpVersion + BiasSingleWait, OpSetOwner + BiasSingleWait, OpCreateIndex + BiasSingleWait,
        OpGetNextExtended + BiasSingleWait, OpInsertExtended + BiasSingleWait, OpInsertExtended + 1,
        OpUpdate + 70, 500, int{OpUnknownModifier}, -1}) {
    SCOPED_TRACE(Op);
    EXPECT_EQ(F.Call(static_cast<int16_t>(Op), Data, Key, 0), StInvalidOp);
  }
  // Data held a valid new record during the refused calls, so a count of 2 shows that none of them
  // was carried out as an insert.
  EXPECT_EQ(Scan(F, 0, 4).size(), 2u);
}

TEST_F(RecordOps, UpdateChecksAndKeepsThePosition) {
  std::string Data = R("aaaa", "0001"), Key(4, ' ');
  EXPECT_EQ(F.Call(OpUpdate, Data, Key, 0), StBadPositioning);  // no current record
  ASSERT_EQ(F.Insert(R("aaaa", "0001")), StOk);
  ASSERT_EQ(F.Insert(R("cccc", "0003")), StOk);
  std::string Got;
  ASSERT_EQ(F.Get(OpGetFirst, 0, Key, Got), StOk);
  // Only key 1 differs from the stored record, 0009 instead of 0001, so the refusal can come from
  // that key alone.
  Data = R("aaaa", "0009");
  EXPECT_EQ(F.Call(OpUpdate, Data, Key, 0), StModifiable);  // key 1 is not modifiable
  Data = R("aaaa", "0001");
  EXPECT_EQ(F.Call(OpUpdate, Data, Key, 0, 19), StDataLength);
  EXPECT_EQ(F.Call(OpUpdate, Data, Key, 5), StBadKeyNum);
  // Key 0 may change from aaaa to zzzz because key 1 keeps its 0001.
  Data = R("zzzz", "0001", "new");
  EXPECT_EQ(F.Call(OpUpdate, Data, Key, 0), StOk);
  EXPECT_EQ(Key, "zzzz");
  EXPECT_EQ(F.Position(), 1u);
  // The physical position stays 1, but on key 0 the record now sorts after cccc. If the handle
  // were still placed at aaaa, Previous would find the end of the file instead.
  EXPECT_EQ(F.Get(OpGetPrevious, 0, Key, Got), StOk);  // positioned at the new key value
  EXPECT_EQ(Got, R("cccc", "0003"));
  EXPECT_EQ(Scan(F, 0, 4), (std::vector<std::string>{R("cccc", "0003"), R("zzzz", "0001", "new")}));
}

TEST_F(RecordOps, UpdateIntoAUniqueValueGives5AndChangesNothing) {
  // This file needs a key that is unique and modifiable. In the fixture's file key 0 allows
  // duplicates and a change to key 1 is refused with StModifiable, so neither could give
  // StDuplicate on an update.
  ASSERT_EQ(RmCreate("u.dat", FileSpecBytes(8, 512, 1) + KeySpecBytes(1, 4, 2)), StOk);
  RmFile U;
  ASSERT_EQ(U.Open("u.dat"), StOk);
  ASSERT_EQ(U.Insert(Rec("aaaa1", 8)), StOk);
  ASSERT_EQ(U.Insert(Rec("bbbb2", 8)), StOk);
  // The current record is bbbb2, the last one inserted. Changing its key to aaaa collides with the
  // first record, and the scan below must find both as they were.
  EXPECT_EQ(U.Update(Rec("aaaa2", 8)), StDuplicate);
  EXPECT_EQ(Scan(U, 0, 4), (std::vector<std::string>{Rec("aaaa1", 8), Rec("bbbb2", 8)}));
  ASSERT_EQ(U.Close(), StOk);
}

TEST_F(RecordOps, DuplicatesComeInTheOrderTheyGotTheirValue) {
  ASSERT_EQ(F.Insert(R("same", "0001")), StOk);
  ASSERT_EQ(F.Insert(R("same", "0002")), StOk);
  ASSERT_EQ(F.Insert(R("othr", "0003")), StOk);
  ASSERT_EQ(F.Insert(R("same", "0004")), StOk);
  // 0003 takes the duplicated value by update: it goes after the others.
  std::string Key = "0003", Got;
  ASSERT_EQ(F.Get(OpGetEqual, 1, Key, Got), StOk);
  ASSERT_EQ(F.Update(R("same", "0003"), 1), StOk);
  // An update that leaves key 0 alone does not reorder it.
  Key = "0001";
  ASSERT_EQ(F.Get(OpGetEqual, 1, Key, Got), StOk);
  ASSERT_EQ(F.Update(R("same", "0001", "x"), 1), StOk);
  // 0003 comes last although it was inserted before 0004: what counts is when a record took the
  // value same, not its position or its value on key 1.
  std::vector<std::string> Want = {R("same", "0001", "x"), R("same", "0002"), R("same", "0004"),
                                   R("same", "0003")};
  EXPECT_EQ(Scan(F, 0, 4), Want);
  std::vector<std::string> Back(Want.rbegin(), Want.rend());
  EXPECT_EQ(Scan(F, 0, 4, true), Back);
  Key = "same";
  ASSERT_EQ(F.Get(OpGetEqual, 0, Key, Got), StOk);  // Equal finds the first duplicate
  EXPECT_EQ(Got, Want[0]);
  Key = "same";
  ASSERT_EQ(F.Get(OpGetLessOrEqual, 0, Key, Got), StOk);  // Less or Equal the last
  EXPECT_EQ(Got, Want[3]);
}

TEST_F(RecordOps, DeleteLeavesTheNeighbours) {
  EXPECT_EQ(F.Delete(), StBadPositioning);
  for (const char* K : {"aaaa", "bbbb", "cccc"}) ASSERT_EQ(F.Insert(R(K, K)), StOk);
  std::string Key = "bbbb", Got;
  ASSERT_EQ(F.Get(OpGetEqual, 0, Key, Got), StOk);
  ASSERT_EQ(F.Delete(), StOk);
  EXPECT_EQ(F.Delete(), StBadPositioning);  // no current record any more
  EXPECT_EQ(F.Position(), 0u);              // Get Position needs one too
  // The handle has no current record, but it keeps its place on the key where bbbb was, so Next
  // goes on to cccc.
  std::string Again = Key;
  EXPECT_EQ(F.Get(OpGetNext, 0, Again, Got), StOk);
  EXPECT_EQ(Got, R("cccc", "cccc"));
  ASSERT_EQ(F.Get(OpGetEqual, 0, Key = "bbbb", Got), StKeyNotFound);
  Key = "bbbb";
  // With bbbb gone, the nearest value at or above it is cccc. Deleting that too leaves the place
  // after aaaa, from which Previous must find aaaa.
  ASSERT_EQ(F.Get(OpGetGreaterOrEqual, 0, Key, Got), StOk);
  ASSERT_EQ(F.Delete(), StOk);
  EXPECT_EQ(F.Get(OpGetPrevious, 0, Key, Got), StOk);
  EXPECT_EQ(Got, R("aaaa", "aaaa"));
  // Physical order too.
  ASSERT_EQ(F.Insert(R("dddd", "dddd")), StOk);
  // In physical order aaaa is first and dddd second. After aaaa is deleted, Step Next goes on from
  // its old place, just as Get Next does along a key.
  ASSERT_EQ(F.Step(OpStepFirst, Got), StOk);
  ASSERT_EQ(F.Delete(), StOk);
  EXPECT_EQ(F.Step(OpStepNext, Got), StOk);
  EXPECT_EQ(Got, R("dddd", "dddd"));
}

TEST_F(RecordOps, PositionsAreNeverReused) {
  ASSERT_EQ(F.Insert(R("aaaa", "0001")), StOk);
  EXPECT_EQ(F.Position(), 1u);
  ASSERT_EQ(F.Delete(), StOk);
  ASSERT_EQ(F.Insert(R("aaaa", "0001")), StOk);
  EXPECT_EQ(F.Position(), 2u);
  ASSERT_EQ(F.Close(), StOk);
  ASSERT_EQ(F.Open("recs.dat"), StOk);
  std::string Key(4, ' '), Got;
  // Deleting record 2 empties the file before the next insert. A number worked out from the
  // records still present would start at 1 again, but the new record must get 3.
  ASSERT_EQ(F.Get(OpGetFirst, 0, Key, Got), StOk);
  ASSERT_EQ(F.Delete(), StOk);
  ASSERT_EQ(F.Insert(R("bbbb", "0002")), StOk);
  EXPECT_EQ(F.Position(), 3u);
}

TEST_F(RecordOps, GetPositionAndGetDirect) {
  ASSERT_EQ(F.Insert(R("bbbb", "0002")), StOk);
  ASSERT_EQ(F.Insert(R("aaaa", "0001")), StOk);
  std::string Small(3, '\0'), Key(4, ' ');
  EXPECT_EQ(F.Call(OpGetPosition, Small, Key, 0), StDataLength);
  std::string Data(20, '\0');
  ASSERT_EQ(F.Call(OpGetPosition, Data, Key, 0), StOk);
  EXPECT_EQ(F.DataLen, 4);
  // The position is returned as four bytes, lowest first: aaaa was inserted second, so 2 reads 02
  // 00 00 00.
  EXPECT_EQ(Data.substr(0, 4), std::string("\x02\0\0\0", 4));

  // Get Direct takes the position from the first four bytes of the data buffer and then writes the
  // record over them, so a buffer has to be filled anew before it is used for another call.
  std::string Direct = std::string("\x01\0\0\0", 4) + std::string(16, '\0');
  EXPECT_EQ(F.Call(OpGetDirect, Direct, Key, 1), StOk);
  EXPECT_EQ(Direct, R("bbbb", "0002"));
  EXPECT_EQ(Key, "0002");
  std::string Got;
  EXPECT_EQ(F.Get(OpGetPrevious, 1, Key, Got), StOk);  // on key 1's path now
  EXPECT_EQ(Got, R("aaaa", "0001"));

  // Position 9 was never given out, and 0 is no position, as numbering starts at 1.
  for (const std::string& Pos : {std::string("\x09\0\0\0", 4), std::string(4, '\0')}) {
    std::string D = Pos + std::string(16, '\0');
    EXPECT_EQ(F.Call(OpGetDirect, D, Key, 0), StBadAddress);
  }
  std::string D = std::string("\x01\0\0\0", 4);
  // Three bytes cannot hold a position, so this fails before any record is looked up. The refused
  // calls here must leave D as it is, because the last one still reads position 1 from it.
  EXPECT_EQ(F.Call(OpGetDirect, D, Key, 0, 3), StDataLength);
  std::string Short(3, ' ');
  EXPECT_EQ(F.Call(OpGetDirect, D, Short, 0), StKeyBufShort);
  EXPECT_EQ(F.Call(OpGetDirect, D, Key, 7), StBadKeyNum);
  EXPECT_EQ(F.Call(OpGetDirect, D, Key, 0), StDataLength);  // the record does not fit the 4 bytes
  EXPECT_EQ(D, "bbbb");
}

TEST_F(RecordOps, StepsGoInPositionOrder) {
  std::string Got;
  EXPECT_EQ(F.Step(OpStepFirst, Got), StEndOfFile);
  EXPECT_EQ(F.Step(OpStepNext, Got), StEndOfFile);
  // The insertion order differs from the key order on purpose: steps must give cccc, aaaa, bbbb,
  // where a walk along key 0 would give aaaa, bbbb, cccc.
  for (const char* K : {"cccc", "aaaa", "bbbb"}) ASSERT_EQ(F.Insert(R(K, K)), StOk);
  RmFile G;  // a fresh handle: Step Next starts at the first, Step Previous at the last
  ASSERT_EQ(G.Open("recs.dat"), StOk);
  EXPECT_EQ(G.Step(OpStepNext, Got), StOk);
  EXPECT_EQ(Got, R("cccc", "cccc"));
  EXPECT_EQ(G.Step(OpStepNext, Got), StOk);
  EXPECT_EQ(Got, R("aaaa", "aaaa"));
  EXPECT_EQ(G.Step(OpStepPrevious, Got), StOk);
  EXPECT_EQ(Got, R("cccc", "cccc"));
  EXPECT_EQ(G.Step(OpStepPrevious, Got), StEndOfFile);
  EXPECT_EQ(G.Step(OpStepLast, Got), StOk);
  EXPECT_EQ(Got, R("bbbb", "bbbb"));
  EXPECT_EQ(G.Step(OpStepNext, Got), StEndOfFile);
  std::string Key(4, ' ');
  EXPECT_EQ(G.Get(OpGetNext, 0, Key, Got), StBadPositioning);  // a Step leaves no key path position
  ASSERT_EQ(G.Close(), StOk);
  RmFile H;
  ASSERT_EQ(H.Open("recs.dat"), StOk);
  EXPECT_EQ(H.Step(OpStepPrevious, Got), StOk);
  EXPECT_EQ(Got, R("bbbb", "bbbb"));
  // From bbbb at position 3 the step goes back to aaaa at position 2 and hands out its first 10
  // bytes; as with a Get, the length returned is what was delivered.
  EXPECT_EQ(H.Step(OpStepPrevious, Got, 10), StDataLength);
  EXPECT_EQ(H.DataLen, 10);
  EXPECT_EQ(Got, R("aaaa", "aaaa").substr(0, 10));
  ASSERT_EQ(H.Close(), StOk);
}

TEST_F(RecordOps, HandlesOnOneFileKeepTheirOwnPositions) {
  for (const char* K : {"aaaa", "bbbb", "cccc"}) ASSERT_EQ(F.Insert(R(K, K)), StOk);
  RmFile G;
  // The name in capitals must open the same file as recs.dat, or G would not see the records
  // inserted through F.
  ASSERT_EQ(G.Open("RECS.DAT"), StOk);
  std::string K1(4, ' '), K2(4, ' '), Got;
  ASSERT_EQ(F.Get(OpGetFirst, 0, K1, Got), StOk);
  ASSERT_EQ(G.Get(OpGetLast, 0, K2, Got), StOk);
  // G has just gone to cccc. If the two handles shared a place, this Next would run off the end
  // instead of finding bbbb.
  ASSERT_EQ(F.Get(OpGetNext, 0, K1, Got), StOk);
  EXPECT_EQ(K1, "bbbb");
  // A change through one handle is seen by the other's next read.
  ASSERT_EQ(G.Delete(), StOk);
  // F stands on bbbb, and cccc was deleted through G, so nothing follows any more.
  EXPECT_EQ(F.Get(OpGetNext, 0, K1, Got), StEndOfFile);
  ASSERT_EQ(G.Close(), StOk);
  EXPECT_EQ(G.Close(), StNotOpen);
}
