// The writer gate: one writer of a file at a time, across processes, served in turn.
//
// A write transaction holds the file's gate byte from its first change to its commit
// (or rollback). A writer that finds it taken waits in the kernel and gets it the
// moment the holder commits, at most RECMGR_BUSY_MS, then 85. Waiters queue through a
// turnstile byte: whoever holds the turnstile is next for the gate, so that a holder
// that commits and writes again at once cannot overtake a writer that waits.
#include <fcntl.h>

#include "recmgr/engine/Locks.h"

namespace {

// Takes the byte At, waiting for it until DeadlineMs; before a wait, commits what
// this process holds, so that it makes no one wait while it waits.
Got Take(FileLockState& S, off_t At, int64_t DeadlineMs, int16_t& Failed) {
  Got G = TryRange(S.Fd, At, F_WRLCK);
  if (G != Got::Busy) return G;
  Failed = CommitBeforeWait();
  if (Failed != StOk) return Got::Error;
  return WaitRange(S.Fd, At, F_WRLCK, DeadlineMs);
}

}  // namespace

int16_t TakeWriterGate(OpenFile& File) {
  FileLockState& S = LockStateOf(File);
  // A file this process cannot write takes no gate: SQLite refuses its writes.
  if (S.Gate || S.Type != F_WRLCK) return StOk;
  int64_t Deadline = NowMs() + BusyTimeoutMs();
  int16_t Failed = StOk;
  Got G = Take(S, TurnstileByte(), Deadline, Failed);
  if (Failed != StOk) return Failed;
  if (G == Got::Timeout) return StFileInUse;
  // Where the kernel offers no such locks, SQLite's own wait for its write lock is all.
  if (G == Got::Error) return StOk;
  S.Turnstile = true;
  G = Take(S, GateByte(), Deadline, Failed);
  ReleaseRange(S.Fd, TurnstileByte());
  S.Turnstile = false;
  if (Failed != StOk) return Failed;
  if (G == Got::Timeout) return StFileInUse;
  S.Gate = G == Got::Yes;
  return StOk;
}
