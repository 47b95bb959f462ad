// The locks a file on a server shares with the other programs: rows of the drive's lock
// table, held by this process's lock session (PgLockSession.cpp), so that they end with
// it (a killed program, a machine that went away). Records are (the file's lock id,
// the position); the writer's gate, its turnstile and the closing mark are single
// numbers of their own. A wait asks again when a free is noticed, or after 1 ms, then
// less often up to every 10 ms, with the engine lock released in between, so that the
// commit timer may use the engine's connection meanwhile.
#include <algorithm>
#include <set>

#include "recmgr/engine/backends/pg/PgParts.h"
#include "recmgr/engine/concurrency/Locks.h"

namespace recmgr::engine {

namespace {

constexpr int64_t FirstPollMs = 1, LastPollMs = 10;

class PgLocks final : public LockSpace {
 public:
  PgLocks(PgServer& S, int64_t FileLock) : Srv(S), File(FileLock) {}
  ~PgLocks() override {
    ReleaseAll();
    if (Held.count({LockId::Closing})) Release({LockId::Closing});
  }

  Got Try(LockId Id) override { return TryOnce(Id, true); }

  Got TryOnce(LockId Id, bool Sure) {
    if (Held.count(Id) && StillHeld(Id)) return Got::Yes;  // the session's locks count once
    switch (PgTakeLock(Srv.Uri, Name(Id), nullptr, Sure)) {
      case PgGot::Yes:
        Held.insert(Id);
        return Got::Yes;
      case PgGot::Busy:
        return Got::Busy;
      case PgGot::Error:
        break;
    }
    return Got::Error;
  }

  bool StillHeld(LockId Id) override {
    if (!PgLockLost(Srv.Uri, Name(Id))) return true;
    Held.erase(Id);
    return false;
  }

  Got Wait(LockId Id, int64_t DeadlineMs) override {
    int64_t LastSure = NowMs();
    for (int64_t PollMs = FirstPollMs;; PollMs = std::min(LastPollMs, PollMs + 1)) {
      Got G = TryOnce(Id, PollMs == FirstPollMs || PgSureAgain(LastSure));
      int64_t Now = NowMs();
      bool Late = DeadlineMs >= 0 && Now >= DeadlineMs;
      if (G != Got::Busy || Late) {
        PgEndWait(Srv.Uri);
        return G == Got::Busy ? Got::Timeout : G;
      }
      int64_t Until = Now + PollMs;
      PgAwaitFree(Srv.Uri, DeadlineMs >= 0 ? std::min(Until, DeadlineMs) : Until, true);
    }
  }

  // A record's lock is free once this returns: another program's try finds it free.
  // The gate and the turnstile are only ever waited for, and a closing mark that is
  // found still taken only keeps the closer from folding its log: their free is not
  // waited for.
  void Release(LockId Id) override {
    if (Held.erase(Id)) PgFreeLock(Srv.Uri, Name(Id), Id.What != LockId::Record);
  }

  // Given up at once, without waiting for the answer: the commit that follows goes out
  // meanwhile.
  void ReleaseWithNext(LockId Id) override {
    if (Held.erase(Id)) PgFreeLock(Srv.Uri, Name(Id), true);
  }

  void ReleaseAll() override {
    std::vector<LockId> All(Held.begin(), Held.end());
    for (const LockId& Id : All)
      if (Id.What != LockId::Closing) Release(Id);
  }

 private:
  PgLockName Name(const LockId& Id) const {
    if (Id.What == LockId::Record) return {File, Id.Pos, true};
    return {0, SharedLockKey(File, static_cast<int>(Id.What)), true};
  }

  PgServer& Srv;
  int64_t File;
  std::set<LockId> Held;
};

}  // namespace

std::unique_ptr<LockSpace> MakePgLockSpace(PgServer& Srv, int64_t FileLock) {
  return std::make_unique<PgLocks>(Srv, FileLock);
}

}  // namespace recmgr::engine
