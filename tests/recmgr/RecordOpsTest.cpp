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
              0);
    ASSERT_EQ(F.Open("recs.dat"), 0);
  }
  void TearDown() override { F.Close(); }
  static std::string R(const std::string& K0, const std::string& K1, const std::string& Rest = "") {
    return Rec(K0 + K1 + Rest, 20);
  }
  RmFile F;
};

}  // namespace

TEST_F(RecordOps, InsertChecksInOrder) {
  std::string Data = R("aaaa", "0001"), Key(4, ' ');
  EXPECT_EQ(F.Call(2, Data, Key, 0, 19), 22);  // not the record length
  EXPECT_EQ(F.Call(2, Data, Key, 2), 6);       // no key 2
  EXPECT_EQ(F.Call(2, Data, Key, -1), 6);
  std::string Short(3, ' ');
  EXPECT_EQ(F.Call(2, Data, Short, 0), 21);
  // A data length beyond the area counts as the area's size.
  EXPECT_EQ(F.Call(2, Data, Key, 1, 300), 0);
  EXPECT_EQ(Key, "0001");  // the key value of the key number given
  std::string Again = R("bbbb", "0001");
  EXPECT_EQ(F.Call(2, Again, Key, 0), 5);  // key 1 is unique
  EXPECT_EQ(Scan(F, 0, 4), std::vector<std::string>{R("aaaa", "0001")});

  std::string Wrong(128, 'x');
  std::swap(F.Pos, Wrong);
  EXPECT_EQ(F.Call(2, Data, Key, 0), 3);
  std::swap(F.Pos, Wrong);
}

TEST_F(RecordOps, InsertedRecordIsCurrentOnItsKey) {
  ASSERT_EQ(F.Insert(R("bbbb", "0002")), 0);
  ASSERT_EQ(F.Insert(R("aaaa", "0001")), 0);
  ASSERT_EQ(F.Insert(R("cccc", "0003"), 1), 0);
  std::string Key(4, ' '), Got;
  EXPECT_EQ(F.Get(6, 0, Key, Got), 7);  // positioned on key 1
  EXPECT_EQ(F.Get(7, 1, Key, Got), 0);
  EXPECT_EQ(Got, R("bbbb", "0002"));
  EXPECT_EQ(F.Position(), 1u);
}

TEST_F(RecordOps, GetOperationsAlongAKey) {
  for (const char* K : {"bbbb", "dddd", "ffff"}) ASSERT_EQ(F.Insert(R(K, K)), 0);
  struct Case {
    int16_t Op;
    std::string Search;
    int16_t Status;
    std::string Found;
  };
  std::vector<Case> Cases = {
      {5, "dddd", 0, "dddd"},  {5, "cccc", 4, ""},      {8, "bbbb", 0, "dddd"},
      {8, "ffff", 9, ""},      {9, "dddd", 0, "dddd"},  {9, "eeee", 0, "ffff"},
      {9, "gggg", 9, ""},      {10, "dddd", 0, "bbbb"}, {10, "bbbb", 9, ""},
      {11, "dddd", 0, "dddd"}, {11, "cccc", 0, "bbbb"}, {11, "aaaa", 9, ""},
      {12, "", 0, "bbbb"},     {13, "", 0, "ffff"},
  };
  for (const Case& C : Cases) {
    std::string Key = C.Search.empty() ? std::string(4, ' ') : C.Search, Got;
    SCOPED_TRACE("op " + std::to_string(C.Op) + " " + C.Search);
    EXPECT_EQ(F.Get(C.Op, 0, Key, Got), C.Status);
    if (C.Status == 0) {
      EXPECT_EQ(Got, R(C.Found, C.Found));
      EXPECT_EQ(Key, C.Found);
      EXPECT_EQ(F.DataLen, 20);
    }
  }
}

TEST_F(RecordOps, GetStatusesForPositioningAndBuffers) {
  std::string Key(4, ' '), Got;
  EXPECT_EQ(F.Get(12, 0, Key, Got), 9);  // empty file
  EXPECT_EQ(F.Get(6, 0, Key, Got), 8);   // no position yet
  ASSERT_EQ(F.Insert(R("aaaa", "0001")), 0);
  ASSERT_EQ(F.Insert(R("bbbb", "0002")), 0);
  EXPECT_EQ(F.Get(12, 2, Key, Got), 6);
  std::string Short(3, ' ');
  EXPECT_EQ(F.Get(12, 0, Short, Got), 21);
  EXPECT_EQ(F.Get(12, 0, Key, Got), 0);
  EXPECT_EQ(F.Get(7, 0, Key, Got), 9);  // nothing before the first
  EXPECT_EQ(F.Get(6, 1, Key, Got), 7);  // positioned on key 0
  EXPECT_EQ(F.Get(6, 0, Key, Got), 0);
  EXPECT_EQ(Got, R("bbbb", "0002"));
  EXPECT_EQ(F.Get(6, 0, Key, Got), 9);
  EXPECT_EQ(F.Get(7, 0, Key, Got), 0);  // a failed Next keeps the position
  EXPECT_EQ(Got, R("aaaa", "0001"));
}

TEST_F(RecordOps, ShortDataLengthCutsTheRecordAndStillMoves) {
  ASSERT_EQ(F.Insert(R("aaaa", "0001", "tail")), 0);
  ASSERT_EQ(F.Insert(R("bbbb", "0002", "tail")), 0);
  std::string Data(20, '#'), Key(4, ' ');
  EXPECT_EQ(F.Call(12, Data, Key, 0, 6), 22);
  EXPECT_EQ(F.DataLen, 6);
  EXPECT_EQ(Data, "aaaa00" + std::string(14, '#'));
  EXPECT_EQ(F.Call(6, Data, Key, 0, 20), 0);
  EXPECT_EQ(Key, "bbbb");
}

TEST_F(RecordOps, GetKeyFormsLeaveTheDataAlone) {
  ASSERT_EQ(F.Insert(R("aaaa", "0001")), 0);
  ASSERT_EQ(F.Insert(R("bbbb", "0002")), 0);
  std::string Data(20, '#'), Key(4, ' ');
  EXPECT_EQ(F.Call(62, Data, Key, 0, 7), 0);  // Get Key First
  EXPECT_EQ(Key, "aaaa");
  EXPECT_EQ(Data, std::string(20, '#'));
  EXPECT_EQ(F.DataLen, 7);
  EXPECT_EQ(F.Call(56, Data, Key, 0, 7), 0);  // Get Key Next
  EXPECT_EQ(Key, "bbbb");
  EXPECT_EQ(F.Position(), 2u);
  Key = "zzzz";
  EXPECT_EQ(F.Call(55, Data, Key, 0, 7), 4);
}

TEST_F(RecordOps, LockBiasesReadAsTheUnbiasedOperation) {
  ASSERT_EQ(F.Insert(R("aaaa", "0001")), 0);
  ASSERT_EQ(F.Insert(R("bbbb", "0002")), 0);
  std::string Key(4, ' '), Got;
  for (int Bias : {100, 200, 300, 400}) {
    EXPECT_EQ(F.Get(static_cast<int16_t>(12 + Bias), 0, Key, Got), 0);
    EXPECT_EQ(F.Get(static_cast<int16_t>(6 + Bias), 0, Key, Got), 0);
    EXPECT_EQ(Got, R("bbbb", "0002"));
    EXPECT_EQ(F.Step(static_cast<int16_t>(33 + Bias), Got), 0);
    EXPECT_EQ(Got, R("aaaa", "0001"));
  }
  // A lock bias on a write, or an unknown code, is no operation.
  std::string Data = R("cccc", "0003");
  for (int Op : {102, 116, 119, 126, 129, 131, 136, 140, 41, 73, 500, 1023, -1}) {
    SCOPED_TRACE(Op);
    EXPECT_EQ(F.Call(static_cast<int16_t>(Op), Data, Key, 0), 1);
  }
  EXPECT_EQ(Scan(F, 0, 4).size(), 2u);
}

TEST_F(RecordOps, UpdateChecksAndKeepsThePosition) {
  std::string Data = R("aaaa", "0001"), Key(4, ' ');
  EXPECT_EQ(F.Call(3, Data, Key, 0), 8);  // no current record
  ASSERT_EQ(F.Insert(R("aaaa", "0001")), 0);
  ASSERT_EQ(F.Insert(R("cccc", "0003")), 0);
  std::string Got;
  ASSERT_EQ(F.Get(12, 0, Key, Got), 0);
  Data = R("aaaa", "0009");
  EXPECT_EQ(F.Call(3, Data, Key, 0), 10);  // key 1 is not modifiable
  Data = R("aaaa", "0001");
  EXPECT_EQ(F.Call(3, Data, Key, 0, 19), 22);
  EXPECT_EQ(F.Call(3, Data, Key, 5), 6);
  Data = R("zzzz", "0001", "new");
  EXPECT_EQ(F.Call(3, Data, Key, 0), 0);
  EXPECT_EQ(Key, "zzzz");
  EXPECT_EQ(F.Position(), 1u);
  EXPECT_EQ(F.Get(7, 0, Key, Got), 0);  // positioned at the new key value
  EXPECT_EQ(Got, R("cccc", "0003"));
  EXPECT_EQ(Scan(F, 0, 4), (std::vector<std::string>{R("cccc", "0003"), R("zzzz", "0001", "new")}));
}

TEST_F(RecordOps, UpdateIntoAUniqueValueGives5AndChangesNothing) {
  ASSERT_EQ(RmCreate("u.dat", FileSpecBytes(8, 512, 1) + KeySpecBytes(1, 4, 2)), 0);
  RmFile U;
  ASSERT_EQ(U.Open("u.dat"), 0);
  ASSERT_EQ(U.Insert(Rec("aaaa1", 8)), 0);
  ASSERT_EQ(U.Insert(Rec("bbbb2", 8)), 0);
  EXPECT_EQ(U.Update(Rec("aaaa2", 8)), 5);
  EXPECT_EQ(Scan(U, 0, 4), (std::vector<std::string>{Rec("aaaa1", 8), Rec("bbbb2", 8)}));
  ASSERT_EQ(U.Close(), 0);
}

TEST_F(RecordOps, DuplicatesComeInTheOrderTheyGotTheirValue) {
  ASSERT_EQ(F.Insert(R("same", "0001")), 0);
  ASSERT_EQ(F.Insert(R("same", "0002")), 0);
  ASSERT_EQ(F.Insert(R("othr", "0003")), 0);
  ASSERT_EQ(F.Insert(R("same", "0004")), 0);
  // 0003 takes the duplicated value by update: it goes after the others.
  std::string Key = "0003", Got;
  ASSERT_EQ(F.Get(5, 1, Key, Got), 0);
  ASSERT_EQ(F.Update(R("same", "0003"), 1), 0);
  // An update that leaves key 0 alone does not reorder it.
  Key = "0001";
  ASSERT_EQ(F.Get(5, 1, Key, Got), 0);
  ASSERT_EQ(F.Update(R("same", "0001", "x"), 1), 0);
  std::vector<std::string> Want = {R("same", "0001", "x"), R("same", "0002"), R("same", "0004"),
                                   R("same", "0003")};
  EXPECT_EQ(Scan(F, 0, 4), Want);
  std::vector<std::string> Back(Want.rbegin(), Want.rend());
  EXPECT_EQ(Scan(F, 0, 4, true), Back);
  Key = "same";
  ASSERT_EQ(F.Get(5, 0, Key, Got), 0);  // Equal finds the first duplicate
  EXPECT_EQ(Got, Want[0]);
  Key = "same";
  ASSERT_EQ(F.Get(11, 0, Key, Got), 0);  // Less or Equal the last
  EXPECT_EQ(Got, Want[3]);
}

TEST_F(RecordOps, DeleteLeavesTheNeighbours) {
  EXPECT_EQ(F.Delete(), 8);
  for (const char* K : {"aaaa", "bbbb", "cccc"}) ASSERT_EQ(F.Insert(R(K, K)), 0);
  std::string Key = "bbbb", Got;
  ASSERT_EQ(F.Get(5, 0, Key, Got), 0);
  ASSERT_EQ(F.Delete(), 0);
  EXPECT_EQ(F.Delete(), 8);     // no current record any more
  EXPECT_EQ(F.Position(), 0u);  // Get Position needs one too
  std::string Again = Key;
  EXPECT_EQ(F.Get(6, 0, Again, Got), 0);
  EXPECT_EQ(Got, R("cccc", "cccc"));
  ASSERT_EQ(F.Get(5, 0, Key = "bbbb", Got), 4);
  Key = "bbbb";
  ASSERT_EQ(F.Get(9, 0, Key, Got), 0);
  ASSERT_EQ(F.Delete(), 0);
  EXPECT_EQ(F.Get(7, 0, Key, Got), 0);
  EXPECT_EQ(Got, R("aaaa", "aaaa"));
  // Physical order too.
  ASSERT_EQ(F.Insert(R("dddd", "dddd")), 0);
  ASSERT_EQ(F.Step(33, Got), 0);
  ASSERT_EQ(F.Delete(), 0);
  EXPECT_EQ(F.Step(24, Got), 0);
  EXPECT_EQ(Got, R("dddd", "dddd"));
}

TEST_F(RecordOps, PositionsAreNeverReused) {
  ASSERT_EQ(F.Insert(R("aaaa", "0001")), 0);
  EXPECT_EQ(F.Position(), 1u);
  ASSERT_EQ(F.Delete(), 0);
  ASSERT_EQ(F.Insert(R("aaaa", "0001")), 0);
  EXPECT_EQ(F.Position(), 2u);
  ASSERT_EQ(F.Close(), 0);
  ASSERT_EQ(F.Open("recs.dat"), 0);
  std::string Key(4, ' '), Got;
  ASSERT_EQ(F.Get(12, 0, Key, Got), 0);
  ASSERT_EQ(F.Delete(), 0);
  ASSERT_EQ(F.Insert(R("bbbb", "0002")), 0);
  EXPECT_EQ(F.Position(), 3u);
}

TEST_F(RecordOps, GetPositionAndGetDirect) {
  ASSERT_EQ(F.Insert(R("bbbb", "0002")), 0);
  ASSERT_EQ(F.Insert(R("aaaa", "0001")), 0);
  std::string Small(3, '\0'), Key(4, ' ');
  EXPECT_EQ(F.Call(22, Small, Key, 0), 22);
  std::string Data(20, '\0');
  ASSERT_EQ(F.Call(22, Data, Key, 0), 0);
  EXPECT_EQ(F.DataLen, 4);
  EXPECT_EQ(Data.substr(0, 4), std::string("\x02\0\0\0", 4));

  std::string Direct = std::string("\x01\0\0\0", 4) + std::string(16, '\0');
  EXPECT_EQ(F.Call(23, Direct, Key, 1), 0);
  EXPECT_EQ(Direct, R("bbbb", "0002"));
  EXPECT_EQ(Key, "0002");
  std::string Got;
  EXPECT_EQ(F.Get(7, 1, Key, Got), 0);  // on key 1's path now
  EXPECT_EQ(Got, R("aaaa", "0001"));

  for (const std::string& Pos : {std::string("\x09\0\0\0", 4), std::string(4, '\0')}) {
    std::string D = Pos + std::string(16, '\0');
    EXPECT_EQ(F.Call(23, D, Key, 0), 43);
  }
  std::string D = std::string("\x01\0\0\0", 4);
  EXPECT_EQ(F.Call(23, D, Key, 0, 3), 22);
  std::string Short(3, ' ');
  EXPECT_EQ(F.Call(23, D, Short, 0), 21);
  EXPECT_EQ(F.Call(23, D, Key, 7), 6);
  EXPECT_EQ(F.Call(23, D, Key, 0), 22);  // the record does not fit the 4 bytes
  EXPECT_EQ(D, "bbbb");
}

TEST_F(RecordOps, StepsGoInPositionOrder) {
  std::string Got;
  EXPECT_EQ(F.Step(33, Got), 9);
  EXPECT_EQ(F.Step(24, Got), 9);
  for (const char* K : {"cccc", "aaaa", "bbbb"}) ASSERT_EQ(F.Insert(R(K, K)), 0);
  RmFile G;  // a fresh handle: Step Next starts at the first, Step Previous at the last
  ASSERT_EQ(G.Open("recs.dat"), 0);
  EXPECT_EQ(G.Step(24, Got), 0);
  EXPECT_EQ(Got, R("cccc", "cccc"));
  EXPECT_EQ(G.Step(24, Got), 0);
  EXPECT_EQ(Got, R("aaaa", "aaaa"));
  EXPECT_EQ(G.Step(35, Got), 0);
  EXPECT_EQ(Got, R("cccc", "cccc"));
  EXPECT_EQ(G.Step(35, Got), 9);
  EXPECT_EQ(G.Step(34, Got), 0);
  EXPECT_EQ(Got, R("bbbb", "bbbb"));
  EXPECT_EQ(G.Step(24, Got), 9);
  std::string Key(4, ' ');
  EXPECT_EQ(G.Get(6, 0, Key, Got), 8);  // a Step leaves no key path position
  ASSERT_EQ(G.Close(), 0);
  RmFile H;
  ASSERT_EQ(H.Open("recs.dat"), 0);
  EXPECT_EQ(H.Step(35, Got), 0);
  EXPECT_EQ(Got, R("bbbb", "bbbb"));
  EXPECT_EQ(H.Step(35, Got, 10), 22);
  EXPECT_EQ(H.DataLen, 10);
  EXPECT_EQ(Got, R("aaaa", "aaaa").substr(0, 10));
  ASSERT_EQ(H.Close(), 0);
}

TEST_F(RecordOps, HandlesOnOneFileKeepTheirOwnPositions) {
  for (const char* K : {"aaaa", "bbbb", "cccc"}) ASSERT_EQ(F.Insert(R(K, K)), 0);
  RmFile G;
  ASSERT_EQ(G.Open("RECS.DAT"), 0);
  std::string K1(4, ' '), K2(4, ' '), Got;
  ASSERT_EQ(F.Get(12, 0, K1, Got), 0);
  ASSERT_EQ(G.Get(13, 0, K2, Got), 0);
  ASSERT_EQ(F.Get(6, 0, K1, Got), 0);
  EXPECT_EQ(K1, "bbbb");
  // A change through one handle is seen by the other's next read.
  ASSERT_EQ(G.Delete(), 0);
  EXPECT_EQ(F.Get(6, 0, K1, Got), 9);
  ASSERT_EQ(G.Close(), 0);
  EXPECT_EQ(G.Close(), 3);
}
