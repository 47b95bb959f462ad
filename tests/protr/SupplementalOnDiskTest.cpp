// Supplemental indexes through the library against the real record manager: a key
// added to a file that holds records and read in its order, a unique clash that adds
// nothing, drops and the keys that move down, and what Stat and a new Open show.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "protr/PROTR.h"
#include "recmgr/RecMgrCodes.h"
#include "tests/protr/HistoryOnDisk.h"

namespace {

class SupplementalOnDisk : public HistoryOnDisk {
 protected:
  std::string Name = "qavhist.dat";

  // The records' first three bytes along key K, from Get First on.
  std::vector<std::string> Order(int16_t K, int16_t KeyLen) {
    std::vector<std::string> Seen;
    std::string Key(static_cast<std::size_t>(KeyLen), ' ');
    std::vector<uint8_t> Rec(HistRecLen);
    BtrGet(Name, K, Rec, Key, "", "LO");
    while (BtrStatus == StOk) {
      Seen.push_back(Field(Rec, 1, 3));
      BtrGet(Name, K, Rec, Key, "", "NX");
    }
    EXPECT_EQ(BtrStatus, StEndOfFile);
    return Seen;
  }

  // Stat: the number of keys and the flags of key K's first segment.
  std::pair<int, int> KeysAndFlags(int K) {
    std::vector<uint8_t> Stat(768, 0);
    std::string Ext;
    int16_t Len = 768;
    BtrStat(Name, Stat, Len, Ext);
    EXPECT_EQ(BtrStatus, StOk);
    std::size_t At = FileSpecLen + KeySpecLen * static_cast<std::size_t>(K) + 4;
    return {Stat[4] | (Stat[5] << 8),
            At + 1 < static_cast<std::size_t>(Len) ? Stat[At] | (Stat[At + 1] << 8) : -1};
  }

  void AddKey(int16_t Pos, int16_t Len, int16_t Flags, int16_t Expect = StOk) {
    BtrKeySpec(Pos, Len, Flags, 0);
    BtrAddIndex(Name);
    EXPECT_EQ(BtrStatus, Expect);
    EXPECT_TRUE(SpecBuf.empty());
  }
};

TEST_F(SupplementalOnDisk, NewKeyIndexesTheRecordsAlreadyThere) {
  CreateHistoryFile();
  Insert(Name, HistRec("BBB", "0001", "alpha", "zulu"));
  // Key 2 (bytes 47-76) as a supplemental key that is descending: zulu, zulu, yankee, xray.
  AddKey(47, 30, KfDuplicates | KfDescending);
  EXPECT_EQ(Order(4, 30), (std::vector<std::string>{"CCC", "BBB", "AAA", "EEE"}));
  auto [Keys, Flags] = KeysAndFlags(4);
  EXPECT_EQ(Keys, 5);
  EXPECT_EQ(Flags, KfDuplicates | KfDescending | KfSupplemental);
  // It works like any other key: new records go into it, and it stays after a new Open.
  Insert(Name, HistRec("DDD", "0001", "delta", "zz"));
  BtrClose(Name);
  Open(Name, HistRecLen);
  EXPECT_EQ(Order(4, 30), (std::vector<std::string>{"DDD", "CCC", "BBB", "AAA", "EEE"}));
}

TEST_F(SupplementalOnDisk, UniqueClashAddsNothing) {
  CreateHistoryFile();
  Insert(Name, HistRec("BBB", "0002", "alpha", "other"));
  AddKey(17, 30, 0, StDuplicate);  // two records hold "alpha"
  EXPECT_EQ(KeysAndFlags(0).first, 4);
  std::string Key(30, ' ');
  std::vector<uint8_t> Rec(HistRecLen);
  BtrGet(Name, 4, Rec, Key, "", "LO");
  EXPECT_EQ(BtrStatus, StBadKeyNum);
  // The file goes on as it was, and a key that fits can be added after.
  Insert(Name, HistRec("FFF", "0001", "echo", "whisky"));
  AddKey(47, 30, KfDuplicates);
  EXPECT_EQ(Order(4, 30).size(), 5u);
}

TEST_F(SupplementalOnDisk, BadKeySpecificationsAreRefusedAsCreateRefusesThem) {
  CreateHistoryFile();
  AddKey(240, 10, 0, StKeyPosition);
  AddKey(1, 0, 0, StKeyLength);
  AddKey(1, 4, KfExtendedType | KfDuplicates, StOk);  // a string by the extended type
  BtrKeySpecX(1, 3, KfExtendedType, 5, 0);            // type 5 is no type
  BtrAddIndex(Name);
  EXPECT_EQ(BtrStatus, StKeyType);
  BtrAddIndex(Name);  // nothing at all
  EXPECT_EQ(BtrStatus, StDataLength);
  EXPECT_EQ(KeysAndFlags(0).first, 5);
}

TEST_F(SupplementalOnDisk, DropMovesTheLaterKeysDown) {
  CreateHistoryFile();
  AddKey(17, 30, KfDuplicates);  // key 4: alpha, bravo, charlie
  AddKey(47, 30, KfDuplicates);  // key 5: xray, yankee, zulu
  BtrDropIndex(Name, 2);
  EXPECT_EQ(BtrStatus, StNotAllowed);  // not supplemental
  BtrDropIndex(Name, 9);
  EXPECT_EQ(BtrStatus, StBadKeyNum);

  // A position on key 5 moves down with it.
  std::string Key(30, ' ');
  std::vector<uint8_t> Rec(HistRecLen);
  BtrGet(Name, 5, Rec, Key, "", "LO");
  ASSERT_EQ(Field(Rec, 1, 3), "EEE");
  BtrDropIndex(Name, 4);
  EXPECT_EQ(BtrStatus, StOk);
  BtrGet(Name, 4, Rec, Key, "", "NX");
  EXPECT_EQ(BtrStatus, StOk);
  EXPECT_EQ(Field(Rec, 1, 3), "AAA");
  EXPECT_EQ(KeysAndFlags(0).first, 5);
  EXPECT_EQ(Order(4, 30), (std::vector<std::string>{"EEE", "AAA", "CCC"}));
  BtrGet(Name, 5, Rec, Key, "", "LO");
  EXPECT_EQ(BtrStatus, StBadKeyNum);
  // Records written after the drop keep every remaining key whole.
  Insert(Name, HistRec("DDD", "0001", "delta", "aaa"));
  BtrClose(Name);
  Open(Name, HistRecLen);
  EXPECT_EQ(Order(4, 30), (std::vector<std::string>{"DDD", "EEE", "AAA", "CCC"}));
  EXPECT_EQ(Order(1, 30), (std::vector<std::string>{"CCC", "EEE", "AAA", "DDD"}));
}

TEST_F(SupplementalOnDisk, AbortedTransactionTakesTheKeyBack) {
  CreateHistoryFile();
  BtrBeginTran();
  ASSERT_EQ(BtrStatus, StOk);
  AddKey(47, 30, KfDuplicates);
  EXPECT_EQ(Order(4, 30).size(), 3u);
  BtrAbortTran();
  ASSERT_EQ(BtrStatus, StOk);
  EXPECT_EQ(KeysAndFlags(0).first, 4);
  std::string Key(30, ' ');
  std::vector<uint8_t> Rec(HistRecLen);
  BtrGet(Name, 4, Rec, Key, "", "LO");
  EXPECT_EQ(BtrStatus, StBadKeyNum);
  Insert(Name, HistRec("DDD", "0001", "delta", "aaa"));
  EXPECT_EQ(Order(0, 12).size(), 4u);
}

}  // namespace
