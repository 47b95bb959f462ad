// Several processes on one record file: a commit window that holds while a program
// rests, record locks across processes (also after kill -9), writers that wait in turn,
// and exclusive and read-only opens. Children are forked and report through their exit
// code.
#include <signal.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <random>
#include <thread>

#include "tests/recmgr/Counters.h"
#include "tests/recmgr/Processes.h"

namespace {

using Clock = std::chrono::steady_clock;

int64_t MsSince(Clock::time_point Start) {
  return std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - Start).count();
}

void Rest(int Ms) { std::this_thread::sleep_for(std::chrono::milliseconds(Ms)); }

// The threads of this process.
std::size_t Threads() {
  auto It = std::filesystem::directory_iterator("/proc/self/task");
  return static_cast<std::size_t>(std::distance(begin(It), end(It)));
}

constexpr const char* Name = "share.dat";
constexpr int Counters = 3;

class Sharing : public RmTest {
 protected:
  void SetUp() override { ASSERT_EQ(MakeCounters(Name, Counters), StOk); }
  void TearDown() override {
    for (const char* V : {"RECMGR_COMMIT", "RECMGR_COMMIT_MS", "RECMGR_BUSY_MS"}) unsetenv(V);
  }
  RmFile F;
  std::string R;
};

// A child that opens the file, runs Take (its status 0 or the child ends with 2),
// tells Ready, and then rests without a call until it is killed.
pid_t Holder(Signal& Ready, const std::function<int16_t(RmFile&)>& Take) {
  return Fork([&] {
    RmFile H;
    if (H.Open(Name) != StOk || Take(H) != StOk) _exit(2);
    Ready.Send();
    for (;;) pause();
  });
}

// Read with a lock, add one, update: Times times on counters chosen at random. A
// no-wait lock that is refused (84) is counted and tried again.
int Increments(int Times, int16_t Bias, unsigned Seed, int64_t& Refused) {
  RmFile H;
  if (H.Open(Name) != StOk) return 2;
  std::mt19937 Rng(Seed);
  for (int I = 0; I < Times; ++I) {
    int64_t Id = 1 + static_cast<int64_t>(Rng() % Counters);
    std::string Got;
    int16_t St = StOk;
    while ((St = GetCounter(H, Id, Got, Bias)) == StRecordInUse) {
      ++Refused;
      std::this_thread::yield();
    }
    if (St != StOk) return 3;
    if (H.Update(Counter(Id, CountOf(Got) + 1)) != StOk) return 4;
    // A multiple lock stays until it is given back.
    if (Bias >= BiasMultipleWait && Unlock(H, UnlockAllOfFile) != StOk) return 6;
  }
  return H.Close() == StOk ? 0 : 5;
}

int64_t Total(RmFile& File) {
  int64_t Sum = 0;
  std::string Got;
  for (int Id = 1; Id <= Counters; ++Id)
    Sum += GetCounter(File, Id, Got) == StOk ? CountOf(Got) : -1000000;
  return Sum;
}

}  // namespace

TEST_F(Sharing, RestingWriterCommitsWithinItsWindowAndBlocksNoOne) {
  Signal Ready;
  pid_t Writer = Holder(Ready, [](RmFile& H) { return H.Insert(Counter(10, 1)); });
  ASSERT_EQ(Ready.Receive(), 'y');
  ASSERT_EQ(F.Open(Name), StOk);
  auto Start = Clock::now();
  EXPECT_EQ(F.Insert(Counter(11, 1)), StOk);
  EXPECT_EQ(GetCounter(F, 10, R), StOk);
  // The window (100 ms) and a margin; without its timer the writer would hold the
  // file until its next call, and this insert would wait RECMGR_BUSY_MS for an 85.
  EXPECT_LT(MsSince(Start), 1000);
  kill(Writer, SIGKILL);
  Wait(Writer);
  EXPECT_EQ(GetCounter(F, 10, R), StOk);  // committed long before the kill
}

TEST_F(Sharing, LockedIncrementsLoseNothing) {
  struct Case {
    int Processes;
    int16_t Bias;
    const char* Commit;
  };
  const Case Cases[] = {
      {2, BiasSingleWait, "group"}, {4, BiasSingleWait, "group"},    {3, BiasSingleNoWait, "group"},
      {4, BiasSingleWait, "each"},  {4, BiasMultipleNoWait, "each"},
  };
  constexpr int Times = 40;
  setenv("RECMGR_COMMIT_MS", "20", 1);
  for (const Case& C : Cases) {
    std::string Label = std::to_string(C.Processes) + " processes, bias " + std::to_string(C.Bias) +
                        ", commit " + C.Commit;
    ASSERT_EQ(MakeCounters(Name, Counters), StOk);
    setenv("RECMGR_COMMIT", C.Commit, 1);
    Signal Counts;
    std::vector<pid_t> Pids;
    for (int P = 0; P < C.Processes; ++P)
      Pids.push_back(Fork([&, P] {
        int64_t Refused = 0;
        int Code = Increments(Times, C.Bias, 1234u + static_cast<unsigned>(P), Refused);
        (void)!write(Counts.Fd[1], &Refused, sizeof Refused);
        _exit(Code);
      }));
    int64_t Refused = 0;
    for (pid_t Pid : Pids) {
      EXPECT_EQ(ExitCode(Pid), 0) << Label;
      int64_t N = 0;
      if (read(Counts.Fd[0], &N, sizeof N) == sizeof N) Refused += N;
    }
    RecordProperty(
        std::to_string(C.Processes) + "_" + std::to_string(C.Bias) + "_" + C.Commit + "_refused",
        static_cast<int>(Refused));
    ASSERT_EQ(F.Open(Name), StOk);
    EXPECT_EQ(Total(F), int64_t{C.Processes} * Times) << Label;
    ASSERT_EQ(F.Close(), StOk);
  }
}

TEST_F(Sharing, LockedRecordIsReadableAndAKilledHolderLeavesNoLock) {
  Signal Ready;
  pid_t Pid = Holder(Ready, [](RmFile& H) {
    std::string Got;
    int16_t St = GetCounter(H, 1, Got, BiasMultipleNoWait);
    return St != StOk ? St : GetCounter(H, 2, Got, BiasSingleWait);
  });
  ASSERT_EQ(Ready.Receive(), 'y');
  ASSERT_EQ(F.Open(Name), StOk);
  for (int64_t Id : {1, 2}) {
    ASSERT_EQ(GetCounter(F, Id, R), StOk) << Id;  // no lock asked: no waiting
    EXPECT_EQ(GetCounter(F, Id, R, BiasSingleNoWait), StRecordInUse) << Id;
    EXPECT_EQ(GetCounter(F, Id, R, BiasMultipleNoWait), StRecordInUse) << Id;
    EXPECT_EQ(F.Update(Counter(Id, 9)), StRecordInUse) << Id;
    EXPECT_EQ(F.Delete(), StRecordInUse) << Id;
  }
  kill(Pid, SIGKILL);
  Wait(Pid);
  auto Start = Clock::now();
  EXPECT_EQ(GetCounter(F, 1, R, BiasMultipleNoWait), StOk);
  EXPECT_EQ(GetCounter(F, 2, R, BiasMultipleWait), StOk);
  EXPECT_LT(MsSince(Start), 1000);
  ASSERT_EQ(F.Update(Counter(2, 9)), StOk);
}

TEST_F(Sharing, LockWaitEndsWhenTheHolderCommitsAndReadsWhatItWrote) {
  Signal Locked, Go;
  pid_t Writer = Fork([&] {
    RmFile H;
    std::string Got;
    if (H.Open(Name) != StOk || GetCounter(H, 1, Got, BiasSingleWait) != StOk) _exit(2);
    Locked.Send();
    if (Go.Receive() != 'g') _exit(3);
    Rest(200);
    if (H.Update(Counter(1, 42)) != StOk) _exit(4);
    for (;;) pause();  // rests: its commit timer commits the update
  });
  ASSERT_EQ(Locked.Receive(), 'y');
  ASSERT_EQ(F.Open(Name), StOk);
  Go.Send('g');
  auto Start = Clock::now();
  ASSERT_EQ(GetCounter(F, 1, R, BiasSingleWait), StOk);
  EXPECT_EQ(CountOf(R), 42);
  EXPECT_GE(MsSince(Start), 150);
  EXPECT_LT(MsSince(Start), 2000);  // far from RECMGR_BUSY_MS (3000)
  ASSERT_EQ(F.Update(Counter(1, 43)), StOk);
  kill(Writer, SIGKILL);
  Wait(Writer);
}

TEST_F(Sharing, LockWaitGivesUpWith85AfterBusyMs) {
  Signal Ready;
  pid_t Pid = Holder(Ready, [](RmFile& H) {
    std::string Got;
    return GetCounter(H, 2, Got, BiasSingleNoWait);
  });
  ASSERT_EQ(Ready.Receive(), 'y');
  setenv("RECMGR_BUSY_MS", "300", 1);
  ASSERT_EQ(F.Open(Name), StOk);
  ASSERT_EQ(GetCounter(F, 1, R), StOk);
  auto Start = Clock::now();
  std::string Key(8, ' ');
  EXPECT_EQ(F.Get(OpGetNext + BiasSingleWait, 0, Key, R, CounterLen), StFileInUse);
  EXPECT_GE(MsSince(Start), 250);
  // The handle stayed on counter 1.
  ASSERT_EQ(F.Get(OpGetNext, 0, Key, R, CounterLen), StOk);
  EXPECT_EQ(Int64At(R, 0), 2);
  kill(Pid, SIGKILL);
  Wait(Pid);
}

TEST_F(Sharing, AGivenUpWaitKeepsNothingOpenOnceTheFileIsClosed) {
  Signal Ready, Go;
  pid_t Pid = Fork([&] {
    RmFile H;
    std::string Got;
    if (H.Open(Name) != StOk || GetCounter(H, 1, Got, BiasSingleNoWait) != StOk) _exit(2);
    Ready.Send();
    if (Go.Receive() != 'g') _exit(3);
    _exit(H.Close() == StOk ? 0 : 4);
  });
  ASSERT_EQ(Ready.Receive(), 'y');
  setenv("RECMGR_BUSY_MS", "200", 1);
  ASSERT_EQ(F.Open(Name), StOk);
  std::size_t Before = Threads();
  EXPECT_EQ(GetCounter(F, 1, R, BiasSingleWait), StFileInUse);
  ASSERT_EQ(F.Close(), StOk);
  // The wait given up (its helper thread, which holds the file's descriptor while it
  // waits) ends with the file's close, although the holder still holds the record.
  auto Start = Clock::now();
  while (Threads() > Before && MsSince(Start) < 2000) Rest(10);
  EXPECT_EQ(Threads(), Before);
  Go.Send('g');
  EXPECT_EQ(ExitCode(Pid), 0);
}

TEST_F(Sharing, WaitingWriterGetsTheFileWhenTheHolderCommits) {
  setenv("RECMGR_COMMIT_MS", "600000", 1);  // only its Close commits the holder's insert
  Signal Ready;
  pid_t Pid = Fork([&] {
    RmFile H;
    if (H.Open(Name) != StOk || H.Insert(Counter(20, 0)) != StOk) _exit(2);
    Ready.Send();
    Rest(300);
    if (H.Close() != StOk) _exit(3);
    for (;;) pause();
  });
  ASSERT_EQ(Ready.Receive(), 'y');
  setenv("RECMGR_BUSY_MS", "5000", 1);
  ASSERT_EQ(F.Open(Name), StOk);
  auto Start = Clock::now();
  EXPECT_EQ(F.Insert(Counter(21, 0)), StOk);
  EXPECT_GE(MsSince(Start), 150);
  EXPECT_LT(MsSince(Start), 3000);
  EXPECT_EQ(GetCounter(F, 20, R), StOk);
  kill(Pid, SIGKILL);
  Wait(Pid);
}

TEST_F(Sharing, AKilledWriterLeavesNeitherItsWriteNorTheFileBehind) {
  setenv("RECMGR_COMMIT_MS", "600000", 1);  // the insert stays uncommitted until the kill
  Signal Ready;
  pid_t Pid = Holder(Ready, [](RmFile& H) {
    std::string Got;
    int16_t St = H.Insert(Counter(40, 0));
    return St != StOk ? St : GetCounter(H, 1, Got, BiasMultipleWait);
  });
  ASSERT_EQ(Ready.Receive(), 'y');
  ASSERT_EQ(F.Open(Name), StOk);
  EXPECT_EQ(GetCounter(F, 1, R, BiasSingleNoWait), StRecordInUse);
  kill(Pid, SIGKILL);
  Wait(Pid);
  auto Start = Clock::now();
  EXPECT_EQ(F.Insert(Counter(41, 0)), StOk);
  EXPECT_EQ(GetCounter(F, 1, R, BiasSingleNoWait), StOk);
  EXPECT_LT(MsSince(Start), 1000);  // nothing waited for the dead writer
  EXPECT_EQ(GetCounter(F, 40, R), StKeyNotFound);
  ASSERT_EQ(F.Close(), StOk);
  ASSERT_EQ(F.Open(Name, OpenExclusive), StOk);  // no open is left behind either
}

TEST_F(Sharing, WriterThatWritesWithoutPauseCannotOvertakeOneThatWaits) {
  setenv("RECMGR_COMMIT", "each", 1);
  Signal Ready;
  pid_t Pid = Fork([&] {
    RmFile H;
    if (H.Open(Name) != StOk) _exit(2);
    Ready.Send();
    for (int64_t I = 100;; ++I)
      if (H.Insert(Counter(I, 0)) != StOk) _exit(3);
  });
  ASSERT_EQ(Ready.Receive(), 'y');
  Rest(50);
  setenv("RECMGR_BUSY_MS", "2000", 1);
  ASSERT_EQ(F.Open(Name), StOk);
  for (int I = 0; I < 20; ++I) EXPECT_EQ(F.Insert(Counter(50 + I, 0)), StOk) << I;
  kill(Pid, SIGKILL);
  Wait(Pid);
}

TEST_F(Sharing, ChildOfALockHolderKeepsNoLockAliveAndRestartsItsOwnTimer) {
  Signal Ready;
  pid_t Grandchild = 0;
  int GrandchildPipe[2];
  ASSERT_EQ(pipe(GrandchildPipe), 0);
  pid_t Pid = Holder(Ready, [&](RmFile& H) {
    std::string Got;
    int16_t St = GetCounter(H, 1, Got, BiasMultipleNoWait);
    // The grandchild says its pid itself: by then its fork has returned in it, and what
    // a child lets go of at its fork is gone.
    if (fork() == 0) {
      pid_t G = getpid();
      (void)!write(GrandchildPipe[1], &G, sizeof G);
      for (;;) pause();
    }
    return St;
  });
  ASSERT_EQ(read(GrandchildPipe[0], &Grandchild, sizeof Grandchild),
            static_cast<ssize_t>(sizeof Grandchild));
  ASSERT_EQ(Ready.Receive(), 'y');
  ASSERT_EQ(F.Open(Name), StOk);
  EXPECT_EQ(GetCounter(F, 1, R, BiasSingleNoWait), StRecordInUse);
  kill(Pid, SIGKILL);
  Wait(Pid);
  EXPECT_EQ(GetCounter(F, 1, R, BiasSingleNoWait), StOk);  // the grandchild still lives
  kill(Grandchild, SIGKILL);
  close(GrandchildPipe[0]);
  close(GrandchildPipe[1]);

  // A child forked while this process has a window open writes and rests; its own
  // timer commits what it wrote before it ends without any exit handler. (It writes
  // another file: the storage engine cannot share a file between a parent and a
  // child forked while the parent had it open.)
  ASSERT_EQ(F.Insert(Counter(30, 0)), StOk);
  ASSERT_EQ(MakeCounters("other.dat", 1), StOk);
  pid_t Child = Fork([] {
    RmFile H;
    if (H.Open("other.dat") != StOk || H.Insert(Counter(31, 0)) != StOk) _exit(2);
    Rest(500);
    _exit(0);
  });
  EXPECT_EQ(ExitCode(Child), 0);
  RmFile Other;
  ASSERT_EQ(Other.Open("other.dat"), StOk);
  EXPECT_EQ(GetCounter(Other, 31, R), StOk);
}

TEST_F(Sharing, ExclusiveOpenKeepsReadOnlyOpensOutAndReadOnlyOpensMayLock) {
  Signal Ready, Go;
  pid_t Pid = Fork([&] {
    RmFile H;
    if (H.Open(Name, OpenExclusive) != StOk) _exit(2);
    Ready.Send();
    Go.Receive();
    _exit(H.Close() == StOk ? 0 : 3);
  });
  ASSERT_EQ(Ready.Receive(), 'y');
  EXPECT_EQ(F.Open(Name, OpenReadOnly), StFileInUse);
  EXPECT_EQ(F.Open(Name), StFileInUse);
  Go.Send();
  EXPECT_EQ(ExitCode(Pid), 0);

  // A read-only open may lock: a writer cannot take the record then.
  Signal Locked;
  pid_t Other = Fork([&] {
    RmFile H;
    std::string Got;
    if (Locked.Receive() != 'y' || H.Open(Name) != StOk) _exit(2);
    if (GetCounter(H, 1, Got, BiasSingleNoWait) != StRecordInUse) _exit(3);
    _exit(GetCounter(H, 2, Got, BiasSingleNoWait) == StOk ? 0 : 4);
  });
  ASSERT_EQ(F.Open(Name, OpenReadOnly), StOk);
  ASSERT_EQ(GetCounter(F, 1, R, BiasSingleNoWait), StOk);
  EXPECT_EQ(F.Update(Counter(1, 5)), StAccessDenied);
  Locked.Send();
  EXPECT_EQ(ExitCode(Other), 0);
}

TEST_F(Sharing, DuplicateKeysAreToldExactlyAfterOtherProgramsChanges) {
  // Enough inserts below the highest value that the server's values of the key are
  // known to this program, which must still answer 5 exactly as the file stands.
  ASSERT_EQ(F.Open(Name), StOk);
  for (int64_t Id = 160; Id >= 100; --Id) ASSERT_EQ(F.Insert(Counter(Id, 0)), StOk) << Id;
  EXPECT_EQ(F.Insert(Counter(120, 1)), StDuplicate);
  EXPECT_EQ(F.Insert(Counter(2, 1)), StDuplicate);
  Rest(300);  // past the commit window

  // Another program deletes one value and adds another.
  pid_t Other = Fork([] {
    RmFile H;
    std::string Got;
    if (H.Open(Name) != StOk || GetCounter(H, 130, Got) != StOk || H.Delete() != StOk ||
        H.Insert(Counter(170, 0)) != StOk || H.Close() != StOk)
      _exit(2);
  });
  ASSERT_EQ(ExitCode(Other), 0);
  EXPECT_EQ(F.Insert(Counter(130, 1)), StOk);
  EXPECT_EQ(F.Insert(Counter(170, 1)), StDuplicate);
  EXPECT_EQ(F.Insert(Counter(140, 1)), StDuplicate);
  for (int64_t Id = 99; Id >= 60; --Id) ASSERT_EQ(F.Insert(Counter(Id, 0)), StOk) << Id;
  Rest(300);
  // A deletion alone (no new position, no new value) is seen as well.
  Other = Fork([] {
    RmFile H;
    std::string Got;
    if (H.Open(Name) != StOk || GetCounter(H, 140, Got) != StOk || H.Delete() != StOk ||
        H.Close() != StOk)
      _exit(2);
  });
  ASSERT_EQ(ExitCode(Other), 0);
  EXPECT_EQ(F.Insert(Counter(140, 1)), StOk);

  // An aborted transaction's insert is not there; a value deleted and inserted again
  // within one commit window is there once.
  std::string Pos(PosBlockLen, ' '), Key(64, ' ');
  uint8_t Data[8] = {};
  int16_t Len = 0, Status = -1;
  RecMgrCall(OpBeginTran, Status, Pos, Data, sizeof Data, Len, Key, 0);
  ASSERT_EQ(Status, StOk);
  ASSERT_EQ(F.Insert(Counter(180, 0)), StOk);
  RecMgrCall(OpAbortTran, Status, Pos, Data, sizeof Data, Len, Key, 0);
  ASSERT_EQ(Status, StOk);
  EXPECT_EQ(F.Insert(Counter(180, 2)), StOk);
  ASSERT_EQ(GetCounter(F, 150, R), StOk);
  ASSERT_EQ(F.Delete(), StOk);
  EXPECT_EQ(F.Insert(Counter(150, 3)), StOk);
  EXPECT_EQ(F.Insert(Counter(150, 4)), StDuplicate);
  ASSERT_EQ(F.Close(), StOk);

  ASSERT_EQ(F.Open(Name), StOk);
  std::vector<std::string> All = Scan(F, 0, 8);
  ASSERT_EQ(All.size(), 3u + 40 + 61 + 1 + 1);  // 1..3, 60..160, 170, 180
  EXPECT_EQ(All.back(), Counter(180, 2));
  ASSERT_EQ(GetCounter(F, 150, R), StOk);
  EXPECT_EQ(R, Counter(150, 3));
  ASSERT_EQ(GetCounter(F, 130, R), StOk);
  EXPECT_EQ(R, Counter(130, 1));
  ASSERT_EQ(GetCounter(F, 140, R), StOk);
  EXPECT_EQ(R, Counter(140, 1));
  ASSERT_EQ(F.Close(), StOk);
}
