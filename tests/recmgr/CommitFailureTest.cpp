// A commit of the window that fails (here: a write past the process's file-size limit)
// belongs to the file whose window it was: every later write of that file answers it
// until the file is closed, and so does its Close once; reads go on, and calls on
// other files answer as if nothing happened.
#include <sys/resource.h>

#include <chrono>
#include <thread>

#include "tests/recmgr/Counters.h"
#include "tests/recmgr/Processes.h"

namespace {

bool IsWriteFailure(int16_t St) { return St == StDiskFull || St == StIoError; }

// Limits what this process may write to Bytes per file (the soft limit only).
bool LimitFileSize(rlim_t Bytes) {
  rlimit Lim{};
  if (getrlimit(RLIMIT_FSIZE, &Lim) != 0) return false;
  Lim.rlim_cur = Bytes;
  return setrlimit(RLIMIT_FSIZE, &Lim) == 0;
}

// Reads every counter of F for Ms milliseconds; false when any read answers other than
// 0 or 9 (the end, then it starts again).
bool ReadFor(RmFile& F, int Ms) {
  auto End = std::chrono::steady_clock::now() + std::chrono::milliseconds(Ms);
  std::string Key(8, '\0'), R;
  int16_t Op = OpGetFirst;
  while (std::chrono::steady_clock::now() < End) {
    int16_t St = F.Get(Op, 0, Key, R, CounterLen);
    if (St != StOk && St != StEndOfFile) return false;
    Op = St == StOk ? OpGetNext : OpGetFirst;
  }
  return true;
}

class CommitFailure : public RmTest {};
using CommitFailureLocal = CommitFailure;  // tests of local files alone (see ServerScope.h)

}  // namespace

TEST_F(CommitFailureLocal, FailsItsFileForEveryWriteUntilCloseAndNoOtherFile) {
  ASSERT_EQ(MakeCounters("read.dat", 20), StOk);
  ASSERT_EQ(RmCreate("new.dat", CounterSpec()), StOk);
  setenv("RECMGR_COMMIT_MS", "30", 1);
  // Child: the settings and the limit stay its own.
  int Code = ExitCode(Fork([] {
    RmFile Read, New, Other;
    std::string R;
    if (Read.Open("read.dat") != StOk || New.Open("new.dat") != StOk) _exit(2);
    if (Other.Open("new.dat") != StOk) _exit(2);
    // The window's commit is due while the program reads the other file (found due by
    // a read, or by the timer between two reads).
    if (New.Insert(Counter(1, 1)) != StOk || !LimitFileSize(1)) _exit(3);
    if (!ReadFor(Read, 200)) _exit(4);
    // Reads of the failed file go on and show what is kept; every write of any handle
    // on it answers the failure, also once the disk would take it again.
    if (GetCounter(New, 1, R) != StKeyNotFound) _exit(5);
    int16_t Failure = New.Insert(Counter(5, 5));
    if (!IsWriteFailure(Failure)) _exit(6);
    if (!LimitFileSize(RLIM_INFINITY)) _exit(7);
    for (RmFile* F : {&New, &Other}) {
      if (F->Insert(Counter(6, 6)) != Failure) _exit(8);
      if (GetCounter(*F, 1, R) != StKeyNotFound || F->Delete() != Failure) _exit(9);
    }
    if (!ReadFor(Read, 50) || Read.Insert(Counter(99, 0)) != StOk) _exit(10);
    if (Read.Close() != StOk || Read.Open("read.dat") != StOk) _exit(10);
    // Told already: Close closes. Once every handle is closed the file writes again.
    if (New.Close() != StOk || Other.Insert(Counter(6, 6)) != Failure) _exit(11);
    if (Other.Close() != StOk || New.Open("new.dat") != StOk) _exit(12);
    if (New.Insert(Counter(7, 7)) != StOk || New.Close() != StOk) _exit(13);

    // A window that fails while the program makes no call at all: Close answers it,
    // and closes at the second try.
    if (New.Open("new.dat") != StOk || New.Insert(Counter(2, 2)) != StOk) _exit(14);
    if (GetCounter(New, 2, R) != StOk || !LimitFileSize(1)) _exit(15);
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    if (!IsWriteFailure(New.Close())) _exit(16);
    if (!LimitFileSize(RLIM_INFINITY)) _exit(17);
    if (New.Close() != StOk) _exit(18);

    // Begin commits what the windows hold: a failure there is Begin's answer, and the
    // file's writes answer it from then on, inside the transaction too.
    RmFile Control;
    std::string Data(4, '\0'), Key;
    if (New.Open("new.dat") != StOk) _exit(19);
    if (New.Insert(Counter(4, 4)) != StOk || !LimitFileSize(1)) _exit(20);
    Failure = Control.Call(OpBeginTran, Data, Key, 0, 0);
    if (!IsWriteFailure(Failure) || !LimitFileSize(RLIM_INFINITY)) _exit(21);
    if (GetCounter(New, 4, R) != StKeyNotFound) _exit(22);  // undone
    if (Control.Call(OpBeginTran, Data, Key, 0, 0) != StOk) _exit(23);
    if (New.Insert(Counter(8, 8)) != Failure || Read.Insert(Counter(98, 0)) != StOk) _exit(24);
    if (Control.Call(OpEndTran, Data, Key, 0, 0) != StOk) _exit(25);
    _exit(New.Close() == StOk && Read.Close() == StOk ? 0 : 26);
  }));
  unsetenv("RECMGR_COMMIT_MS");
  ASSERT_EQ(Code, 0);
  RmFile New, Read;
  std::string R;
  ASSERT_EQ(New.Open("new.dat"), StOk);
  for (int Id : {1, 2, 4, 5, 6, 8}) EXPECT_EQ(GetCounter(New, Id, R), StKeyNotFound) << Id;
  EXPECT_EQ(GetCounter(New, 7, R), StOk);
  ASSERT_EQ(Read.Open("read.dat"), StOk);
  EXPECT_EQ(GetCounter(Read, 98, R), StOk);
  EXPECT_EQ(GetCounter(Read, 99, R), StOk);
}
