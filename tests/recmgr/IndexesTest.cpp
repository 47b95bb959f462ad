// Supplemental indexes on disk, where the library's tests do not reach: another
// process that changes the definition of a file this one has open, and a file that
// still passes the whole-file check after keys came and went.
#include <sys/wait.h>
#include <unistd.h>

#include <sqlite3.h>

#include <cstdio>
#include <functional>

#include "tests/recmgr/Processes.h"
#include "tests/recmgr/RmTest.h"

namespace {

constexpr int RecLen = 16;

std::string Spec() { return FileSpecBytes(RecLen, 512, 1) + KeySpecBytes(1, 4, KfModifiable); }

// Key 0: bytes 1-4, unique; the supplemental keys look at bytes 5-8.
std::string R(const std::string& Head, const std::string& Tail) { return Rec(Head + Tail, RecLen); }

int16_t AddIndex(RmFile& F, const std::string& KeySpecs) {
  std::string Data = KeySpecs, Key;
  return F.Call(OpCreateIndex, Data, Key, 0);
}

int16_t DropIndex(RmFile& F, int16_t K) {
  std::string Data(4, '\0'), Key;
  return F.Call(OpDropIndex, Data, Key, K, RecLen);
}

class Indexes : public RmTest {
 protected:
  void SetUp() override {
    ASSERT_EQ(RmCreate("IX.DAT", Spec()), StOk);
    ASSERT_EQ(F.Open("IX.DAT"), StOk);
    for (const char* H : {"cccc", "aaaa", "bbbb"})
      ASSERT_EQ(F.Insert(R(H, std::string(H).substr(0, 1) == "a" ? "zz" : "mm")), StOk);
    // Committed, so that other processes may write.
    ASSERT_EQ(F.Close(), StOk);
    ASSERT_EQ(F.Open("IX.DAT"), StOk);
  }
  RmFile F;
};

TEST_F(Indexes, AnotherProcessAddingAKeyIsFollowed) {
  std::string Key(4, ' '), Got;
  ASSERT_EQ(F.Get(OpGetFirst, 0, Key, Got), StOk);
  int Child = InChild([] {
    RmFile G;
    if (G.Open("IX.DAT") != StOk) return 1;
    if (AddIndex(G, KeySpecBytes(5, 2, KfDuplicates)) != StOk) return 2;
    if (G.Insert(R("dddd", "aa")) != StOk) return 3;
    return G.Close() == StOk ? 0 : 4;
  });
  ASSERT_EQ(Child, 0);
  // The new key is there for this process too, and what it writes goes into it.
  ASSERT_EQ(F.Insert(R("eeee", "bb")), StOk);
  std::vector<std::string> Along = Scan(F, 1, 2);
  ASSERT_EQ(Along.size(), 5u);
  EXPECT_EQ(Along[0].substr(0, 4), "dddd");
  EXPECT_EQ(Along[1].substr(0, 4), "eeee");
  EXPECT_EQ(Along[4].substr(0, 4), "aaaa");
  // The position on key 0 stayed: key 0 is the same key.
  ASSERT_EQ(F.Get(OpGetFirst, 0, Key, Got), StOk);
  EXPECT_EQ(F.Get(OpGetNext, 0, Key, Got), StOk);
  EXPECT_EQ(Got.substr(0, 4), "bbbb");
  ASSERT_EQ(F.Close(), StOk);
  RmFile V;
  EXPECT_EQ(V.Open("IX.DAT", OpenVerify), StOk);
}

TEST_F(Indexes, AnotherProcessDroppingAKeyIsFollowed) {
  ASSERT_EQ(AddIndex(F, KeySpecBytes(5, 2, KfDuplicates)), StOk);
  ASSERT_EQ(AddIndex(F, KeySpecBytes(6, 1, KfDuplicates)), StOk);
  std::string Key(4, ' '), Got;
  ASSERT_EQ(F.Get(OpGetFirst, 2, Key, Got), StOk);
  ASSERT_EQ(F.Close(), StOk);  // committed
  ASSERT_EQ(F.Open("IX.DAT"), StOk);
  ASSERT_EQ(F.Get(OpGetFirst, 2, Key, Got), StOk);
  int Child = InChild([] {
    RmFile G;
    if (G.Open("IX.DAT") != StOk) return 1;
    if (DropIndex(G, 1) != StOk) return 2;
    return G.Close() == StOk ? 0 : 3;
  });
  ASSERT_EQ(Child, 0);
  // A running walk goes on as the file was when it began; any other call sees the
  // change.
  std::string Stat;
  ASSERT_EQ(F.Stat(Stat), StOk);
  EXPECT_EQ(Stat[4], 2);
  // Key 2 is gone; the key that was 2 is 1 now, and a position on it is no longer one.
  EXPECT_EQ(F.Get(OpGetNext, 2, Key, Got), StBadKeyNum);
  EXPECT_EQ(F.Get(OpGetNext, 1, Key, Got), StBadPositioning);
  ASSERT_EQ(F.Insert(R("ffff", "xy")), StOk);
  EXPECT_EQ(Scan(F, 1, 1).size(), 4u);
  ASSERT_EQ(F.Close(), StOk);
  RmFile V;
  EXPECT_EQ(V.Open("IX.DAT", OpenVerify), StOk);
}

// A Get as the first call after another process changed the keys reads along the keys
// as they are now, also where the old definition had a key of the same number: the
// record manager may read first and look at the definition afterwards, and the look
// must catch the change. (Get Direct: on dddd, then Get Next along the key.)
TEST_F(RmTest, AGetRightAfterAnotherProcessChangedTheKeysFollowsThem) {
  struct Case {
    bool Drop;  // the other process drops key 1 (bytes 5-6); else it adds key 1 (byte 6)
    int16_t Op, KeyNum;
    std::string Key;
    int16_t Status;
    std::string Head;
  };
  // Records cccc mm, aaaa zz, bbbb mm, dddd za; along byte 6: dddd, cccc, bbbb, aaaa.
  // Key buffers long enough for the old key 1 as well.
  for (const Case& T : std::vector<Case>{{true, OpGetFirst, 1, "  ", StOk, "dddd"},
                                         {true, OpGetEqual, 1, "m ", StOk, "cccc"},
                                         {true, OpGetLast, 2, "  ", StBadKeyNum, ""},
                                         {true, OpGetEqual, 0, "bbbb", StOk, "bbbb"},
                                         {true, OpGetDirect, 1, "  ", StOk, "cccc"},
                                         {false, OpGetFirst, 1, "  ", StOk, "dddd"},
                                         {false, OpGetEqual, 1, "m ", StOk, "cccc"}}) {
    SCOPED_TRACE(std::string(T.Drop ? "drop" : "add") + ", op " + std::to_string(T.Op) +
                 " on key " + std::to_string(T.KeyNum));
    std::remove("IY.DAT");
    ASSERT_EQ(RmCreate("IY.DAT", Spec()), StOk);
    RmFile F;
    ASSERT_EQ(F.Open("IY.DAT"), StOk);
    for (std::string Rec : {"ccccmm", "aaaazz", "bbbbmm", "ddddza"})
      ASSERT_EQ(F.Insert(R(Rec.substr(0, 4), Rec.substr(4))), StOk);
    if (T.Drop) {
      ASSERT_EQ(AddIndex(F, KeySpecBytes(5, 2, KfDuplicates)), StOk);
      ASSERT_EQ(AddIndex(F, KeySpecBytes(6, 1, KfDuplicates)), StOk);
    }
    ASSERT_EQ(F.Close(), StOk);
    ASSERT_EQ(F.Open("IY.DAT"), StOk);
    std::string Key(4, ' '), Got;
    ASSERT_EQ(F.Get(OpGetFirst, 0, Key, Got), StOk);  // this process has looked at the keys
    std::string Direct(RecLen, '\0');
    Key = "dddd";
    ASSERT_EQ(F.Get(OpGetEqual, 0, Key, Got), StOk);
    for (uint32_t P = F.Position(), I = 0; I < 4; ++I) Direct[I] = static_cast<char>(P >> (8 * I));
    bool Drop = T.Drop;
    ASSERT_EQ(InChild([Drop] {
                RmFile G;
                if (G.Open("IY.DAT") != StOk) return 1;
                int16_t St = Drop ? DropIndex(G, 1) : AddIndex(G, KeySpecBytes(6, 1, KfDuplicates));
                if (St != StOk) return 2;
                return G.Close() == StOk ? 0 : 3;
              }),
              0);
    Key = T.Key;
    if (T.Op == OpGetDirect) {
      ASSERT_EQ(F.Call(OpGetDirect, Direct, Key, T.KeyNum), StOk);
      ASSERT_EQ(F.Get(OpGetNext, T.KeyNum, Key, Got), T.Status);
    } else {
      ASSERT_EQ(F.Get(T.Op, T.KeyNum, Key, Got), T.Status);
    }
    if (T.Status == StOk) {
      EXPECT_EQ(Got.substr(0, 4), T.Head);
    }
    ASSERT_EQ(F.Close(), StOk);
  }
}

TEST_F(Indexes, NullKeysLeaveRecordsOutOfTheNewKey) {
  ASSERT_EQ(F.Insert(R("gggg", std::string(2, '\0'))), StOk);
  ASSERT_EQ(AddIndex(F, KeySpecBytes(5, 2, KfDuplicates | KfNullAll)), StOk);
  EXPECT_EQ(Scan(F, 1, 2).size(), 3u);
  std::string Stat;
  ASSERT_EQ(F.Stat(Stat), StOk);
  EXPECT_EQ(static_cast<uint8_t>(Stat[16 + 16 + 6]), 2);  // distinct values: mm, zz
  ASSERT_EQ(F.Close(), StOk);
  RmFile V;
  EXPECT_EQ(V.Open("IX.DAT", OpenVerify), StOk);
}

// The heads of the records along key K.
std::vector<std::string> Heads(RmFile& F, int16_t K, int KeyLen) {
  std::vector<std::string> Out;
  for (const std::string& Rec : Scan(F, K, KeyLen)) Out.push_back(Rec.substr(0, 4));
  return Out;
}

// What keeps the entries of key<n>: "index" (over the records' bytes) or "table".
std::vector<std::string> KeyKinds(const std::string& Path) {
  sqlite3* Db = nullptr;
  std::vector<std::string> Out;
  if (sqlite3_open_v2(Path.c_str(), &Db, SQLITE_OPEN_READONLY, nullptr) == SQLITE_OK) {
    sqlite3_stmt* Q = nullptr;
    sqlite3_prepare_v2(Db,
                       "SELECT type FROM sqlite_schema WHERE name GLOB 'key[0-9]*' "
                       "ORDER BY CAST(substr(name, 4) AS INTEGER)",
                       -1, &Q, nullptr);
    while (Q && sqlite3_step(Q) == SQLITE_ROW)
      Out.emplace_back(reinterpret_cast<const char*>(sqlite3_column_text(Q, 0)));
    sqlite3_finalize(Q);
  }
  sqlite3_close(Db);
  return Out;
}

TEST_F(Indexes, KeysOfEitherKindMoveDownWhole) {
  // Key 1 a plain string (an index over the bytes), key 2 an integer and key 3 a
  // descending string (tables), key 4 a plain string again.
  ASSERT_EQ(AddIndex(F, KeySpecBytes(5, 2, KfDuplicates)), StOk);
  ASSERT_EQ(AddIndex(F, KeySpecBytes(5, 2, KfDuplicates | KfExtendedType, KtInteger)), StOk);
  ASSERT_EQ(AddIndex(F, KeySpecBytes(1, 4, KfDescending)), StOk);
  ASSERT_EQ(AddIndex(F, KeySpecBytes(1, 4, 0)), StOk);
  ASSERT_EQ(F.Close(), StOk);
  if (!OnServerBackend()) {
    EXPECT_EQ(KeyKinds("IX.DAT"),
              (std::vector<std::string>{"index", "index", "table", "table", "index"}));
  }
  ASSERT_EQ(F.Open("IX.DAT"), StOk);
  ASSERT_EQ(DropIndex(F, 1), StOk);
  // "mm" is 0x6d6d, "zz" 0x7a7a: as integers in that order too.
  EXPECT_EQ(Heads(F, 1, 2), (std::vector<std::string>{"cccc", "bbbb", "aaaa"}));
  EXPECT_EQ(Heads(F, 2, 4), (std::vector<std::string>{"cccc", "bbbb", "aaaa"}));
  EXPECT_EQ(Heads(F, 3, 4), (std::vector<std::string>{"aaaa", "bbbb", "cccc"}));
  // Writes after the drop reach every key that is left, the unique ones checked.
  ASSERT_EQ(F.Insert(R("dddd", "aa")), StOk);
  EXPECT_EQ(F.Insert(R("dddd", "bb"), 0), StDuplicate);
  std::string Key(4, ' '), Got;
  ASSERT_EQ(F.Get(OpGetFirst, 3, Key, Got), StOk);  // aaaa
  ASSERT_EQ(F.Delete(), StOk);
  EXPECT_EQ(Heads(F, 1, 2), (std::vector<std::string>{"dddd", "cccc", "bbbb"}));
  EXPECT_EQ(Heads(F, 2, 4), (std::vector<std::string>{"dddd", "cccc", "bbbb"}));
  EXPECT_EQ(Heads(F, 3, 4), (std::vector<std::string>{"bbbb", "cccc", "dddd"}));
  ASSERT_EQ(F.Close(), StOk);
  if (!OnServerBackend()) {
    EXPECT_EQ(KeyKinds("IX.DAT"), (std::vector<std::string>{"index", "table", "table", "index"}));
  }
  RmFile V;
  EXPECT_EQ(V.Open("IX.DAT", OpenVerify), StOk);
}

// Committed only at Close, a new file's indexes over duplicates are built at the
// commit; keys that come and go meanwhile find every index in place.
TEST_F(RmTest, KeysChangeWhileIndexesWaitForTheCommit) {
  ASSERT_EQ(RmCreate("AC.DAT", FileSpecBytes(RecLen, 512, 2) + KeySpecBytes(1, 4, KfModifiable) +
                                   KeySpecBytes(5, 2, KfDuplicates | KfModifiable)),
            StOk);
  RmFile F;
  ASSERT_EQ(F.Open("AC.DAT"), StOk);
  ASSERT_EQ(AddIndex(F, KeySpecBytes(5, 2, KfDuplicates)), StOk);  // key 2, an index
  ASSERT_EQ(F.Close(), StOk);
  setenv("RECMGR_COMMIT", "close", 1);
  ASSERT_EQ(F.Open("AC.DAT"), StOk);
  for (int I = 0; I < 20; ++I)
    ASSERT_EQ(F.Insert(R(std::to_string(1000 + I), I % 2 ? "aa" : "bb")), StOk);
  ASSERT_EQ(AddIndex(F, KeySpecBytes(1, 4, KfDescending)), StOk);  // key 3, a table
  ASSERT_EQ(DropIndex(F, 2), StOk);
  EXPECT_EQ(DropIndex(F, 1), StNotAllowed);
  EXPECT_EQ(Scan(F, 1, 2).size(), 20u);
  EXPECT_EQ(Heads(F, 2, 4).front(), "1019");
  ASSERT_EQ(F.Close(), StOk);
  unsetenv("RECMGR_COMMIT");
  if (!OnServerBackend()) {
    EXPECT_EQ(KeyKinds("AC.DAT"), (std::vector<std::string>{"index", "index", "table"}));
  }
  RmFile V;
  ASSERT_EQ(V.Open("AC.DAT", OpenVerify), StOk);
  EXPECT_EQ(Scan(V, 1, 2).size(), 20u);
}

TEST_F(Indexes, ReadOnlyHandlesChangeNoKeys) {
  RmFile Ro;
  ASSERT_EQ(Ro.Open("IX.DAT", OpenReadOnly), StOk);
  EXPECT_EQ(AddIndex(Ro, KeySpecBytes(5, 2, KfDuplicates)), StAccessDenied);
  ASSERT_EQ(AddIndex(F, KeySpecBytes(5, 2, KfDuplicates)), StOk);
  EXPECT_EQ(DropIndex(Ro, 1), StAccessDenied);
}

}  // namespace
