// A walk along a key that has gone on for a while, missing the page cache, reads ahead
// in batches. What it hands out must be what a walk reading record by record hands out:
// the records in the key's order, across batch ends and runs of duplicates, the
// handle's place on the way, a damaged record, and what this or another process
// changes meanwhile. The files here are several times the tests' page cache.
#include <sys/wait.h>
#include <unistd.h>

#include <sqlite3.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <optional>
#include <thread>

#include "tests/recmgr/Processes.h"
#include "tests/recmgr/RmTest.h"

namespace {

constexpr int RecLen = 500;
constexpr int Count = 3000;  // several batches, the first after 256 steps

// Key 0: bytes 1-2, 37 values with duplicates; key 1: bytes 3-8, unique. Neither
// follows the order the records were inserted in (their positions).
std::string Spec() {
  return FileSpecBytes(RecLen, 512, 2) + KeySpecBytes(1, 2, KfDuplicates | KfModifiable) +
         KeySpecBytes(3, 6, KfModifiable);
}

std::string Record(int I) {
  char B[32];
  std::snprintf(B, sizeof B, "%02d%06d%08d", (I * 13) % 37, (I * 7919) % 999983, I);
  return Rec(std::string(B, 16), RecLen);
}

// A page cache of 1 MiB for the process while the test runs.
class ReadAhead : public RmTest {
 protected:
  void SetUp() override {
    if (const char* V = std::getenv("RECMGR_CACHE_MB")) Before = V;
    setenv("RECMGR_CACHE_MB", "1", 1);
  }
  void TearDown() override {
    if (Before)
      setenv("RECMGR_CACHE_MB", Before->c_str(), 1);
    else
      unsetenv("RECMGR_CACHE_MB");
  }
  std::optional<std::string> Before;
};
using ReadAheadLocal = ReadAhead;  // tests of local files alone (see ServerScope.h)

// The records inserted 0 to Count - 1, in the order of a key: by value, duplicates in
// the order they were inserted.
std::vector<std::string> InKeyOrder(int Key) {
  std::vector<std::string> Out;
  for (int I = 0; I < Count; ++I) Out.push_back(Record(I));
  std::size_t From = Key == 0 ? 0 : 2, Len = Key == 0 ? 2 : 6;
  std::stable_sort(Out.begin(), Out.end(), [&](const std::string& A, const std::string& B) {
    return A.compare(From, Len, B, From, Len) < 0;
  });
  return Out;
}

void MakeFile() {
  ASSERT_EQ(RmCreate("RA.DAT", Spec()), StOk);
  RmFile F;
  ASSERT_EQ(F.Open("RA.DAT"), StOk);
  for (int I = 0; I < Count; ++I) ASSERT_EQ(F.Insert(Record(I)), StOk);
  ASSERT_EQ(F.Close(), StOk);
}

// Deletes the record with the unique key Key1 and inserts Rec, on its own handle.
int ChangeFile(const std::string& Key1, const std::string& Rec) {
  RmFile G;
  if (G.Open("RA.DAT") != StOk) return 1;
  std::string Key = Key1, Got;
  if (G.Get(OpGetEqual, 1, Key, Got) != StOk || G.Delete() != StOk) return 2;
  if (G.Insert(Rec) != StOk) return 3;
  return G.Close() == StOk ? 0 : 4;
}

}  // namespace

TEST_F(ReadAhead, ALongWalkHandsOutTheKeysOrderBothWays) {
  MakeFile();
  RmFile F;
  ASSERT_EQ(F.Open("RA.DAT"), StOk);
  for (int Key : {0, 1}) {
    std::vector<std::string> Want = InKeyOrder(Key);
    int KeyLen = Key == 0 ? 2 : 6;
    EXPECT_EQ(Scan(F, static_cast<int16_t>(Key), KeyLen), Want) << "key " << Key;
    std::reverse(Want.begin(), Want.end());
    if (Key == 1) {  // unique: backward is the forward order reversed
      EXPECT_EQ(Scan(F, 1, KeyLen, true), Want);
    }
  }
  // Backward along duplicates: values descending, each value's records in the order
  // they were inserted, read from the last one.
  std::vector<std::string> Down = InKeyOrder(0);
  std::stable_sort(Down.begin(), Down.end(), [](const std::string& A, const std::string& B) {
    return A.substr(0, 2) > B.substr(0, 2);
  });
  for (std::size_t I = 0; I < Down.size();) {
    std::size_t J = I;
    while (J < Down.size() && Down[J].substr(0, 2) == Down[I].substr(0, 2)) ++J;
    std::reverse(Down.begin() + static_cast<long>(I), Down.begin() + static_cast<long>(J));
    I = J;
  }
  EXPECT_EQ(Scan(F, 0, 2, true), Down);

  // Turning round in the middle of a batch, and going on again.
  std::vector<std::string> Want = InKeyOrder(0);
  std::string Key(2, ' '), Got;
  ASSERT_EQ(F.Get(OpGetFirst, 0, Key, Got), StOk);
  for (int I = 1; I < 1000; ++I) ASSERT_EQ(F.Get(OpGetNext, 0, Key, Got), StOk);
  EXPECT_EQ(Got.substr(0, RecLen), Want[999]);
  for (int I : {998, 997, 996}) {
    ASSERT_EQ(F.Get(OpGetPrevious, 0, Key, Got), StOk);
    EXPECT_EQ(Got.substr(0, RecLen), Want[static_cast<std::size_t>(I)]);
  }
  ASSERT_EQ(F.Get(OpGetNext, 0, Key, Got), StOk);
  EXPECT_EQ(Got.substr(0, RecLen), Want[997]);
  EXPECT_EQ(Key, Want[997].substr(0, 2));
  EXPECT_EQ(F.Position(), static_cast<uint32_t>(std::stoi(Want[997].substr(8, 8)) + 1));
  ASSERT_EQ(F.Close(), StOk);
}

// A record deleted and one inserted ahead of the walk, by another handle of this
// process (seen at once) or by another process (seen once the commit window has
// passed): the rest of the walk shows the file as it is.
TEST_F(ReadAhead, AWalkReadingAheadSeesWhatIsChangedAheadOfIt) {
  for (bool Other : {false, true}) {
    SCOPED_TRACE(Other ? "another process" : "this process");
    std::remove("RA.DAT");
    MakeFile();
    std::vector<std::string> Want = InKeyOrder(0);
    RmFile F;
    ASSERT_EQ(F.Open("RA.DAT"), StOk);
    std::string Key(2, ' '), Got;
    ASSERT_EQ(F.Get(OpGetFirst, 0, Key, Got), StOk);
    for (int I = 1; I < 600; ++I) ASSERT_EQ(F.Get(OpGetNext, 0, Key, Got), StOk);
    ASSERT_EQ(Got.substr(0, RecLen), Want[599]);

    // Record 650 goes; a new record joins the duplicates of record 700's value.
    std::string Gone = Want[650], Added = Rec(Want[700].substr(0, 2) + "999999new", RecLen);
    Want.erase(Want.begin() + 650);
    auto Run = std::find_if(Want.begin() + 700, Want.end(), [&](const std::string& R) {
      return R.substr(0, 2) != Added.substr(0, 2);
    });
    Want.insert(Run, Added);
    if (Other) {
      ASSERT_EQ(InChild([&] { return ChangeFile(Gone.substr(2, 6), Added); }), 0);
      std::this_thread::sleep_for(std::chrono::milliseconds(150));
    } else {
      ASSERT_EQ(ChangeFile(Gone.substr(2, 6), Added), 0);
    }
    std::vector<std::string> Rest;
    while (F.Get(OpGetNext, 0, Key, Got) == StOk) Rest.push_back(Got.substr(0, RecLen));
    EXPECT_EQ(Rest, std::vector<std::string>(Want.begin() + 600, Want.end()));
    ASSERT_EQ(F.Close(), StOk);
  }
}

// Another process commits again and again while a long walk goes on: the walk is given
// up at commit windows and goes on from its last entry (reading ahead at once where
// that pays), and still hands out every record once, in the key's order, as the file
// holds it.
TEST_F(ReadAhead, AWalkGivenUpAgainAndAgainHandsOutEveryRecordOnce) {
  MakeFile();
  std::vector<std::string> Want = InKeyOrder(1);
  pid_t Writer = Fork([] {
    RmFile G;
    if (G.Open("RA.DAT") != StOk) _exit(1);
    for (int I = 0; I < 60; ++I) {
      // A byte of no key, in a record drawn from the whole file.
      std::string Key = Record((I * 1571) % Count).substr(2, 6), Got;
      if (G.Get(OpGetEqual, 1, Key, Got) != StOk) _exit(2);
      Got[RecLen - 1] = static_cast<char>('a' + I % 26);
      if (G.Update(Got.substr(0, RecLen), 1) != StOk) _exit(3);
      std::this_thread::sleep_for(std::chrono::milliseconds(15));
    }
    _exit(G.Close() == StOk ? 0 : 4);
  });
  RmFile F;
  ASSERT_EQ(F.Open("RA.DAT"), StOk);
  std::vector<std::string> Keys;
  std::string Key(6, ' '), Got;
  for (int16_t St = F.Get(OpGetFirst, 1, Key, Got); St == StOk;
       St = F.Get(OpGetNext, 1, Key, Got)) {
    Keys.push_back(Got.substr(2, 6));
    if (Keys.size() % 1000 == 0) std::this_thread::sleep_for(std::chrono::milliseconds(110));
  }
  EXPECT_EQ(ExitCode(Writer), 0);
  ASSERT_EQ(Keys.size(), Want.size());
  for (std::size_t I = 0; I < Want.size(); ++I) ASSERT_EQ(Keys[I], Want[I].substr(2, 6)) << I;
  ASSERT_EQ(F.Close(), StOk);
}

// Inside a transaction that has written, the walk reading ahead goes on past the
// commit window with what it read (nobody else can commit meanwhile), and still sees
// what this process changes on the way.
TEST_F(ReadAhead, AWalkInsideAWritingTransactionGoesOnPastTheCommitWindow) {
  MakeFile();
  std::vector<std::string> Want = InKeyOrder(0);
  RmFile F, W;
  ASSERT_EQ(F.Open("RA.DAT"), StOk);
  ASSERT_EQ(W.Open("RA.DAT"), StOk);
  std::string None, Key = Want[10].substr(2, 6), Got;
  ASSERT_EQ(W.Call(OpBeginTran, None, Key, 0, 0), StOk);
  ASSERT_EQ(W.Get(OpGetEqual, 1, Key, Got), StOk);
  std::string Changed = Got.substr(0, RecLen);
  Changed[100] = 'x';  // no key's bytes
  ASSERT_EQ(W.Update(Changed), StOk);
  Want[10] = Changed;

  std::vector<std::string> Read;
  Key.assign(2, ' ');
  ASSERT_EQ(F.Get(OpGetFirst, 0, Key, Got), StOk);
  Read.push_back(Got.substr(0, RecLen));
  auto Walk = [&](std::size_t Until) {
    while (Read.size() < Until && F.Get(OpGetNext, 0, Key, Got) == StOk)
      Read.push_back(Got.substr(0, RecLen));
  };
  Walk(600);
  std::this_thread::sleep_for(std::chrono::milliseconds(150));
  Walk(1500);
  // Record 2000 goes, by the other handle, in the same transaction.
  Key = Want[2000].substr(2, 6);
  ASSERT_EQ(W.Get(OpGetEqual, 1, Key, Got), StOk);
  ASSERT_EQ(W.Delete(), StOk);
  Want.erase(Want.begin() + 2000);
  std::this_thread::sleep_for(std::chrono::milliseconds(150));
  Key.assign(2, ' ');
  Walk(Want.size() + 1);
  EXPECT_EQ(Read, Want);
  ASSERT_EQ(W.Call(OpEndTran, None, Key, 0, 0), StOk);
  ASSERT_EQ(F.Close(), StOk);
  ASSERT_EQ(W.Close(), StOk);
}

// A record whose bytes fail their check, among those read ahead: its Get Next answers
// 2, and the next one goes on after it.
TEST_F(ReadAheadLocal, ADamagedRecordReadAheadGives2AndTheWalkGoesOn) {
  MakeFile();
  std::vector<std::string> Want = InKeyOrder(0);
  int Damaged = std::stoi(Want[700].substr(8, 8)) + 1;  // its position
  sqlite3* Db = nullptr;
  ASSERT_EQ(sqlite3_open("RA.DAT", &Db), SQLITE_OK);
  std::string Sql = "UPDATE records SET sum = sum + 1 WHERE pos = " + std::to_string(Damaged);
  ASSERT_EQ(sqlite3_exec(Db, Sql.c_str(), nullptr, nullptr, nullptr), SQLITE_OK);
  sqlite3_close(Db);

  RmFile F;
  ASSERT_EQ(F.Open("RA.DAT"), StOk);
  std::string Key(2, ' '), Got;
  std::vector<std::string> Read;
  std::vector<std::size_t> Failed;
  int16_t St = F.Get(OpGetFirst, 0, Key, Got);
  for (; St == StOk || St == StIoError; St = F.Get(OpGetNext, 0, Key, Got)) {
    if (St == StIoError)
      Failed.push_back(Read.size());
    else
      Read.push_back(Got.substr(0, RecLen));
  }
  EXPECT_EQ(St, StEndOfFile);
  EXPECT_EQ(Failed, std::vector<std::size_t>{700});
  Want.erase(Want.begin() + 700);
  EXPECT_EQ(Read, Want);
  ASSERT_EQ(F.Close(), StOk);
}
