// Commit policy, crashes and several processes on one file. Children are forked; they
// report through their exit code only.
#include <signal.h>
#include <sqlite3.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <random>
#include <thread>

#include "dos/RunError.h"
#include "tests/recmgr/Processes.h"
#include "tests/recmgr/RmTest.h"
#include "tests/support/SqliteCheck.h"
#include "tests/support/StoreSetting.h"

namespace {

constexpr int RecLen = 16;

// 16-byte records; key 0 is the 8-byte integer at the start, unique.
std::string CounterSpec() { return FileSpecBytes(RecLen, 512, 1) + KeySpecBytes(1, 8, 256, 1); }

std::string CounterRec(int64_t N) {
  std::string R(RecLen, 'r');
  for (int I = 0; I < 8; ++I) R[static_cast<std::size_t>(I)] = static_cast<char>(N >> (8 * I));
  return R;
}

// The records in position order.
std::vector<std::string> Records(const std::string& Name) {
  RmFile F;
  std::vector<std::string> Out;
  if (F.Open(Name) != 0) return Out;
  std::string R;
  for (int16_t St = F.Step(OpStepFirst, R); St == 0; St = F.Step(OpStepNext, R)) Out.push_back(R);
  F.Close();
  return Out;
}

void InsertCounters(const std::string& Name, int From, int To) {
  RmFile F;
  if (F.Open(Name) != 0) _exit(2);
  for (int I = From; I <= To; ++I)
    if (F.Insert(CounterRec(I)) != 0) _exit(3);
}

class Durability : public RmTest {
 protected:
  void SetUp() override { ASSERT_EQ(RmCreate("count.dat", CounterSpec()), StOk); }
  void TearDown() override {
    for (const char* V :
         {"RECMGR_COMMIT", "RECMGR_COMMIT_MS", "RECMGR_BUSY_MS", "RECMGR_CHECKPOINT_PAGES",
          "RECMGR_CACHE_MB"})
      unsetenv(V);
  }
};

}  // namespace

// Kills a writer inserting counters at random moments; each time the file holds the
// first ones, intact.
void KillWriterRounds(uint32_t Seed, int LongestMs) {
  std::mt19937 Rng(Seed);
  for (int Round = 0; Round < 4; ++Round) {
    pid_t Pid = Fork([] { InsertCounters("count.dat", 1, 1 << 30); });
    std::this_thread::sleep_for(std::chrono::milliseconds(60 + Rng() % LongestMs));
    kill(Pid, SIGKILL);
    Wait(Pid);

    if (!OnServerBackend() && !OnLmdbStore()) {
      EXPECT_TRUE(SqliteIntegrityOk("COUNT.DAT")) << "round " << Round;
    }
    RmFile V;
    ASSERT_EQ(V.Open("count.dat", OpenVerify), StOk) << "round " << Round;  // our own checks too
    ASSERT_EQ(V.Close(), StOk);
    std::vector<std::string> Got = Records("count.dat");
    ::testing::Test::RecordProperty("round" + std::to_string(Round) + "_records",
                                    static_cast<int>(Got.size()));
    for (std::size_t I = 0; I < Got.size(); ++I)
      ASSERT_EQ(Got[I], CounterRec(static_cast<int64_t>(I) + 1)) << "round " << Round;
    // Start the next round on an empty file. (A server ends the killed writer's session
    // a moment after its death; until then the file is in use.)
    int16_t Created = RmCreate("count.dat", CounterSpec());
    for (int Try = 0; Created == StFileInUse && OnServerBackend() && Try < 250; ++Try) {
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
      Created = RmCreate("count.dat", CounterSpec());
    }
    ASSERT_EQ(Created, StOk);
  }
}

TEST_F(Durability, KilledWriterLeavesAnIntactPrefix) { KillWriterRounds(20261222, 300); }

// What SQLite files do below the record manager: their log and its checkpoints.
using DurabilityLocal = Durability;

// The log's largest size while Records counters are inserted in short windows that
// commit as the program goes.
uintmax_t LongestLogWhileInserting(int N) {
  RmFile F;
  EXPECT_EQ(F.Open("count.dat"), StOk);
  uintmax_t Longest = 0;
  for (int I = 1; I <= N; ++I) {
    EXPECT_EQ(F.Insert(CounterRec(I)), StOk) << I;
    if (I % 50 == 0) {
      std::this_thread::sleep_for(std::chrono::milliseconds(3));
      std::error_code Ec;
      Longest = std::max(Longest, std::filesystem::file_size("COUNT.DAT-wal", Ec));
    }
  }
  EXPECT_EQ(F.Close(), StOk);
  EXPECT_FALSE(std::filesystem::exists("COUNT.DAT-wal"));  // folded in and gone
  return Longest;
}

TEST_F(DurabilityLocal, CheckpointsBesideTheWriterKeepTheLogShortAndLoseNothing) {
  setenv("RECMGR_COMMIT_MS", "1", 1);
  constexpr int N = 4000;
  setenv("RECMGR_CHECKPOINT_PAGES", "1000000", 1);
  uintmax_t Unfolded = LongestLogWhileInserting(N);
  ASSERT_EQ(RmCreate("count.dat", CounterSpec()), StOk);
  setenv("RECMGR_CHECKPOINT_PAGES", "8", 1);
  uintmax_t Folded = LongestLogWhileInserting(N);
  EXPECT_LT(Folded * 3, Unfolded);
  std::vector<std::string> Got = Records("count.dat");
  ASSERT_EQ(Got.size(), static_cast<std::size_t>(N));
  for (std::size_t I = 0; I < Got.size(); ++I) ASSERT_EQ(Got[I], CounterRec(static_cast<int64_t>(I) + 1));
  EXPECT_TRUE(SqliteIntegrityOk("COUNT.DAT"));
}

TEST_F(DurabilityLocal, KilledWhileACheckpointRunsBesideItLeavesAnIntactPrefix) {
  setenv("RECMGR_COMMIT_MS", "1", 1);
  setenv("RECMGR_CHECKPOINT_PAGES", "4", 1);
  KillWriterRounds(20270101, 200);
}

TEST_F(DurabilityLocal, ATransactionLargerThanTheCacheReadsBackWhole) {
  // The cache spills pages into the log before the commit, reads them back from there
  // and writes some of them there again.
  setenv("RECMGR_CACHE_MB", "1", 1);
  constexpr int N = 40000;
  RmFile F, Control;
  std::string Data(16, ' '), Key(8, ' ');
  ASSERT_EQ(F.Open("count.dat"), StOk);
  ASSERT_EQ(Control.Call(OpBeginTran, Data, Key, 0, 0), StOk);
  for (int I = 1; I <= N; ++I) ASSERT_EQ(F.Insert(CounterRec(I)), StOk) << I;
  std::string R;
  int Seen = 0;
  for (int16_t St = F.Step(OpStepFirst, R); St == StOk; St = F.Step(OpStepNext, R))
    ASSERT_EQ(R, CounterRec(++Seen));
  EXPECT_EQ(Seen, N);
  ASSERT_EQ(Control.Call(OpEndTran, Data, Key, 0, 0), StOk);
  ASSERT_EQ(F.Close(), StOk);
  std::vector<std::string> Got = Records("count.dat");
  ASSERT_EQ(Got.size(), static_cast<std::size_t>(N));
  for (std::size_t I = 0; I < Got.size(); ++I) ASSERT_EQ(Got[I], CounterRec(static_cast<int64_t>(I) + 1));
  EXPECT_TRUE(SqliteIntegrityOk("COUNT.DAT"));
}

TEST_F(Durability, EverythingUncommittedIsCommittedAtProgramEnd) {
  // A window far longer than the child lives: only the end can commit.
  setenv("RECMGR_COMMIT_MS", "600000", 1);
  struct Case {
    const char* Name;
    std::function<void()> End;
    std::size_t Kept;
  };
  std::vector<Case> Cases = {
      {"exit", [] { std::exit(0); }, 5},
      {"run-time error",
       [] {
         int Code = dos::RunProgram(
             [](int, char**) -> int { dos::RunError("File already exists"); }, 0, nullptr);
         std::exit(Code);
       },
       5},
      {"terminate", [] { std::terminate(); }, 5},
      {"killed", [] { _exit(0); }, 0},
  };
  for (const Case& C : Cases) {
    ASSERT_EQ(RmCreate("count.dat", CounterSpec()), StOk);
    pid_t Pid = Fork([&] {
      freopen("/dev/null", "w", stderr);
      InsertCounters("count.dat", 1, 5);  // never closed
      C.End();
    });
    Wait(Pid);
    // Ended short of being killed, it leaves the file as one file.
    EXPECT_TRUE(C.Kept == 0 || !std::filesystem::exists("COUNT.DAT-wal")) << C.Name;
    EXPECT_EQ(Records("count.dat").size(), C.Kept) << C.Name;
  }
}

TEST_F(Durability, EachCommitsBeforeTheCallReturns) {
  setenv("RECMGR_COMMIT", "each", 1);
  pid_t Pid = Fork([] {
    InsertCounters("count.dat", 1, 3);
    _exit(0);  // as if killed: nothing runs at the end
  });
  Wait(Pid);
  EXPECT_EQ(Records("count.dat").size(), 3u);
}

TEST_F(Durability, GroupCommitsAtTheFirstCallAfterTheWindow) {
  setenv("RECMGR_COMMIT_MS", "30", 1);
  pid_t Pid = Fork([] {
    RmFile F;
    if (F.Open("count.dat") != 0 || F.Insert(CounterRec(1)) != 0) _exit(2);
    std::this_thread::sleep_for(std::chrono::milliseconds(80));
    std::string S;
    F.Stat(S);                                   // commits the first insert
    if (F.Insert(CounterRec(2)) != 0) _exit(3);  // stays in the window
    _exit(0);
  });
  EXPECT_EQ(WEXITSTATUS(Wait(Pid)), 0);
  EXPECT_EQ(Records("count.dat"), std::vector<std::string>{CounterRec(1)});
}

TEST_F(Durability, CloseCommits) {
  setenv("RECMGR_COMMIT_MS", "600000", 1);
  pid_t Pid = Fork([] {
    RmFile F;
    if (F.Open("count.dat") != 0 || F.Insert(CounterRec(1)) != 0 || F.Close() != 0) _exit(2);
    _exit(0);
  });
  EXPECT_EQ(WEXITSTATUS(Wait(Pid)), 0);
  EXPECT_EQ(Records("count.dat").size(), 1u);
}

TEST_F(Durability, SecondWriterWaitsThenGets85) {
  int Ready[2], Go[2];
  ASSERT_EQ(pipe(Ready), 0);
  ASSERT_EQ(pipe(Go), 0);
  setenv("RECMGR_COMMIT_MS", "600000", 1);
  pid_t Pid = Fork([&] {
    RmFile F;
    char B = F.Open("count.dat") == 0 && F.Insert(CounterRec(1)) == 0 ? 'y' : 'n';
    (void)!write(Ready[1], &B, 1);
    (void)!read(Go[0], &B, 1);  // holds its uncommitted insert until told
    std::exit(0);               // which commits it
  });
  char B = 0;
  ASSERT_EQ(read(Ready[0], &B, 1), 1);
  ASSERT_EQ(B, 'y');

  setenv("RECMGR_BUSY_MS", "300", 1);
  RmFile F;
  ASSERT_EQ(F.Open("count.dat"), StOk);
  auto Start = std::chrono::steady_clock::now();
  EXPECT_EQ(F.Insert(CounterRec(2)), StFileInUse);
  EXPECT_GE(std::chrono::steady_clock::now() - Start, std::chrono::milliseconds(250));
  std::string Key(8, ' '), R;
  EXPECT_EQ(F.Get(OpGetFirst, 0, Key, R), StEndOfFile);  // the other's insert is not committed yet

  (void)!write(Go[1], "g", 1);
  Wait(Pid);
  EXPECT_EQ(F.Insert(CounterRec(2)), StOk);
  EXPECT_EQ(F.Get(OpGetFirst, 0, Key, R), StOk);
  EXPECT_EQ(R, CounterRec(1));
  ASSERT_EQ(F.Close(), StOk);
  for (int Fd : {Ready[0], Ready[1], Go[0], Go[1]}) close(Fd);
}

TEST_F(Durability, ExclusiveOpensConflictAcrossProcesses) {
  int Ready[2], Go[2];
  ASSERT_EQ(pipe(Ready), 0);
  ASSERT_EQ(pipe(Go), 0);
  for (int16_t ChildMode : {int16_t{-4}, int16_t{0}}) {
    pid_t Pid = Fork([&] {
      RmFile F;
      char B = F.Open("count.dat", ChildMode) == 0 ? 'y' : 'n';
      (void)!write(Ready[1], &B, 1);
      (void)!read(Go[0], &B, 1);
      _exit(0);
    });
    char B = 0;
    ASSERT_EQ(read(Ready[0], &B, 1), 1);
    ASSERT_EQ(B, 'y');
    RmFile F;
    if (ChildMode == -4) {
      EXPECT_EQ(F.Open("count.dat"), StFileInUse);
    } else {
      EXPECT_EQ(F.Open("count.dat", OpenExclusive), StFileInUse);
      // Nor can it be replaced while the other has it open.
      EXPECT_EQ(RmCreate("count.dat", CounterSpec()), StFileInUse);
    }
    (void)!write(Go[1], "g", 1);
    Wait(Pid);
    // A server ends the child's session once it sees the connection close, which may
    // take a moment on a busy machine.
    int16_t Opened = F.Open("count.dat", OpenExclusive);
    for (int Try = 0; Try < 100 && Opened == StFileInUse && OnServerBackend(); ++Try) {
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
      Opened = F.Open("count.dat", OpenExclusive);
    }
    EXPECT_EQ(Opened, StOk);
    ASSERT_EQ(F.Close(), StOk);
  }
  for (int Fd : {Ready[0], Ready[1], Go[0], Go[1]}) close(Fd);
}
