// The writer gate: one writer of a file at a time, across processes, served in turn.
//
// A write transaction holds the file's gate from its first change to its commit (or
// rollback). A writer that finds it taken waits and gets it the moment the holder
// commits, at most RECMGR_BUSY_MS, then 85. Waiters queue through a turnstile: whoever
// holds the turnstile is next for the gate, so that a holder that commits and writes
// again at once cannot overtake a writer that waits.
#include "recmgr/engine/concurrency/Locks.h"

namespace recmgr::engine {

namespace {

// Takes Id, waiting for it until DeadlineMs; before a wait, commits what this process
// holds, so that it makes no one wait while it waits.
Got Take(OpenFile& File, LockId Id, int64_t DeadlineMs) {
  Got G = File.Locks->Try(Id);
  if (G != Got::Busy) return G;
  (void)CommitBeforeWait(&File);  // File holds nothing yet; others keep their failure
  return File.Locks->Wait(Id, DeadlineMs);
}

}  // namespace

int16_t TakeWriterGate(OpenFile& File) {
  // A file this process cannot write takes no gate: the storage refuses its writes.
  if (!File.Locks || File.Book.Gate || File.ReadOnlyConn) return StOk;
  int64_t Deadline = NowMs() + BusyTimeoutMs();
  Got G = Take(File, {LockId::Turnstile}, Deadline);
  if (G == Got::Timeout) return StFileInUse;
  // Where the backend offers no such locks, the storage's own wait for writers is all.
  if (G == Got::Error) return StOk;
  G = Take(File, {LockId::Gate}, Deadline);
  File.Locks->Release({LockId::Turnstile});
  if (G == Got::Timeout) return StFileInUse;
  File.Book.Gate = G == Got::Yes;
  return StOk;
}

void LetNextWriterIn(OpenFile& File) {
  if (!File.Locks || !File.Book.Gate || !File.Storage->NextWriterMayBegin()) return;
  File.Locks->ReleaseWithNext({LockId::Gate});
  File.Book.Gate = false;
}

}  // namespace recmgr::engine
