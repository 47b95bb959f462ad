// The commit timer: a thread of the record manager's own that commits each file's
// window when it comes due, also while the program makes no call. It runs only under
// the engine lock, so it never meets a call at work; it sleeps until the earliest
// window ends, and not at all while no window is open or a transaction holds commits.
//
// It is started by the first call that leaves a window open, and is not running in a
// child of fork until a call there starts it again.
#include <pthread.h>

#include <algorithm>
#include <limits>

#include "recmgr/engine/concurrency/Locks.h"

namespace recmgr::engine {

namespace {

constexpr int64_t Never = std::numeric_limits<int64_t>::max();

// Guarded by the engine lock.
struct {
  bool Running = false;
  bool CondReady = false;
  pthread_cond_t Cond;
  int64_t PlannedWake = Never;  // when the sleeping timer wakes next
} Timer;

// When the earliest open window ends; Never when nothing is to be committed.
int64_t NextDue() {
  if (CommitHeld() || CommitAtClose()) return Never;
  int64_t Next = Never;
  for (auto& F : OpenFiles())
    if (F->InTxn) Next = std::min(Next, WindowDue(*F));
  return Next;
}

// Commits every window that is due (a failure stays with its file, whose window is
// rolled back); returns when to look again.
int64_t Round() {
  CommitDue();
  return NextDue();
}

void* TimerMain(void*) {
  LockEngine();
  for (;;) {
    Timer.PlannedWake = Round();
    WaitEngine(Timer.Cond, Timer.PlannedWake == Never ? -1 : Timer.PlannedWake);
  }
  return nullptr;
}

}  // namespace

void KickTimer() {
  int64_t Due = NextDue();
  if (Due == Never) return;
  if (!Timer.CondReady) {
    InitEngineCond(Timer.Cond);
    Timer.CondReady = true;
  }
  if (Timer.Running) {
    if (Due < Timer.PlannedWake) pthread_cond_signal(&Timer.Cond);
    return;
  }
  // Without a thread the calls still commit what is due when they come.
  if (!StartEngineThread(TimerMain, nullptr)) return;
  Timer.Running = true;
  Timer.PlannedWake = Never;
}

void ForgetTimerAfterFork() {
  Timer.Running = false;
  Timer.PlannedWake = Never;
  if (Timer.CondReady) InitEngineCond(Timer.Cond);
}

}  // namespace recmgr::engine
