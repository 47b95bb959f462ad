// The lock session: one connection per process and server that holds this process's
// locks in the drive's lock table (PgLockTable.cpp), in autocommit, one round trip per
// take or free. Its locks end with it: when the server ends it (a restart, an
// administrator), the next use makes a new one and takes every lock again; a lock that
// another program took meanwhile is lost, which PgLockLost tells once and
// PgSettleLockSession makes the next exchange of the engine answer. A free may be sent
// without waiting for its answer (the next use of the session collects it). No answer
// is waited for longer than the busy time and a second (a second once the program is
// told to stop): then the session counts as lost, the call answers 2 at once, and a
// new one is tried for a second at a time, not again within a second of a failed try,
// so that the calls meanwhile end in time. A waiter listens on the channel recmgr_locks while it
// waits, where a free that found a waiter marked on the lock notifies; a notice only makes it try
// again (any role may send one), and it tries again after a short time anyway. A child of fork
// keeps none of it.
#include <poll.h>
#include <unistd.h>

#include <cerrno>
#include <list>
#include <map>
#include <set>

#include "dos/Interrupts.h"
#include "recmgr/engine/Engine.h"
#include "recmgr/engine/Status.h"
#include "recmgr/engine/backends/pg/PgParts.h"
#include "recmgr/engine/concurrency/Locks.h"

namespace recmgr::engine {

namespace {

constexpr int64_t FirstPollMs = 1, LastPollMs = 10;
constexpr int64_t SureEveryMs = 100;
constexpr int64_t StalledConnectMs = 1000;  // also the wait once told to stop

struct Session {
  std::string Uri;
  PGconn* Conn = nullptr;
  pid_t Owner = 0;
  std::string QSchema;
  std::string Started;             // the session's start, as the server tells it
  int InFlight = 0;                // frees whose answers are still to come
  bool Listening = false;          // to the notices of frees
  std::map<PgLockName, int> Held;  // how many times each lock is held
  std::set<PgLockName> Lost;       // lost with a session, until asked about
  bool NewlyLost = false;          // ... since PgSettleLockSession last asked
  int16_t Problem = StOk;          // why the last connection failed
  bool Unanswered = false;         // the last session stopped answering ...
  int64_t FailedConnectMs = 0;     // ... and a new one was last tried then
};

std::list<Session>& Sessions() {
  static auto* L = new std::list<Session>;  // never destroyed, as the connections
  return *L;
}

Session& SessionFor(const std::string& Uri) {
  for (Session& S : Sessions())
    if (S.Uri == Uri) return S;
  Session& S = Sessions().emplace_back();
  S.Uri = Uri;
  S.Owner = getpid();
  return S;
}

Session* Existing(const std::string& Uri) {
  for (Session& S : Sessions())
    if (S.Uri == Uri) return &S;
  return nullptr;
}

// The session stopped answering: a new one is not tried within a second.
void Stalled(Session& S) {
  S.Unanswered = true;
  S.FailedConnectMs = NowMs();
}

void Drop(Session& S) {
  if (S.Conn) PQsetnonblocking(S.Conn, 1);  // a goodbye that a stalled server would not take
  if (S.Conn) PQfinish(S.Conn);
  S.Conn = nullptr;
  S.InFlight = 0;
  S.Listening = false;
}

// The notices that came: true when there were some.
bool Noticed(PGconn* C) {
  bool Any = false;
  while (PGnotify* N = PQnotifies(C)) {
    PQfreemem(N);
    Any = true;
  }
  return Any;
}

// Waits for the answer in progress, at most until DeadlineMs, and at most a second once
// the program is told to stop.
bool Await(PGconn* C, int64_t DeadlineMs) {
  bool Told = false;
  while (PQisBusy(C)) {
    if (!Told && dos::Interrupted()) {
      Told = true;
      DeadlineMs = std::min(DeadlineMs, NowMs() + StalledConnectMs);
    }
    int64_t Left = std::min<int64_t>(DeadlineMs - NowMs(), 200);  // a stop is seen soon
    if (Left <= 0) return false;
    pollfd P{PQsocket(C), POLLIN, 0};
    int N = poll(&P, 1, static_cast<int>(Left));
    if (N < 0 && errno != EINTR) return false;
    if (N > 0 && PQconsumeInput(C) != 1) return false;
  }
  return true;
}

// A lock's head is waited for at most a second (catalog work on the file holds it that
// long at most, then the take counts as busy and a waiter asks again): an answer that
// has not come a second after that will not come.
constexpr int64_t HeadWaitMs = 1000;
int64_t HeadWait() { return std::min<int64_t>(PgBusyMs(), HeadWaitMs); }
int64_t AnswerDeadline() { return NowMs() + HeadWait() + 1000; }

// The answers of the frees sent before; false when the session is gone.
bool Collect(Session& S) {
  while (S.InFlight > 0) {
    if (!Await(S.Conn, AnswerDeadline())) {
      if (PQstatus(S.Conn) == CONNECTION_OK) Stalled(S);
      return false;
    }
    PGresult* R = PQgetResult(S.Conn);
    if (!R) {
      --S.InFlight;
      continue;
    }
    PQclear(R);
  }
  return PQstatus(S.Conn) == CONNECTION_OK;
}

// A take (Times > 0; Sure: looks whether the holders live; of a file's write lock and
// its catalog row when File) or a free (Times 0).
bool Send(Session& S, const PgLockName& L, int Times, bool Sure = true, int64_t File = 0) {
  std::string Space = std::to_string(L.Space), Key = std::to_string(L.Key),
              Mode = L.Exclusive ? "t" : "f", N = std::to_string(Times), Id = std::to_string(File);
  if (File != 0) {
    const char* Values[] = {Space.c_str(), Key.c_str(), S.Started.c_str(), Sure ? "t" : "f",
                            Id.c_str()};
    return PQsendQueryPrepared(S.Conn, "w", 5, Values, nullptr, nullptr, 1) == 1;
  }
  bool Take = Times > 0;
  const char* Values[] = {Space.c_str(),     Key.c_str(),
                          Mode.c_str(),      Take ? N.c_str() : S.Started.c_str(),
                          S.Started.c_str(), Sure ? "t" : "f"};
  return PQsendQueryPrepared(S.Conn, Take ? "t" : "f", Take ? 6 : 4, Values, nullptr, nullptr, 0) ==
         1;
}

// One call on the session and its answer: the result, or null when the session is gone.
PgResult Ask(Session& S, const PgLockName& L, int Times, bool Sure = true, int64_t File = 0) {
  if (!Collect(S) || !Send(S, L, Times, Sure, File) || !Await(S.Conn, AnswerDeadline())) {
    if (PQstatus(S.Conn) == CONNECTION_OK) Stalled(S);
    Drop(S);  // its locks are taken again on a new one
    return nullptr;
  }
  PgResult R(PQgetResult(S.Conn));
  while (PGresult* More = PQgetResult(S.Conn)) PQclear(More);
  (void)Noticed(S.Conn);
  return R;
}

enum class Taken { Yes, Busy, Gone };

Taken Take(Session& S, const PgLockName& L, int Times, int16_t& St, bool Sure = true,
           int64_t File = 0, PgResult* Row = nullptr) {
  PgResult R = Ask(S, L, Times, Sure, File);
  if (!R) return Taken::Gone;
  if (PQresultStatus(R.get()) == PGRES_TUPLES_OK && File != 0) {
    bool Got = PQntuples(R.get()) == 1 && PQnfields(R.get()) > PgWriteGotColumn &&
               PQgetvalue(R.get(), 0, PgWriteGotColumn)[0];
    if (Got && Row) *Row = std::move(R);
    return Got ? Taken::Yes : Taken::Busy;
  }
  if (PQresultStatus(R.get()) == PGRES_TUPLES_OK)
    return PQgetvalue(R.get(), 0, 0)[0] == 't' ? Taken::Yes : Taken::Busy;
  St = PgErrorStatus(R.get());
  // The head of the lock stayed taken for the lock timeout (catalog work on the file).
  return St == StFileInUse ? Taken::Busy : Taken::Gone;
}

bool Connect(Session& S) {
  S.Problem = StIoError;
  if (S.Unanswered && NowMs() - S.FailedConnectMs < StalledConnectMs) return false;
  S.Conn = PgOpenConnection(S.Uri, S.Unanswered ? StalledConnectMs : -1);
  if (PQstatus(S.Conn) != CONNECTION_OK) {
    S.FailedConnectMs = NowMs();
    return Drop(S), false;
  }
  S.Unanswered = false;
  PgResult R(PgExecWithin(S.Conn,
                          "SELECT current_schema(), (SELECT backend_start FROM pg_stat_activity "
                          "WHERE pid = pg_backend_pid())",
                          PgAnswerMs()));
  if (PQresultStatus(R.get()) != PGRES_TUPLES_OK) return Drop(S), false;
  S.Started = PQgetvalue(R.get(), 0, 1);
  if (PQgetisnull(R.get(), 0, 0)) {
    S.Problem = StAccessDenied;  // no schema this role may use
    return Drop(S), false;
  }
  std::string Schema = PQgetvalue(R.get(), 0, 0);
  char* Q = PQescapeIdentifier(S.Conn, Schema.c_str(), Schema.size());
  if (!Q) return Drop(S), false;
  S.QSchema = Q;
  PQfreemem(Q);
  int16_t St = PgEnsureLockTable(S.Conn, S.QSchema);
  if (St != StOk) {
    S.Problem = St;
    return Drop(S), false;
  }
  // The statements of the session, prepared under the names Send uses.
  const std::string& N = S.QSchema;
  R.reset(PgExecWithin(
      S.Conn,
      "SET lock_timeout = " + std::to_string(HeadWait()) +
          "; PREPARE t(bigint, bigint, boolean, integer, timestamptz, boolean) AS SELECT " + N +
          ".recmgr_lock_take($1, $2, $3, $4, $5, $6); PREPARE f(bigint, bigint, boolean, "
          "timestamptz) AS SELECT " +
          N +
          ".recmgr_lock_free($1, $2, $3, $4); PREPARE w(bigint, bigint, timestamptz, boolean, "
          "bigint) AS SELECT * FROM " +
          N + ".recmgr_lock_write($1, $2, $3, $4, $5)",
      PgAnswerMs()));
  if (PQresultStatus(R.get()) != PGRES_COMMAND_OK) return Drop(S), false;
  S.Problem = StOk;
  return true;
}

void LoseAll(Session& S) {
  for (const auto& [L, N] : S.Held) S.Lost.insert(L);
  if (!S.Held.empty()) S.NewlyLost = true;
  S.Held.clear();
}

// The session, made again when it is gone; the locks of the old one are taken again.
bool Ready(Session& S) {
  if (S.Conn && PQstatus(S.Conn) == CONNECTION_OK) return true;
  Drop(S);
  if (!Connect(S)) {
    LoseAll(S);
    return false;
  }
  auto Before = S.Held;
  S.Held.clear();
  for (const auto& [L, N] : Before) {
    int16_t St = StOk;
    Taken T = Take(S, L, N, St);
    if (T == Taken::Yes) {
      S.Held[L] = N;
      continue;
    }
    S.Lost.insert(L);
    S.NewlyLost = true;
    if (T == Taken::Gone) {
      Drop(S);
      S.Held.insert(Before.begin(), Before.end());
      LoseAll(S);
      return false;
    }
  }
  return true;
}

}  // namespace

PgGot PgTakeLock(const std::string& Uri, const PgLockName& L, int16_t* St, bool Sure, int64_t File,
                 PgResult* Row) {
  Session& S = SessionFor(Uri);
  int16_t Status = StIoError;
  for (int Try = 0; Try < 2; ++Try) {
    if (!Ready(S)) {
      Status = S.Problem != StOk ? S.Problem : StIoError;
      break;
    }
    Taken T = Take(S, L, 1, Status, Sure, File, Row);
    if (T == Taken::Yes) {
      ++S.Held[L];
      S.Lost.erase(L);
      return PgGot::Yes;
    }
    if (T == Taken::Busy) return PgGot::Busy;
    // The session went away under the call: once more on a new one (not when it
    // stopped answering: the call has waited long enough).
    if ((S.Conn && PQstatus(S.Conn) == CONNECTION_OK) || S.Unanswered) break;
    Status = StIoError;
  }
  if (St) *St = Status;
  return PgGot::Error;
}

bool PgSureAgain(int64_t& LastSureMs) {
  int64_t Now = NowMs();
  if (Now - LastSureMs < SureEveryMs) return false;
  LastSureMs = Now;
  return true;
}

PgGot PgWaitLock(const std::string& Uri, const PgLockName& L, int64_t DeadlineMs, int16_t* St,
                 int64_t File, PgResult* Row) {
  int64_t LastSure = NowMs();
  for (int64_t PollMs = FirstPollMs;; PollMs = std::min(LastPollMs, PollMs + 1)) {
    PgGot G = PgTakeLock(Uri, L, St, PollMs == FirstPollMs || PgSureAgain(LastSure), File, Row);
    int64_t Left = DeadlineMs - NowMs();
    if (G != PgGot::Busy || Left <= 0) {
      PgEndWait(Uri);
      return G;
    }
    PgAwaitFree(Uri, NowMs() + std::min(Left, PollMs), false);
  }
}

void PgEndWait(const std::string& Uri) {
  Session* S = Existing(Uri);
  if (!S || !S->Listening || !S->Conn || PQstatus(S->Conn) != CONNECTION_OK) return;
  S->Listening = false;
  if (!Collect(*S) || PQsendQuery(S->Conn, "UNLISTEN recmgr_locks") != 1) return Drop(*S);
  ++S->InFlight;
  PQflush(S->Conn);
}

void PgAwaitFree(const std::string& Uri, int64_t UntilMs, bool ReleaseEngine) {
  Session* S = Existing(Uri);
  auto Sleep = [&](int Fd) {
    int64_t Left = UntilMs - NowMs();
    if (Left <= 0) return;
    if (ReleaseEngine) UnlockEngine();
    pollfd P{Fd, POLLIN, 0};
    if (Fd < 0 || poll(&P, 1, static_cast<int>(Left)) < 0)
      usleep(static_cast<useconds_t>(Left * 1000));
    if (ReleaseEngine) LockEngine();
  };
  if (!S || !S->Conn || PQstatus(S->Conn) != CONNECTION_OK) return Sleep(-1);
  if (!S->Listening) {
    // From now on a free is noticed: the caller tries again at once.
    if (!Collect(*S)) return Drop(*S);
    PgResult R(PgExecWithin(S->Conn, "LISTEN recmgr_locks", PgAnswerMs()));
    if (PQstatus(S->Conn) != CONNECTION_OK) return Drop(*S);
    S->Listening = PQresultStatus(R.get()) == PGRES_COMMAND_OK;
    return;
  }
  if (S->InFlight == 0 && (PQconsumeInput(S->Conn) != 1 || Noticed(S->Conn))) return;
  PGconn* C = S->Conn;
  Sleep(PQsocket(C));
  // (Meanwhile the commit timer may have used the session, or dropped it.)
  if (S->Conn == C && S->InFlight == 0 && PQconsumeInput(C) == 1) (void)Noticed(C);
}

void PgFreeLock(const std::string& Uri, const PgLockName& L, bool AnswerLater) {
  Session* S = Existing(Uri);
  if (!S) return;
  S->Lost.erase(L);
  auto It = S->Held.find(L);
  if (It == S->Held.end()) return;
  if (--It->second == 0) S->Held.erase(It);
  // A session that is gone holds nothing: it is made again at the next take.
  if (!S->Conn || PQstatus(S->Conn) != CONNECTION_OK) return;
  if (!AnswerLater) {
    (void)Ask(*S, L, 0);
    return;
  }
  if (!Collect(*S) || !Send(*S, L, 0)) return Drop(*S);
  ++S->InFlight;
  PQflush(S->Conn);
}

bool PgLockLost(const std::string& Uri, const PgLockName& L) {
  Session* S = Existing(Uri);
  return S && S->Lost.erase(L) > 0;
}

bool PgSettleLockSession(const std::string& Uri) {
  Session* S = Existing(Uri);
  if (!S || S->Owner != getpid()) return false;
  // What the server sent meanwhile: the end of the session shows here.
  if (S->Conn && !S->Held.empty() && S->InFlight == 0) (void)PQconsumeInput(S->Conn);
  if (S->Conn) (void)Noticed(S->Conn);
  if (S->Conn && PQstatus(S->Conn) != CONNECTION_OK && !S->Held.empty()) (void)Ready(*S);
  bool Out = S->NewlyLost;
  S->NewlyLost = false;
  return Out;
}

void PgLockSessionStalled(const std::string& Uri) {
  Session* S = Existing(Uri);
  if (!S || S->Owner != getpid()) return;
  Stalled(*S);
  Drop(*S);
}

void PgForgetLockSessionsAfterFork() {
  // The parent's sessions: the child closes its copy of each socket and forgets them.
  static auto* ParentConnections = new std::vector<PGconn*>;  // reachable, never freed
  for (Session& S : Sessions()) {
    if (S.Conn && PQsocket(S.Conn) >= 0) close(PQsocket(S.Conn));
    if (S.Conn) ParentConnections->push_back(S.Conn);
  }
  Sessions().clear();
}

}  // namespace recmgr::engine
