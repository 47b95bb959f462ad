// The extended operations through the library against the real record manager: Get
// Next and Previous Extended by the mnemonics "NXX" and "PVX", Step Next and Previous
// Extended, Insert Extended; filters, extractors, the reject count, an area too small,
// and where the handle stands afterwards.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "protr/PROTR.h"
#include "recmgr/RecMgrCodes.h"
#include "tests/protr/HistoryOnDisk.h"
#include "tests/support/ExtBytes.h"

namespace {

class ExtendedOnDisk : public HistoryOnDisk {
 protected:
  std::string Name = "qavhist.dat";

  // Ten records: key 0 "K00" to "K09", bytes 13-16 "0000" to "0009"; key 1 "odd" or
  // "even"; key 2 from "z9" down to "z0", so key 2's order is the reverse.
  void TenRecords() {
    HistorySpec();
    BtrCreate(Name);
    ASSERT_EQ(BtrStatus, StOk);
    Open(Name, HistRecLen);
    for (int I = 0; I < 10; ++I)
      Insert(Name, HistRec("K0" + std::to_string(I), "000" + std::to_string(I),
                           I % 2 ? "odd" : "even", "z" + std::to_string(9 - I)));
    // Open afresh: no position at all.
    BtrClose(Name);
    Open(Name, HistRecLen);
  }

  void First(int16_t K) {
    std::vector<uint8_t> Rec(HistRecLen);
    std::string Key(30, ' ');
    BtrGet(Name, K, Rec, Key, "", "LO");
    ASSERT_EQ(BtrStatus, StOk);
  }

  // One extended call with Desc in an area of AreaLen bytes; the records of the answer.
  std::vector<ExtRecord> Call(const std::string& Mnemonic, int16_t K, const ExtDesc& Desc,
                              std::size_t AreaLen = 4096) {
    std::string Area = Desc.Bytes();
    Area.resize(std::max(AreaLen, Area.size()), '#');
    std::vector<uint8_t> Data(Area.begin(), Area.end());
    Data.resize(AreaLen);
    std::string Key(30, ' ');
    LastLen = -1;
    if (Mnemonic == "STEPX")
      BtrStepNextX(Name, Data, Key, "");
    else if (Mnemonic == "STEPPX")
      BtrStepPrevX(Name, Data, Key, "");
    else
      BtrGet(Name, K, Data, Key, "", Mnemonic);
    LastKey = Key;
    return ExtAnswerRecords(std::string(Data.begin(), Data.end()), LastLen);
  }

  static std::vector<std::string> Heads(const std::vector<ExtRecord>& Recs) {
    std::vector<std::string> Out;
    for (const ExtRecord& R : Recs) Out.push_back(R.Bytes);
    return Out;
  }

  // The record the handle stands on: Get Position, then Get Direct.
  std::string Current() {
    std::vector<uint8_t> Rec(HistRecLen);
    std::string Key(30, ' ');
    BtrReread(Name, 0, Rec, Key, "");
    return BtrStatus == StOk ? Field(Rec, 1, 3) : "none";
  }

  std::string LastKey;
};

ExtDesc Extract(int Wanted, int Len = 3, int Offset = 0) {
  ExtDesc D;
  D.Wanted = Wanted;
  D.Field(Len, Offset);
  return D;
}

TEST_F(ExtendedOnDisk, GetNextExtendedReadsAlongTheKeyFromThePosition) {
  TenRecords();
  First(0);
  auto Got = Call("NXX", 0, Extract(4));
  EXPECT_EQ(BtrStatus, StOk);
  EXPECT_EQ(Heads(Got), (std::vector<std::string>{"K01", "K02", "K03", "K04"}));
  EXPECT_EQ(Got[0].Pos, 2u);
  EXPECT_EQ(LastLen, 2 + 4 * 9);
  EXPECT_EQ(Current(), "K04");
  // The next call goes on from there; "UC" starts with the current record.
  EXPECT_EQ(Heads(Call("NEXTX", 0, Extract(2))), (std::vector<std::string>{"K05", "K06"}));
  ExtDesc Uc = Extract(2);
  Uc.Tag = ExtStartCurrent;
  EXPECT_EQ(Heads(Call("nxtx", 0, Uc)), (std::vector<std::string>{"K06", "K07"}));
  // The end of the file: 9 with what was found.
  Got = Call("NXX", 0, Extract(100));
  EXPECT_EQ(BtrStatus, StEndOfFile);
  EXPECT_EQ(Heads(Got), (std::vector<std::string>{"K08", "K09"}));
  EXPECT_EQ(Current(), "K09");
  // Backwards along key 2, whose order is the reverse of key 0's.
  First(2);
  Got = Call("PVX", 2, Extract(3));
  EXPECT_EQ(BtrStatus, StEndOfFile);
  EXPECT_TRUE(Got.empty());
  Got = Call("NXX", 2, Extract(3, 2, 46));
  EXPECT_EQ(Heads(Got), (std::vector<std::string>{"z1", "z2", "z3"}));
  EXPECT_EQ(LastKey.substr(0, 2), "z3");
  EXPECT_EQ(Heads(Call("PREVX", 2, Extract(5))), (std::vector<std::string>{"K07", "K08", "K09"}));
  EXPECT_EQ(BtrStatus, StEndOfFile);
}

TEST_F(ExtendedOnDisk, PositionAndKeyNumberAreCheckedAsForGetNext) {
  TenRecords();
  Call("NXX", 0, Extract(1));
  EXPECT_EQ(BtrStatus, StBadPositioning);
  First(1);
  Call("NXX", 0, Extract(1));
  EXPECT_EQ(BtrStatus, StDiffKeyNum);
  Call("NXX", 7, Extract(1));
  EXPECT_EQ(BtrStatus, StBadKeyNum);
  ExtDesc Bad = Extract(1);
  Bad.Tag = "XY";
  Call("NXX", 1, Bad);
  EXPECT_EQ(BtrStatus, StBadDescriptor);
  Call("NXX", 1, Extract(1, 10, 240));
  EXPECT_EQ(BtrStatus, StBadFieldOffset);
  EXPECT_EQ(Current(), "K00");  // none of them moved the handle
}

TEST_F(ExtendedOnDisk, FiltersOfEachKind) {
  TenRecords();
  struct Case {
    const char* Name;
    ExtDesc Desc;
    std::vector<std::string> Expected;
  } Cases[] = {
      {"string equal",
       Extract(10).Term(KtString, 3, 16, CmpEqual, "odd", ConLast),
       {"K01", "K03", "K05", "K07", "K09"}},
      {"string without case",
       Extract(10).Term(KtString, 3, 16, CmpEqual | CmpNoCase, "ODD", ConLast),
       {"K01", "K03", "K05", "K07", "K09"}},
      {"string greater",
       Extract(10).Term(KtString, 4, 12, CmpGreater, "0006", ConLast),
       {"K07", "K08", "K09"}},
      {"not equal",
       Extract(10).Term(KtString, 4, 16, CmpNotEqual, "even", ConLast),
       {"K01", "K03", "K05", "K07", "K09"}},
      {"and",
       Extract(10)
           .Term(KtString, 3, 16, CmpEqual, "odd", ConAnd)
           .Term(KtString, 4, 12, CmpLessOrEqual, "0005", ConLast),
       {"K01", "K03", "K05"}},
      {"or binds after and",
       Extract(10)
           .Term(KtString, 4, 12, CmpLess, "0002", ConOr)
           .Term(KtString, 3, 16, CmpEqual, "odd", ConAnd)
           .Term(KtString, 4, 12, CmpGreaterOrEqual, "0007", ConLast),
       {"K00", "K01", "K07", "K09"}},
      // Bytes 13-16 ("000N") against bytes 47-48 ("zM"): never equal, always less.
      {"field against field",
       Extract(10).FieldTerm(KtString, 2, 12, CmpLess, 46, ConLast),
       {"K00", "K01", "K02", "K03", "K04", "K05", "K06", "K07", "K08", "K09"}},
      {"unsigned little-endian",
       Extract(10).Term(KtUnsigned, 2, 14, CmpGreaterOrEqual, "08", ConLast),
       {"K08", "K09"}},  // "0N" read from the last byte: N0 >= 80
  };
  for (const Case& C : Cases) {
    SCOPED_TRACE(C.Name);
    First(0);
    // From the current record on, so that K00 is examined too.
    ExtDesc D = C.Desc;
    D.Tag = ExtStartCurrent;
    D.Wanted = 20;
    auto Got = Call("NXX", 0, D);
    EXPECT_EQ(BtrStatus, StEndOfFile);
    EXPECT_EQ(Heads(Got), C.Expected);
  }
}

TEST_F(ExtendedOnDisk, SeveralFieldsAreExtractedInTheirOrder) {
  TenRecords();
  First(0);
  ExtDesc D;
  D.Wanted = 1;
  D.Field(2, 46).Field(3, 0).Field(1, 15);
  auto Got = Call("NXX", 0, D);
  ASSERT_EQ(Got.size(), 1u);
  EXPECT_EQ(Got[0].Bytes, "z8K011");
}

TEST_F(ExtendedOnDisk, RejectCountEndsTheCall) {
  TenRecords();
  First(0);
  ExtDesc D = Extract(10).Term(KtString, 3, 0, CmpEqual, "K09", ConLast);
  D.MaxRejects = 3;
  auto Got = Call("NXX", 0, D);
  EXPECT_EQ(BtrStatus, StRejectCount);
  EXPECT_TRUE(Got.empty());
  EXPECT_EQ(Current(), "K03");  // the last record examined
  Got = Call("NXX", 0, D);
  EXPECT_EQ(BtrStatus, StRejectCount);
  D.MaxRejects = 0;  // the default is large
  Got = Call("NXX", 0, D);
  EXPECT_EQ(BtrStatus, StEndOfFile);
  EXPECT_EQ(Heads(Got), (std::vector<std::string>{"K09"}));
}

TEST_F(ExtendedOnDisk, AnAreaTooSmallHoldsTheRecordsThatFit) {
  TenRecords();
  First(0);
  ExtDesc D = Extract(10);
  std::size_t Area = std::max<std::size_t>(D.Bytes().size(), 2 + 9 * 3);
  auto Got = Call("NXX", 0, D, Area);
  EXPECT_EQ(BtrStatus, StDataLength);
  EXPECT_EQ(Got.size(), (Area - 2) / 9);
  std::string LastFit = Got.back().Bytes;
  EXPECT_EQ(Current(), LastFit);
  // "EG" from there brings the one that did not fit.
  Got = Call("NXX", 0, Extract(1));
  EXPECT_EQ(Got[0].Bytes, "K0" + std::to_string(LastFit[2] - '0' + 1));
}

TEST_F(ExtendedOnDisk, StepExtendedGoesInPositionOrder) {
  TenRecords();
  auto Got = Call("STEPX", 0, Extract(3));  // no position: from the first record
  EXPECT_EQ(Heads(Got), (std::vector<std::string>{"K00", "K01", "K02"}));
  EXPECT_EQ(Got[2].Pos, 3u);
  Got = Call("STEPPX", 0, Extract(5));
  EXPECT_EQ(BtrStatus, StEndOfFile);
  EXPECT_EQ(Heads(Got), (std::vector<std::string>{"K01", "K00"}));
  // A deleted record's place: the walk goes on with its neighbours.
  Got = Call("STEPX", 0, Extract(4));
  BtrDelete(Name, 0);  // K04
  ASSERT_EQ(BtrStatus, StOk);
  EXPECT_EQ(Heads(Call("STEPX", 0, Extract(2))), (std::vector<std::string>{"K05", "K06"}));
  EXPECT_EQ(Heads(Call("STEPPX", 0, Extract(2))), (std::vector<std::string>{"K05", "K03"}));
}

TEST_F(ExtendedOnDisk, InsertExtendedStopsAtTheFirstRefusal) {
  TenRecords();
  auto Bytes = [](const std::vector<uint8_t>& R) { return std::string(R.begin(), R.end()); };
  std::string Buf =
      ExtRecords({Bytes(HistRec("N01", "0001", "a", "b")), Bytes(HistRec("N02", "0001", "a", "b")),
                  Bytes(HistRec("K03", "0003", "a", "b")),  // key 3 is taken
                  Bytes(HistRec("N04", "0001", "a", "b"))});
  std::vector<uint8_t> Data(Buf.begin(), Buf.end());
  std::string Key(30, ' ');
  int16_t DataLen = static_cast<int16_t>(Data.size());
  BtrInsertX(Name, 0, Data, Key, DataLen);
  EXPECT_EQ(BtrStatus, StDuplicate);
  EXPECT_EQ(DataLen, 2 + 2 * 4);
  EXPECT_EQ(std::string(Data.begin(), Data.begin() + 10),
            std::string("\x02\x00\x0B\x00\x00\x00\x0C\x00\x00\x00", 10));
  EXPECT_EQ(Key.substr(0, 3), "N02");
  EXPECT_EQ(Current(), "N02");
  // The two are there, the rest not.
  ExtDesc All = Extract(100);
  All.Tag = ExtStartCurrent;
  First(0);
  auto Got = Call("NXX", 0, All);
  EXPECT_EQ(Got.size(), 12u);

  // A record of the wrong length stops there too; a list that does not add up inserts
  // nothing.
  Buf = ExtRecords({Bytes(HistRec("N05", "0001", "a", "b")), "short"});
  Data.assign(Buf.begin(), Buf.end());
  DataLen = static_cast<int16_t>(Data.size());
  BtrInsertXReread(Name, 0, Data, Key, DataLen, "");
  EXPECT_EQ(BtrStatus, StDataLength);
  EXPECT_EQ(DataLen, 2 + 4);
  Buf.pop_back();
  Data.assign(Buf.begin(), Buf.end());
  DataLen = static_cast<int16_t>(Data.size());
  BtrInsertX(Name, 0, Data, Key, DataLen);
  EXPECT_EQ(BtrStatus, StBadDescriptor);
  First(0);
  EXPECT_EQ(Call("NXX", 0, All).size(), 13u);
}

}  // namespace
