// The locks that one record file shares with the other programs that have it open: one
// per record (by position), the writer's gate and the turnstile in front of it, and the
// mark of a program that is closing the file. A backend supplies them: files on a local
// disk use open file description locks on the file itself (backends/local/OfdLocks.cpp); a server
// backend brings locks of its own that end with the holder's session.
//
// What this process holds of them, handle by handle, is the engine's business
// (RecordLocks.cpp); a lock space only answers whether another program has a lock.
// Every function runs under the engine lock.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <set>

namespace recmgr::engine {

enum class Got { Yes, Busy, Timeout, Error };

struct LockId {
  enum Kind : uint8_t { Turnstile, Gate, Closing, Record } What = Record;
  int64_t Pos = 0;  // of a record
  static LockId Of(int64_t Pos) { return LockId{Record, Pos}; }
  auto operator<=>(const LockId&) const = default;
};

class LockSpace {
 public:
  virtual ~LockSpace() = default;
  // Takes the lock unless another program holds it (Busy). Error: the backend offers
  // no such locks; the caller goes on without them.
  virtual Got Try(LockId Id) = 0;
  // Takes the lock, waiting for its holder until DeadlineMs (NowMs clock) with the
  // engine lock released meanwhile: the wait ends the moment the holder lets go.
  virtual Got Wait(LockId Id, int64_t DeadlineMs) = 0;
  virtual void Release(LockId Id) = 0;
  // Gives Id back with the backend's next exchange with its storage, where it has such
  // (at once otherwise).
  virtual void ReleaseWithNext(LockId Id) { Release(Id); }
  // Whether a lock this process took is still its own. Locks of the kernel are; a
  // server's end with a session that ended, and another program may have taken them
  // before a new session could.
  virtual bool StillHeld(LockId) { return true; }
  // Gives back every lock but the closing mark, which goes when the file is closed.
  // Destroying the lock space does the same.
  virtual void ReleaseAll() = 0;
};

struct Handle;

// What this process holds of one file's locks.
struct RecordHolder {
  Handle* H = nullptr;
  uint32_t Gen = 0;  // of the handle, which may be used again once closed
  bool Multiple = false;
  bool InTran = false;  // taken inside a transaction: kept until it ends
};
struct LockBook {
  bool Gate = false;
  std::map<int64_t, RecordHolder> Held;  // by position: one handle each
  std::set<int64_t> Dirty;               // changed by the open write transaction
};

}  // namespace recmgr::engine
