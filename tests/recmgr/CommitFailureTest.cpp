// A commit of the window that fails (here: a write past the process's file-size limit)
// belongs to the file whose window it was: that file's next call or its Close answers
// it, and calls on other files meanwhile answer as if nothing happened.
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

TEST_F(CommitFailureLocal, IsAnsweredByItsOwnFileNotByTheCallThatFoundItDue) {
  ASSERT_EQ(MakeCounters("read.dat", 20), StOk);
  ASSERT_EQ(RmCreate("new.dat", CounterSpec()), StOk);
  setenv("RECMGR_COMMIT_MS", "30", 1);
  // Child: the settings and the limit stay its own.
  int Code = ExitCode(Fork([] {
    RmFile Read, New;
    std::string R;
    if (Read.Open("read.dat") != StOk || New.Open("new.dat") != StOk) _exit(2);
    // The window's commit is due while the program reads the other file (found due by
    // a read, or by the timer between two reads).
    if (New.Insert(Counter(1, 1)) != StOk || !LimitFileSize(1)) _exit(3);
    if (!ReadFor(Read, 200)) _exit(4);
    if (!IsWriteFailure(GetCounter(New, 1, R))) _exit(5);  // the next call of its file
    if (GetCounter(New, 1, R) != StKeyNotFound) _exit(6);  // given once; the window is gone
    if (!ReadFor(Read, 50)) _exit(7);

    // A window that fails while the program makes no call at all: Close answers it,
    // and closes at the second try.
    if (!LimitFileSize(RLIM_INFINITY) || New.Insert(Counter(2, 2)) != StOk) _exit(8);
    if (GetCounter(New, 2, R) != StOk) _exit(9);
    if (!LimitFileSize(1)) _exit(10);
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    if (!IsWriteFailure(New.Close())) _exit(11);
    if (!LimitFileSize(RLIM_INFINITY)) _exit(12);
    if (New.Close() != StOk) _exit(13);

    // Afterwards the file works as before.
    if (New.Open("new.dat") != StOk || New.Insert(Counter(3, 3)) != StOk) _exit(14);
    if (New.Close() != StOk || New.Open("new.dat") != StOk) _exit(15);

    // Begin commits what the windows hold: a failure there is Begin's answer, once.
    RmFile Control;
    std::string Data(4, '\0'), Key;
    if (New.Insert(Counter(4, 4)) != StOk || !LimitFileSize(1)) _exit(16);
    if (!IsWriteFailure(Control.Call(OpBeginTran, Data, Key, 0, 0))) _exit(17);
    if (!LimitFileSize(RLIM_INFINITY)) _exit(18);
    if (GetCounter(New, 4, R) != StKeyNotFound) _exit(19);  // undone, and not told again
    _exit(New.Close() == StOk && Read.Close() == StOk ? 0 : 20);
  }));
  unsetenv("RECMGR_COMMIT_MS");
  ASSERT_EQ(Code, 0);
  RmFile New;
  std::string R;
  ASSERT_EQ(New.Open("new.dat"), StOk);
  EXPECT_EQ(GetCounter(New, 1, R), StKeyNotFound);
  EXPECT_EQ(GetCounter(New, 2, R), StKeyNotFound);
  EXPECT_EQ(GetCounter(New, 3, R), StOk);
  EXPECT_EQ(GetCounter(New, 4, R), StKeyNotFound);
}
