// The locks a file on a server shares with the other programs: advisory locks of the
// server, held by this process's session, so that they end with it (a killed program,
// a machine that went away). Records are the two-number form (the file's lock id, the
// position); the writer's gate, its turnstile and the closing mark are single numbers
// of their own. The engine's connection may not be left blocked inside a statement
// while the commit timer needs it, so a wait blocks on a connection of its own (one per
// process and server: one call waits at a time), with the engine lock released: it
// asks for the lock shared, which the server grants the moment the holder lets go, lets
// go of it at once and takes the lock on the engine's connection. Without that
// connection a wait asks again after 1 ms, then less often up to every 5 ms.
#include <pthread.h>
#include <unistd.h>

#include <algorithm>
#include <list>
#include <set>

#include "recmgr/engine/concurrency/Locks.h"
#include "recmgr/engine/backends/pg/PgParts.h"

namespace recmgr::engine {

namespace {

constexpr int64_t FirstPollMs = 1, LastPollMs = 5;
const char* const LockTimedOut = "55P03";

// The waiting connections of this process, by server. A child of fork leaves its
// parent's alone (closing its copy of the socket, see PgForgetWaitersAfterFork) and
// makes its own.
struct Waiter {
  std::string Uri;
  PGconn* Conn = nullptr;
  pid_t Owner = 0;
};

std::list<Waiter>& Waiters() {
  static auto* L = new std::list<Waiter>;  // never destroyed, as the connections
  return *L;
}

PGconn* WaiterFor(const std::string& Uri) {
  pid_t Me = getpid();
  for (auto It = Waiters().begin(); It != Waiters().end();) {
    if (It->Owner != Me) {
      if (It->Conn && PQsocket(It->Conn) >= 0) close(PQsocket(It->Conn));
      It = Waiters().erase(It);  // the PGconn is the parent's: left unfreed
      continue;
    }
    if (It->Uri == Uri) {
      if (PQstatus(It->Conn) == CONNECTION_OK) return It->Conn;
      PQfinish(It->Conn);
      It = Waiters().erase(It);
      continue;
    }
    ++It;
  }
  PGconn* C = PgOpenConnection(Uri);
  if (PQstatus(C) != CONNECTION_OK) {
    PQfinish(C);
    return nullptr;
  }
  Waiters().push_back({Uri, C, Me});
  return C;
}

enum class Freed { Yes, Timeout, Error };

// Blocks on C until the lock that Args name is free (at most TimeoutMs; 0 without
// end). The engine lock is released meanwhile; C is this wait's alone.
Freed AwaitFree(PGconn* C, const std::string& Args, int64_t TimeoutMs) {
  std::string Sql = "SET lock_timeout = " + std::to_string(TimeoutMs) +
                    "; SELECT pg_advisory_lock_shared(" + Args +
                    "); SELECT pg_advisory_unlock_shared(" + Args + ")";
  UnlockEngine();
  // (The server ends the wait at TimeoutMs; a server that answers nothing is given up
  // a second after that.)
  PGresult* R = PgExecWithin(C, Sql, TimeoutMs > 0 ? TimeoutMs + 1000 : -1);
  LockEngine();
  Freed Out = Freed::Yes;
  if (PQresultStatus(R) != PGRES_TUPLES_OK) {
    const char* State = PQresultErrorField(R, PG_DIAG_SQLSTATE);
    Out = State && std::string(State) == LockTimedOut ? Freed::Timeout : Freed::Error;
  }
  PQclear(R);
  // A wait that timed out may have left the transaction of the statements aborted.
  if (Out != Freed::Yes && PQtransactionStatus(C) == PQTRANS_INERROR)
    PQclear(PgExecWithin(C, "ROLLBACK", PgAnswerMs()));
  return Out;
}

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
    // Freed, the lock may go to another program first: then this one waits again.
    for (;;) {
      Got G = Try(Id);
      if (G != Got::Busy) return G;
      int64_t Now = NowMs();
      if (DeadlineMs >= 0 && Now >= DeadlineMs) return Got::Timeout;
      PGconn* C = WaiterFor(Srv.Uri);
      if (!C) break;
      int64_t Left = DeadlineMs >= 0 ? std::max<int64_t>(1, DeadlineMs - Now) : 0;
      Freed F = AwaitFree(C, Arguments(Id), Left);
      if (F == Freed::Timeout) return Try(Id) == Got::Yes ? Got::Yes : Got::Timeout;
      if (F == Freed::Error) break;  // asked again by polling from here on
    }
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

  // The unlock rides with the engine's next exchange: the commit that follows.
  void ReleaseWithNext(LockId Id) override {
    if (!Held.erase(Id)) return;
    auto& L = Srv.SessionLocks;
    auto It = std::find(L.begin(), L.end(), Statement("pg_try_advisory_lock", Id));
    if (It != L.end()) L.erase(It);
    PgQueueStmt(Srv, {Statement("pg_advisory_unlock", Id), {}, false});
  }

  void ReleaseAll() override {
    std::vector<LockId> All(Held.begin(), Held.end());
    for (const LockId& Id : All)
      if (Id.What != LockId::Closing) Release(Id);
  }

 private:
  // The statement for Id; the numbers are the engine's own, never a caller's text.
  std::string Statement(const char* Function, const LockId& Id) const {
    return std::string("SELECT ") + Function + "(" + Arguments(Id) + ")";
  }
  std::string Arguments(const LockId& Id) const {
    if (Id.What == LockId::Record)
      return std::to_string(static_cast<int32_t>(static_cast<uint32_t>(File))) + ", " +
             std::to_string(static_cast<int32_t>(static_cast<uint32_t>(Id.Pos)));
    return std::to_string(SharedLockKey(File, static_cast<int>(Id.What)));
  }

  PgServer& Srv;
  int64_t File;
  std::set<LockId> Held;
  pthread_cond_t Cond;
};

}  // namespace

void PgForgetWaitersAfterFork() {
  for (Waiter& W : Waiters())
    if (W.Conn && PQsocket(W.Conn) >= 0) close(PQsocket(W.Conn));
  Waiters().clear();  // the PGconns are the parent's: left unfreed
}

std::unique_ptr<LockSpace> MakePgLockSpace(PgServer& Srv, int64_t FileLock) {
  return std::make_unique<PgLocks>(Srv, FileLock);
}

}  // namespace recmgr::engine
