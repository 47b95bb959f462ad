// The locks a file on a server shares with the other programs: advisory locks of the
// server, held by this process's session, so that they end with it (a killed program,
// a machine that went away). Records are the two-number form (the file's lock id, the
// position); the writer's gate, its turnstile and the closing mark are single numbers
// of their own. A wait asks again after 1 ms, then less often up to every 5 ms, with the
// engine lock released:
// the connection is the engine's, and may not be left blocked inside a statement while
// the commit timer or another call needs it.
#include <pthread.h>

#include <algorithm>
#include <set>

#include "recmgr/engine/Locks.h"
#include "recmgr/engine/pg/PgParts.h"

namespace recmgr::engine {

namespace {

constexpr int64_t FirstPollMs = 1, LastPollMs = 5;

class PgLocks final : public LockSpace {
 public:
  PgLocks(PgServer& S, int64_t FileLock) : Srv(S), File(FileLock) { InitEngineCond(Cond); }
  ~PgLocks() override {
    ReleaseAll();
    if (Held.count({LockId::Closing})) Release({LockId::Closing});
    pthread_cond_destroy(&Cond);
  }

  Got Try(LockId Id) override {
    if (Held.count(Id) && StillHeld(Id)) return Got::Yes;  // the session's locks count once
    std::vector<PgResult> R;
    if (PgExchange(Srv, {{Statement("pg_try_advisory_lock", Id), {}, false}}, R) != StOk)
      return Got::Error;
    if (PQntuples(R[0].get()) != 1 || !PQgetvalue(R[0].get(), 0, 0)[0]) return Got::Busy;
    Held.insert(Id);
    Srv.LostLocks.erase(Statement("pg_try_advisory_lock", Id));  // it is this session's now
    Srv.SessionLocks.push_back(Statement("pg_try_advisory_lock", Id));
    return Got::Yes;
  }

  bool StillHeld(LockId Id) override {
    if (!Srv.LostLocks.erase(Statement("pg_try_advisory_lock", Id))) return true;
    Held.erase(Id);
    return false;
  }

  Got Wait(LockId Id, int64_t DeadlineMs) override {
    for (int64_t PollMs = FirstPollMs;; PollMs = std::min(LastPollMs, PollMs + 1)) {
      Got G = Try(Id);
      if (G != Got::Busy) return G;
      int64_t Now = NowMs();
      if (DeadlineMs >= 0 && Now >= DeadlineMs) return Got::Timeout;
      int64_t Until = Now + PollMs;
      WaitEngine(Cond, DeadlineMs >= 0 ? std::min(Until, DeadlineMs) : Until);
    }
  }

  void Release(LockId Id) override {
    if (!Held.erase(Id)) return;
    auto& L = Srv.SessionLocks;
    auto It = std::find(L.begin(), L.end(), Statement("pg_try_advisory_lock", Id));
    if (It != L.end()) L.erase(It);
    std::vector<PgResult> R;
    (void)PgExchange(Srv, {{Statement("pg_advisory_unlock", Id), {}, false}}, R);
  }

  void ReleaseAll() override {
    std::vector<LockId> All(Held.begin(), Held.end());
    for (const LockId& Id : All)
      if (Id.What != LockId::Closing) Release(Id);
  }

 private:
  // The statement for Id; the numbers are the engine's own, never a caller's text.
  std::string Statement(const char* Function, const LockId& Id) const {
    std::string Args;
    if (Id.What == LockId::Record)
      Args = std::to_string(static_cast<int32_t>(static_cast<uint32_t>(File))) + ", " +
             std::to_string(static_cast<int32_t>(static_cast<uint32_t>(Id.Pos)));
    else
      Args = std::to_string(SharedLockKey(File, static_cast<int>(Id.What)));
    return std::string("SELECT ") + Function + "(" + Args + ")";
  }

  PgServer& Srv;
  int64_t File;
  std::set<LockId> Held;
  pthread_cond_t Cond;
};

}  // namespace

std::unique_ptr<LockSpace> MakePgLockSpace(PgServer& Srv, int64_t FileLock) {
  return std::make_unique<PgLocks>(Srv, FileLock);
}

}  // namespace recmgr::engine
