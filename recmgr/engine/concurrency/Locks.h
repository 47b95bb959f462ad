// Several programs on one record file: the engine lock, the commit timer, record locks
// and the writer gate, and their waits.
#pragma once

#include <pthread.h>

#include <cstdint>

#include "recmgr/engine/Engine.h"
#include "recmgr/engine/LockSpace.h"

namespace recmgr::engine {

// ---- The engine lock (EngineLock.cpp) ------------------------------------------------
// One mutex serialises every call into the record manager, the commit timer and the
// helpers of lock waits. A call holds it from entry to return, except while it waits
// for another process (WaitEngine): then the timer and the helpers may run, other
// calls still wait. Re-entrant on the thread that holds it.
struct EngineCall {
  EngineCall();
  ~EngineCall();
  EngineCall(const EngineCall&) = delete;
  EngineCall& operator=(const EngineCall&) = delete;
};
// The bare mutex, for the timer and the wait helpers.
void LockEngine();
void UnlockEngine();
// A condition on the monotonic clock, used with the engine lock.
void InitEngineCond(pthread_cond_t& Cond);
// Waits for Cond with the engine lock released, until DeadlineMs (NowMs clock; a
// negative deadline waits without end). False when the deadline passed.
bool WaitEngine(pthread_cond_t& Cond, int64_t DeadlineMs);
// Starts a detached thread of the record manager's own (the timer, a wait helper) with
// every signal blocked, so that the program's signal handlers run on its own threads.
bool StartEngineThread(void* (*Main)(void*), void* Arg, pthread_t* Started = nullptr);
// Registers the fork handlers: the child starts with a free lock, no timer and no
// waits, and closes the parent's lock descriptors (it must not keep them alive).
void HookEngineFork();

// ---- The commit timer (CommitTimer.cpp) ------------------------------------------------
// Commits each file's window when it is due, also when the program makes no call.
void KickTimer();  // end of every call: (re)plans the timer
void ForgetTimerAfterFork();

// ---- Record locks and the writer gate (RecordLocks.cpp, WriterGate.cpp) ------------------
// Wraps every operation on an open handle: lock biases, Unlock, and the checks and
// releases that go with record operations.
int16_t ServeWithLocks(Call& C, Handle& H, int16_t (*Serve)(Call&, Handle&));
// End of every call: locks of handles that are gone, of a transaction that ended, and
// the writer gate of files whose writes are committed.
void SettleLocks();
// Before a write transaction: waits in turn for the file's writer gate (85 after
// RECMGR_BUSY_MS). AfterWriteEnds gives it back, and the records changed in the write
// transaction, once the file holds no uncommitted write.
int16_t TakeWriterGate(OpenFile& File);
void AfterWriteEnds(OpenFile& File);
// Right before a commit that the storage lets the next writer overlap: the gate goes
// with the commit instead of after it.
void LetNextWriterIn(OpenFile& File);
// Before any wait for another process: commits what the commit policy holds on every
// file, so that no process waits for this one while this one waits. A file whose
// commit fails is failed (see OpenFile::Failed); Own's failure is the answer.
int16_t CommitBeforeWait(const OpenFile* Own);

// The commit window of the policy in force (Commit.cpp).
int64_t CommitWindowMs();
// True under the policy close: no window ever comes due.
bool CommitAtClose();

}  // namespace recmgr::engine
