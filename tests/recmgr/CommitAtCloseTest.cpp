// The commit policy close on a file filled from empty: the transaction lasts until the
// close, and the keys get their indexes built once, before the commit.
// Whatever the backend does meanwhile, every read sees every entry, and other programs
// see the file only as committed.
#include <sqlite3.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <thread>

#include "tests/recmgr/RmTest.h"
#include "tests/support/Exec.h"

namespace {

constexpr int HistLen = 245;

struct KeyPlace {
  int Pos, Len;  // 0-based offset and length in the record
};
constexpr KeyPlace HistKeys[] = {{0, 12}, {16, 30}, {46, 30}, {0, 16}};

// Record I: key 3 (bytes 0..15) unique unless Repeat names an earlier record; keys 1
// and 2 repeat every few records and lie in another order than key 0.
std::string HistRecord(int I, int Repeat = -1) {
  int Id = Repeat >= 0 ? Repeat : I;
  std::string R(HistLen, '\0');
  char Buf[64];
  std::snprintf(Buf, sizeof Buf, "K%011d    ", Id);
  R.replace(0, 16, Buf, 16);
  std::snprintf(Buf, sizeof Buf, "one %05d", (I * 7919) % 13);
  R.replace(16, 9, Buf, 9);
  std::snprintf(Buf, sizeof Buf, "two %05d", (I * 104729) % 101);
  R.replace(46, 9, Buf, 9);
  R[200] = static_cast<char>(I);
  return R;
}

// The records in the order a key must give them: by value, duplicates as inserted.
std::vector<std::string> Along(std::vector<std::string> Recs, KeyPlace K) {
  std::stable_sort(Recs.begin(), Recs.end(), [K](const std::string& A, const std::string& B) {
    return A.compare(static_cast<std::size_t>(K.Pos), static_cast<std::size_t>(K.Len), B,
                     static_cast<std::size_t>(K.Pos), static_cast<std::size_t>(K.Len)) < 0;
  });
  return Recs;
}

// What a raw connection sees of the file: its records and its key indexes.
struct Seen {
  long Records = -1, Indexes = -1;
  std::string Check;
};
Seen FromOutside(const std::string& Path) {
  Seen S;
  sqlite3* Db = nullptr;
  if (sqlite3_open_v2(Path.c_str(), &Db, SQLITE_OPEN_READONLY, nullptr) == SQLITE_OK) {
    auto One = [Db](const char* Sql) {
      sqlite3_stmt* Q = nullptr;
      std::string Out;
      if (sqlite3_prepare_v2(Db, Sql, -1, &Q, nullptr) == SQLITE_OK &&
          sqlite3_step(Q) == SQLITE_ROW)
        Out = reinterpret_cast<const char*>(sqlite3_column_text(Q, 0));
      sqlite3_finalize(Q);
      return Out;
    };
    S.Records = std::atol(One("SELECT count(*) FROM records").c_str());
    S.Indexes = std::atol(
        One("SELECT count(*) FROM sqlite_schema WHERE type = 'index' AND name GLOB 'key[0-9]*'")
            .c_str());
    S.Check = One("PRAGMA integrity_check");
  }
  sqlite3_close(Db);
  return S;
}

class CommitAtClose : public RmTest {
 protected:
  void SetUp() override {
    setenv("RECMGR_COMMIT", "close", 1);
    setenv("RECMGR_COMMIT_MS", "20", 1);  // a window that close never waits for
    ASSERT_EQ(RmCreate("HIST.DAT", HistorySpec()), StOk);
  }
  void TearDown() override {
    unsetenv("RECMGR_COMMIT");
    unsetenv("RECMGR_COMMIT_MS");
  }
};
using CommitAtCloseLocal = CommitAtClose;  // tests of local files alone (see ServerScope.h)

TEST_F(CommitAtCloseLocal, EveryKeyHoldsEveryRecordBeforeAndAfterTheClose) {
  // What another program sees is read from the file by SQLite.
  RmFile F;
  ASSERT_EQ(F.Open("HIST.DAT"), StOk);
  std::vector<std::string> Stored;
  for (int I = 0; I < 300; ++I) {
    std::string R = HistRecord(I);
    ASSERT_EQ(F.Insert(R), StOk) << I;
    Stored.push_back(R);
    if (I % 50 == 49) {
      // A repeated unique key is refused and leaves nothing behind.
      EXPECT_EQ(F.Insert(HistRecord(I + 1000, I - 3)), StDuplicate) << I;
    }
  }
  // Nothing is committed yet, also long after the window (no timer commits it):
  // another program sees the empty file with its indexes.
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  Seen Outside = FromOutside(Dir / "HIST.DAT");
  EXPECT_EQ(Outside.Records, 0);
  EXPECT_EQ(Outside.Indexes, 4);

  // Within the transaction the counts (made from the indexes) answer, every key reads
  // every record in its order, and the file takes more records after such a read.
  std::string Stat;
  EXPECT_EQ(F.Stat(Stat), StOk);
  for (int K = 0; K < 4; ++K)
    EXPECT_EQ(Scan(F, static_cast<int16_t>(K), HistKeys[K].Len), Along(Stored, HistKeys[K])) << K;
  for (int I = 300; I < 340; ++I) {
    std::string R = HistRecord(I);
    ASSERT_EQ(F.Insert(R), StOk) << I;
    Stored.push_back(R);
  }
  EXPECT_EQ(Scan(F, 1, 30), Along(Stored, HistKeys[1]));
  ASSERT_EQ(F.Close(), StOk);

  Outside = FromOutside(Dir / "HIST.DAT");
  EXPECT_EQ(Outside.Records, static_cast<long>(Stored.size()));
  EXPECT_EQ(Outside.Indexes, 4);
  EXPECT_EQ(Outside.Check, "ok");
  RmFile G;
  ASSERT_EQ(G.Open("HIST.DAT"), StOk);
  for (int K = 0; K < 4; ++K)
    EXPECT_EQ(Scan(G, static_cast<int16_t>(K), HistKeys[K].Len), Along(Stored, HistKeys[K])) << K;
  G.Close();
}

// While the unique key's index waits for the commit too, a value is refused exactly
// when a stored record holds it: the last one stored, an earlier one (out of order), or
// after a delete or an update changed which values are stored. Each case fills the file
// with the key values 10, 20, .., 50 first.
TEST_F(CommitAtClose, AUniqueKeyRefusesWhatIsStoredWhileItsIndexWaits) {
  enum Kind { Put, DropLast, ChangeLast };
  struct Step {
    Kind Do;
    int Id;  // the key 3 value put or given
    int16_t Want;
  };
  struct Case {
    const char* Name;
    std::vector<Step> Steps;
  };
  const std::vector<Case> Cases = {
      {"the last value", {{Put, 50, StDuplicate}, {Put, 60, StOk}, {Put, 60, StDuplicate}}},
      {"an earlier value",
       {{Put, 20, StDuplicate}, {Put, 15, StOk}, {Put, 15, StDuplicate}, {Put, 70, StOk}}},
      {"a deleted value", {{DropLast, 0, StOk}, {Put, 50, StOk}, {Put, 50, StDuplicate}}},
      {"an updated value",
       {{ChangeLast, 20, StDuplicate},
        {ChangeLast, 55, StOk},
        {Put, 55, StDuplicate},
        {Put, 50, StOk}}},
  };
  int Serial = 0;
  for (const Case& C : Cases) {
    SCOPED_TRACE(C.Name);
    ASSERT_EQ(RmCreate("HIST.DAT", HistorySpec()), StOk);
    RmFile F;
    ASSERT_EQ(F.Open("HIST.DAT"), StOk);
    std::vector<std::string> Stored;
    for (int Id = 10; Id <= 50; Id += 10) {
      Stored.push_back(HistRecord(++Serial, Id));
      ASSERT_EQ(F.Insert(Stored.back()), StOk);
    }
    for (const Step& S : C.Steps) {
      std::string R = HistRecord(++Serial, S.Id);
      if (S.Do == Put) {
        ASSERT_EQ(F.Insert(R), S.Want) << S.Id;
        if (S.Want == StOk) Stored.push_back(R);
        continue;
      }
      // The last record in position order, reached without a key.
      std::string Last;
      ASSERT_EQ(F.Step(OpStepLast, Last), StOk);
      auto At = std::find(Stored.begin(), Stored.end(), Last);
      ASSERT_NE(At, Stored.end());
      if (S.Do == DropLast) {
        ASSERT_EQ(F.Delete(), S.Want);
        if (S.Want == StOk) Stored.erase(At);
      } else {
        ASSERT_EQ(F.Update(R), S.Want) << S.Id;
        if (S.Want == StOk) *At = R;
      }
    }
    ASSERT_EQ(F.Close(), StOk);
    RmFile V;
    ASSERT_EQ(V.Open("HIST.DAT", OpenVerify), StOk);
    for (int K = 0; K < 4; ++K)
      EXPECT_EQ(Scan(V, static_cast<int16_t>(K), HistKeys[K].Len), Along(Stored, HistKeys[K]))
          << K;
    V.Close();
  }
}

TEST_F(CommitAtCloseLocal, AFillThatNeverCommitsLeavesTheFileAsItWas) {
  // A program that ends as if killed: nothing commits. (A program of its own, not a
  // fork: this process has the record manager's threads.)
  std::string Records;
  for (int I = 0; I < 100; ++I) Records += HistRecord(I);
  ProgramResult Run = RunProgram(LOG_WRITER_PATH, {"HIST.DAT", std::to_string(HistLen)}, Records);
  ASSERT_EQ(Run.Code, 0) << Run.Err;
  Seen Outside = FromOutside(Dir / "HIST.DAT");
  EXPECT_EQ(Outside.Records, 0);
  EXPECT_EQ(Outside.Indexes, 4);
  EXPECT_EQ(Outside.Check, "ok");

  // The next fill starts from the same empty file and ends whole.
  RmFile F;
  ASSERT_EQ(F.Open("HIST.DAT"), StOk);
  std::vector<std::string> Stored;
  for (int I = 0; I < 50; ++I) {
    Stored.push_back(HistRecord(I));
    ASSERT_EQ(F.Insert(Stored.back()), StOk);
  }
  ASSERT_EQ(F.Close(), StOk);
  RmFile G;
  ASSERT_EQ(G.Open("HIST.DAT"), StOk);
  EXPECT_EQ(Scan(G, 2, 30), Along(Stored, HistKeys[2]));
  G.Close();
}

}  // namespace
