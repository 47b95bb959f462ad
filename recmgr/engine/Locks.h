// Several programs on one record file: the engine lock, the commit timer, byte-range
// locks on the record file (record locks and the writer gate) and their waits.
#pragma once

#include <pthread.h>
#include <sys/types.h>

#include <cstdint>
#include <map>
#include <set>

#include "recmgr/engine/Engine.h"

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
// Registers the fork handlers: the child starts with a free lock, no timer and no
// waits, and closes the parent's lock descriptors (it must not keep them alive).
void HookEngineFork();

// ---- The commit timer (CommitTimer.cpp) ------------------------------------------------
// Commits each file's window when it is due, also when the program makes no call.
void KickTimer();                // end of every call: (re)plans the timer
int16_t TakeTimerFailure();      // a failed timer commit, answered by the next call
void ForgetTimerAfterFork();

// ---- Byte-range locks on a record file (FileLocks.cpp) ---------------------------------
// Open file description locks: the kernel drops them with the last descriptor, so a
// killed process leaves none behind. They lie far above SQLite's own lock bytes.
enum class Got { Yes, Busy, Timeout, Error };
off_t TurnstileByte();
off_t GateByte();
off_t RecordByte(int64_t Pos);
Got TryRange(int Fd, off_t At, short Type);
// Blocks until the range is granted or DeadlineMs passed, with the engine lock released
// meanwhile. A wait given up is finished by its helper thread, which drops the lock it
// gets unless KernelLockWanted says it is held by now.
Got WaitRange(int Fd, off_t At, short Type, int64_t DeadlineMs);
void ReleaseRange(int Fd, off_t At);
void ForgetWaitsAfterFork();

// ---- Record locks and the writer gate (RecordLocks.cpp, WriterGate.cpp) ------------------
// Wraps every operation on an open handle: lock biases, Unlock, and the checks and
// releases that go with record operations.
int16_t ServeWithLocks(Call& C, Handle& H, int16_t (*Serve)(Call&, Handle&));
// End of every call: locks of handles and files that are gone, of a transaction that
// ended, and the writer gate of files whose writes are committed.
void SettleLocks();
// Whether this process means to hold the byte At of the file behind Fd.
bool KernelLockWanted(int Fd, off_t At);
// Before a write transaction: waits in turn for the file's writer gate (85 after
// RECMGR_BUSY_MS). AfterWriteEnds gives it back, and the records changed in the write
// transaction, once the file holds no uncommitted write.
int16_t TakeWriterGate(OpenFile& File);
void AfterWriteEnds(OpenFile& File);
// Before any wait for another process: commits what the commit policy holds, so that
// no process waits for this one while this one waits.
int16_t CommitBeforeWait();
void ForgetLocksAfterFork();

// What this process holds of one file's locks; the kernel holds the same.
struct RecordHolder {
  Handle* H = nullptr;
  bool Multiple = false;
  bool InTran = false;  // taken inside a transaction: kept until it ends
};
struct FileLockState {
  int Fd = -1;
  short Type = 0;  // F_WRLCK, or F_RDLCK on a file this process cannot write
  bool Gate = false;
  bool Turnstile = false;
  std::map<int64_t, RecordHolder> Held;  // by position: one handle each
  std::set<int64_t> Dirty;               // changed by the open write transaction
};
FileLockState& LockStateOf(OpenFile& File);

// The commit window of the policy in force (Commit.cpp).
int64_t CommitWindowMs();
