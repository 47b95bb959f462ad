// Creating record files through the library against the real record manager, in a
// temporary directory: the new history file's specification, records read back by
// every mnemonic, the keys as the file reports them, indexes added and dropped, and a
// collating sequence loaded from a block file.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "protr/PROTR.h"
#include "tests/protr/HistoryOnDisk.h"
#include "tests/support/TempDir.h"

namespace {

int16_t Word(const std::vector<uint8_t>& Bytes, size_t At) {
  return static_cast<int16_t>(Bytes[At] | (Bytes[At + 1] << 8));
}

int32_t Long(const std::vector<uint8_t>& Bytes, size_t At) {
  return static_cast<int32_t>(static_cast<uint32_t>(Bytes[At]) | (uint32_t{Bytes[At + 1]} << 8) |
                              (uint32_t{Bytes[At + 2]} << 16) | (uint32_t{Bytes[At + 3]} << 24));
}

using CreateOnDiskTest = HistoryOnDisk;

TEST_F(CreateOnDiskTest, HistoryFileIsCreatedWithItsFourKeys) {
  CreateHistoryFile();
  EXPECT_TRUE(std::filesystem::exists(Dir / "QAVHIST.DAT"));

  // Stat: the specification as created, with the counts.
  std::vector<uint8_t> Stat(768, 0);
  std::string Name = "qavhist.dat", Ext;
  int16_t StatLen = 768;
  BtrStat(Name, Stat, StatLen, Ext);
  ASSERT_EQ(BtrStatus, StOk);
  EXPECT_EQ(StatLen, FileSpecLen + 4 * KeySpecLen);
  EXPECT_EQ(Word(Stat, 0), 245);   // record length
  EXPECT_EQ(Word(Stat, 2), 1024);  // page size
  EXPECT_EQ(Word(Stat, 4), 4);     // number of keys
  EXPECT_EQ(Long(Stat, 6), 3);     // records
  struct Key {
    int16_t Pos, Len, Flags;
    int32_t Distinct;
  } Keys[] = {{1, 12, KfDuplicates | KfModifiable, 3},
              {17, 30, KfDuplicates | KfModifiable, 3},
              {47, 30, KfDuplicates | KfModifiable, 3},
              {1, 16, KfModifiable, 3}};
  for (size_t K = 0; K < 4; ++K) {
    SCOPED_TRACE("key " + std::to_string(K));
    size_t At = FileSpecLen + KeySpecLen * K;
    EXPECT_EQ(Word(Stat, At), Keys[K].Pos);
    EXPECT_EQ(Word(Stat, At + 2), Keys[K].Len);
    EXPECT_EQ(Word(Stat, At + 4), Keys[K].Flags);
    EXPECT_EQ(Long(Stat, At + 6), Keys[K].Distinct);
    EXPECT_EQ(Word(Stat, At + 10), 0);  // key type word
  }

  // Keys 0 to 2 allow duplicates; key 3 is unique.
  Insert("qavhist.dat", HistRec("CCC", "0002", "alpha", "zulu"));
  Insert("qavhist.dat", HistRec("CCC", "0002", "delta", "whisky"), 5);
}

TEST_F(CreateOnDiskTest, RecordsReadBackByEveryMnemonic) {
  CreateHistoryFile();
  struct Case {
    std::vector<std::string> Mnemonics;
    std::string From;      // when set, Get Equal on this key first, for Next and Previous
    std::string KeyIn;     // the key buffer's value for the call itself
    std::string Expected;  // key 0 of the record found, when the status is 0
    int16_t Status;
  } Cases[] = {
      {{"LO", "low", "Low"}, "", "", "AAA", StOk},
      {{"HI", "high", "hI"}, "", "", "EEE", StOk},
      {{"NX", "next", "nXt"}, "AAA", "", "CCC", StOk},
      {{"NX"}, "EEE", "", "", StEndOfFile},
      {{"PV", "prev", "PRV"}, "CCC", "", "AAA", StOk},
      {{"pv"}, "AAA", "", "", StEndOfFile},
      {{"EQ", "=", "eq", "?", "", " EQ"}, "", "CCC", "CCC", StOk},  // unknown is Get Equal
      {{"EQ"}, "", "BBB", "", StKeyNotFound},
      {{"GT", ">", "gt"}, "", "CCC", "EEE", StOk},
      {{"GT"}, "", "EEE", "", StEndOfFile},
      {{"GE", ">="}, "", "CCC", "CCC", StOk},
      {{"GE"}, "", "BBB", "CCC", StOk},
      {{"LT", "<", "lt"}, "", "CCC", "AAA", StOk},
      {{"LT"}, "", "AAA", "", StEndOfFile},
      {{"LE", "<="}, "", "CCC", "CCC", StOk},
      {{"LE"}, "", "DDD", "CCC", StOk},
  };
  const std::string Pad(9, ' ');
  for (const Case& C : Cases) {
    for (const std::string& Mnemonic : C.Mnemonics) {
      SCOPED_TRACE("\"" + Mnemonic + "\" from \"" + C.From + C.KeyIn + "\"");
      std::vector<uint8_t> Rec(HistRecLen, '#');
      std::string Name = "qavhist.dat";
      if (!C.From.empty()) {
        std::string At = C.From + Pad;
        BtrGet(Name, 0, Rec, At, "", "EQ");
        ASSERT_EQ(BtrStatus, StOk);
        Rec.assign(HistRecLen, '#');
      }
      LastLen = -7;
      std::string Key = C.KeyIn.empty() ? std::string(12, ' ') : C.KeyIn + Pad;
      BtrGet(Name, 0, Rec, Key, "", Mnemonic);
      EXPECT_EQ(BtrStatus, C.Status);
      if (C.Status != 0) continue;
      EXPECT_EQ(Field(Rec, 1, 12), C.Expected + Pad);
      EXPECT_EQ(Rec[200], C.Expected[0]);
      EXPECT_EQ(Key, C.Expected + Pad);
      EXPECT_EQ(LastLen, HistRecLen);
    }
  }
}

TEST_F(CreateOnDiskTest, EachKeyGivesItsOwnOrder) {
  CreateHistoryFile();
  struct Case {
    int16_t KeyNum;
    std::vector<std::string> Order;  // key 0 of the records along the key
  } Cases[] = {
      {0, {"AAA", "CCC", "EEE"}},
      {1, {"CCC", "EEE", "AAA"}},  // alpha, bravo, charlie
      {2, {"EEE", "AAA", "CCC"}},  // xray, yankee, zulu
      {3, {"AAA", "CCC", "EEE"}},
  };
  for (const Case& C : Cases) {
    SCOPED_TRACE("key " + std::to_string(C.KeyNum));
    std::vector<std::string> Seen;
    std::string Name = "qavhist.dat", Key(30, ' ');
    std::vector<uint8_t> Rec(HistRecLen);
    BtrGet(Name, C.KeyNum, Rec, Key, "", "LO");
    while (BtrStatus == 0) {
      Seen.push_back(Field(Rec, 1, 3));
      BtrGet(Name, C.KeyNum, Rec, Key, "", "NX");
    }
    EXPECT_EQ(BtrStatus, StEndOfFile);
    EXPECT_EQ(Seen, C.Order);
  }
}

TEST_F(CreateOnDiskTest, KeyModifierReadsTheKeyAlone) {
  CreateHistoryFile();
  std::vector<uint8_t> Rec(HistRecLen, '#');
  std::string Name = "qavhist.dat", Key(30, ' ');
  BtrGet(Name, 1, Rec, Key, "key", "HI");
  ASSERT_EQ(BtrStatus, StOk);
  EXPECT_EQ(Key, "charlie" + std::string(23, ' '));
  EXPECT_EQ(Rec, std::vector<uint8_t>(HistRecLen, '#'));
}

TEST_F(CreateOnDiskTest, CreateNewLeavesAnExistingFileAndCreateReplacesIt) {
  CreateHistoryFile();
  std::string Name = "qavhist.dat";
  BtrClose(Name);
  ASSERT_EQ(BtrStatus, StOk);

  HistorySpec();
  Name = "QAVHIST.DAT";
  BtrCreateNew(Name);
  EXPECT_NE(BtrStatus, StOk);
  EXPECT_TRUE(SpecBuf.empty());
  Open("qavhist.dat", HistRecLen);
  std::vector<uint8_t> Rec(HistRecLen);
  std::string Key(12, ' ');
  BtrGet(Name, 0, Rec, Key, "", "LO");
  EXPECT_EQ(BtrStatus, StOk);  // the records are still there
  BtrClose(Name);

  HistorySpec();
  BtrCreate(Name);
  EXPECT_EQ(BtrStatus, StOk);
  Open("qavhist.dat", HistRecLen);
  BtrGet(Name, 0, Rec, Key, "", "LO");
  EXPECT_EQ(BtrStatus, StEndOfFile);  // replaced by an empty file
}

TEST_F(CreateOnDiskTest, SupplementalIndexIsAddedAndDropped) {
  CreateHistoryFile();
  BtrKeySpec(13, 4, KfDuplicates | KfSupplemental,
             KtString);  // the four bytes after key 0, duplicates allowed
  std::string Name = "qavhist.dat";
  BtrAddIndex(Name);
  ASSERT_EQ(BtrStatus, StOk);
  EXPECT_TRUE(SpecBuf.empty());

  std::vector<uint8_t> Rec(HistRecLen);
  std::string Key(4, ' ');
  BtrGet(Name, 4, Rec, Key, "", "GE");
  EXPECT_EQ(BtrStatus, StOk);
  EXPECT_EQ(Key, "0001");

  BtrDropIndex(Name, 4);
  EXPECT_EQ(BtrStatus, StOk);
  BtrGet(Name, 4, Rec, Key, "", "LO");
  EXPECT_NE(BtrStatus, StOk);
}

// A collating sequence that sorts the letters backwards, loaded from a block file.
TEST_F(CreateOnDiskTest, CollatingSequenceFromABlockFile) {
  std::string Block(265, '\0');
  Block[0] = static_cast<char>(0xAC);
  Block.replace(1, 8, "BACKWARD");
  for (int B = 0; B < 256; ++B) {
    int Weight = (B >= 'A' && B <= 'Z') ? 'Z' - (B - 'A') : B;
    Block[static_cast<size_t>(9 + B)] = static_cast<char>(Weight);
  }
  WriteFileBytes(Dir / "backward.alt", Block);

  BtrFileSpec(16, 512, 1, 0, 0, 1, 8, KfCollation, KtString);
  BtrLoadSpec("BACKWARD.ALT");
  ASSERT_EQ(SpecBuf.size(), 32u + 265u);
  std::string Name = "coll.dat";
  BtrCreate(Name);
  ASSERT_EQ(BtrStatus, StOk);
  Open("coll.dat", 16);
  for (const char* Value : {"APPLE", "MANGO", "ZEBRA"}) {
    std::vector<uint8_t> Rec(16, ' ');
    std::copy_n(Value, 5, Rec.begin());
    std::string Key(8, ' ');
    int16_t DataLen = 16;
    BtrInsert(Name, 0, Rec, Key, DataLen);
    ASSERT_EQ(BtrStatus, StOk);
  }
  std::vector<uint8_t> Rec(16);
  std::string Key(8, ' ');
  BtrGet(Name, 0, Rec, Key, "", "LO");
  ASSERT_EQ(BtrStatus, StOk);
  EXPECT_EQ(Key, "ZEBRA   ");
}

}  // namespace
