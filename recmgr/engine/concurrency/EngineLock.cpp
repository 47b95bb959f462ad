// The engine lock: one mutex for every call, the commit timer and the wait helpers.
//
// A call marks itself busy, so that while it waits for another process (and has the
// mutex released) no second call of another thread can start; the timer and the
// helpers take the mutex alone.
#include <signal.h>
#include <time.h>
#include <unistd.h>

#include "recmgr/engine/concurrency/Locks.h"

namespace recmgr::engine {

namespace {

pthread_mutex_t Mutex = PTHREAD_MUTEX_INITIALIZER;
pthread_cond_t CallFree = PTHREAD_COND_INITIALIZER;
bool CallBusy = false;  // guarded by Mutex
thread_local int CallDepth = 0;
thread_local bool ForkLocked = false;

timespec Absolute(int64_t DeadlineMs) {
  timespec Now{};
  clock_gettime(CLOCK_MONOTONIC, &Now);
  int64_t Left = DeadlineMs - NowMs();
  if (Left < 0) Left = 0;
  int64_t Ns = Now.tv_nsec + (Left % 1000) * 1000000;
  timespec T{};
  T.tv_sec = Now.tv_sec + static_cast<time_t>(Left / 1000 + Ns / 1000000000);
  T.tv_nsec = static_cast<long>(Ns % 1000000000);
  return T;
}

void ForkPrepare() {
  if (CallDepth == 0) {
    pthread_mutex_lock(&Mutex);
    ForkLocked = true;
  }
}

void ForkParent() {
  if (ForkLocked) pthread_mutex_unlock(&Mutex);
  ForkLocked = false;
}

void ForkChild() {
  // Only this thread lives on; whatever the others held is gone with them.
  pthread_mutex_init(&Mutex, nullptr);
  pthread_cond_init(&CallFree, nullptr);
  CallBusy = false;
  ForkLocked = false;
  ForgetTimerAfterFork();
  // The parent's lock descriptors stay the parent's: a child that kept them would keep
  // its file locks and record locks alive after the parent ended.
  for (auto& F : OpenFiles())
    if (F->Anchor) F->Anchor->ForgetAfterFork();
  if (CallDepth > 0) {
    // Forked from inside a call: the child goes on inside it.
    pthread_mutex_lock(&Mutex);
    CallBusy = true;
  }
}

}  // namespace

EngineCall::EngineCall() {
  if (CallDepth++ > 0) return;
  pthread_mutex_lock(&Mutex);
  while (CallBusy) pthread_cond_wait(&CallFree, &Mutex);
  CallBusy = true;
}

EngineCall::~EngineCall() {
  if (--CallDepth > 0) return;
  CallBusy = false;
  pthread_cond_signal(&CallFree);
  pthread_mutex_unlock(&Mutex);
}

void LockEngine() { pthread_mutex_lock(&Mutex); }
void UnlockEngine() { pthread_mutex_unlock(&Mutex); }

void InitEngineCond(pthread_cond_t& Cond) {
  pthread_condattr_t A;
  pthread_condattr_init(&A);
  pthread_condattr_setclock(&A, CLOCK_MONOTONIC);
  pthread_cond_init(&Cond, &A);
  pthread_condattr_destroy(&A);
}

bool WaitEngine(pthread_cond_t& Cond, int64_t DeadlineMs) {
  if (DeadlineMs < 0) {
    pthread_cond_wait(&Cond, &Mutex);
    return true;
  }
  timespec T = Absolute(DeadlineMs);
  return pthread_cond_timedwait(&Cond, &Mutex, &T) == 0 || NowMs() < DeadlineMs;
}

bool StartEngineThread(void* (*Main)(void*), void* Arg, pthread_t* Started) {
  sigset_t All, Before;
  sigfillset(&All);
  pthread_sigmask(SIG_SETMASK, &All, &Before);
  pthread_t T;
  bool Ok = pthread_create(&T, nullptr, Main, Arg) == 0;
  pthread_sigmask(SIG_SETMASK, &Before, nullptr);
  if (Ok) pthread_detach(T);
  if (Ok && Started) *Started = T;
  return Ok;
}

void HookEngineFork() { pthread_atfork(ForkPrepare, ForkParent, ForkChild); }

}  // namespace recmgr::engine
