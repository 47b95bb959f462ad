// A program's holds on files of a server, and its journals there.
//
// The holds are rows of the drive's lock table (PgLockTable.cpp) held by a session of
// their own, one per server, apart from the engine's shared connection and its lock
// session: they end with the process however it ends, and they never wait behind the
// engine's transaction. The session does not come back by itself: once it has ended,
// whatever it held is gone, which HeldThroughout tells. Catalog work of this process
// (rename, remove) runs on it while it lives, so that its holds do not stand in that
// work's way (a session's own locks never refuse it).
#include <unistd.h>

#include <algorithm>
#include <list>
#include <set>

#include "recmgr/engine/Engine.h"
#include "recmgr/engine/backends/pg/PgParts.h"
#include "recmgr/engine/backends/pg/PgStore.h"

namespace recmgr::engine {

namespace {

constexpr int HoldTries = 3;
constexpr int64_t FirstPollMs = 1, LastPollMs = 5;
const char* const UndefinedTable = "42P01";

struct Holding {
  PgServer Srv;
  uint64_t Session = 0;    // Srv.Connections when the first hold was taken
  bool Broken = false;     // a hold was lost on the way
  std::set<int64_t> Held;  // lock keys
};

std::list<Holding>& Holdings() {
  static auto* L = new std::list<Holding>;  // never destroyed, as the connections
  return *L;
}

Holding* Find(const std::string& Uri) {
  for (Holding& H : Holdings())
    if (H.Srv.Uri == Uri && H.Srv.Conn) return &H;
  return nullptr;
}

// The session that the server ended is found gone by the first exchange after it: the
// statements that begin a piece of work are sent once more, on a new session.
int16_t Exchange(PgServer& S, std::vector<PgStmt> St, std::vector<PgResult>& R) {
  int16_t Status = PgExchange(S, St, R);
  if (Status == StIoError && PQstatus(S.Conn) != CONNECTION_OK) Status = PgExchange(S, St, R);
  return Status;
}

Holding* FindOrConnect(const std::string& Uri, int16_t& St) {
  if (Holding* H = Find(Uri)) return H;
  Holding& H = Holdings().emplace_back();
  St = PgConnectAlone(Uri, H.Srv, PgBusyMs());
  if (St == StOk) St = PgEnsureLockTable(H.Srv);
  if (St != StOk) {
    PgDisconnect(H.Srv);
    Holdings().pop_back();
    return nullptr;
  }
  return &H;
}

PgStmt Free(const PgServer& S, int64_t Key) {
  return {PgLockCall(S.QSchema, "recmgr_lock_free") + "(0, $1, true, NULL)", {PgInt8(Key)}, false};
}

// One try at the hold of Key, or tries up to the busy time.
int16_t Take(PgServer& S, int64_t Key, bool Wait, bool& Got) {
  int64_t Deadline = NowMs() + PgBusyMs();
  for (int64_t PollMs = FirstPollMs;; PollMs = std::min(LastPollMs, PollMs + 1)) {
    std::vector<PgResult> R;
    int16_t St =
        PgExchange(S,
                   {{PgLockCall(S.QSchema, "recmgr_lock_take") + "(0, $1, true, 1, NULL, true)",
                     {PgInt8(Key)},
                     false}},
                   R);
    Got = St == StOk && PQgetvalue(R[0].get(), 0, 0)[0];
    if (St == StFileInUse) St = StOk;  // the lock's head stayed taken: busy
    if (St != StOk) return St;
    int64_t Left = Deadline - NowMs();
    if (Got || !Wait || Left <= 0) return StOk;
    usleep(static_cast<useconds_t>(std::min(Left, PollMs) * 1000));
  }
}

// The session the holds were taken in is the one that still answers.
bool SameSession(Holding& H) {
  if (H.Held.empty() || H.Broken) return !H.Broken;
  std::vector<PgResult> R;
  return PgExchange(H.Srv, {{"SELECT 1", {}, false}}, R) == StOk && H.Srv.Connections == H.Session;
}

std::string JournalTable(const PgServer& S) { return PgTable(S, "recmgr_journals"); }

// A connection for journal work: the holds' own, else Own, connected now.
PgServer* JournalConnection(const std::string& Uri, PgServer& Own) {
  if (Holding* H = Find(Uri)) return &H->Srv;
  return PgConnectAlone(Uri, Own, PgBusyMs()) == StOk ? &Own : nullptr;
}

void Done(PgServer& S, PgServer& Own) {
  if (&S == &Own) PgDisconnect(Own);
}

}  // namespace

PgServer* PgHoldConnection(const std::string& Uri) {
  Holding* H = Find(Uri);
  return H ? &H->Srv : nullptr;
}

bool PgIsHoldConnection(const PgServer& Srv) {
  for (const Holding& H : Holdings())
    if (&H.Srv == &Srv) return true;
  return false;
}

int16_t PgHold(const std::string& Uri, const std::string& Name, bool Alone, bool Wait) {
  int16_t Connected = StIoError;
  Holding* H = FindOrConnect(Uri, Connected);
  if (!H) return Connected;
  std::vector<PgResult> Probe;
  if (Exchange(H->Srv, {{"SELECT 1", {}, false}}, Probe) != StOk) return StIoError;
  if (H->Held.empty()) H->Session = H->Srv.Connections;
  for (int Try = 0; Try < HoldTries; ++Try) {
    int64_t Id = 0, LockId = 0;
    int16_t St = PgLookUpFile(H->Srv, Name, Id, LockId);
    if (St != StOk) return St;
    if (Id == 0) return StFileNotFound;
    if (LockId == 0) return StNotRecordFile;
    int64_t Key = Alone ? FileLockKey(LockId) : WriteLockKey(LockId);
    if (H->Held.count(Key)) return StOk;
    bool Got = false;
    St = Take(H->Srv, Key, Wait, Got);
    if (St != StOk) return St;
    if (!Got) return StFileInUse;
    // Renamed or replaced before the lock came: the name is another file's now.
    int64_t Again = 0, AgainLock = 0;
    St = PgLookUpFile(H->Srv, Name, Again, AgainLock);
    if (St == StOk && Again == Id && AgainLock == LockId) {
      H->Held.insert(Key);
      return StOk;
    }
    std::vector<PgResult> R;
    PgExchange(H->Srv, {Free(H->Srv, Key)}, R);
    if (St != StOk) return St;
  }
  return StFileInUse;
}

void PgLetGo(const std::string& Uri, const std::string& Name, bool Alone) {
  Holding* H = Find(Uri);
  if (!H) return;
  // The hold of the file the name stands for now (a rename keeps its lock id).
  int64_t Id = 0, LockId = 0;
  if (PgLookUpFile(H->Srv, Name, Id, LockId) != StOk || LockId == 0) return;
  int64_t Key = Alone ? FileLockKey(LockId) : WriteLockKey(LockId);
  if (!H->Held.count(Key)) return;
  // Given up before the session is asked again: a lost session is noticed here.
  if (!SameSession(*H)) H->Broken = true;
  std::vector<PgResult> R;
  PgExchange(H->Srv, {Free(H->Srv, Key)}, R);
  H->Held.erase(Key);
}

bool PgHeldThroughout(const std::string& Uri) {
  Holding* H = Find(Uri);
  return !H || SameSession(*H);
}

void PgLetGoAll(const std::string& Uri) {
  Holdings().remove_if([&](Holding& H) {
    if (H.Srv.Uri != Uri) return false;
    PgDisconnect(H.Srv);  // the session's locks end with it
    return true;
  });
}

void PgForgetHoldsAfterFork() {
  // The parent's sessions: the child closes its copy of each socket and forgets them.
  static auto* ParentConnections = new std::vector<PGconn*>;  // reachable, never freed
  for (Holding& H : Holdings()) {
    if (H.Srv.Conn && PQsocket(H.Srv.Conn) >= 0) close(PQsocket(H.Srv.Conn));
    if (H.Srv.Conn) ParentConnections->push_back(H.Srv.Conn);
    H.Srv.Conn = nullptr;
  }
  Holdings().clear();
}

// Work on a connection for journal work; a drive without a schema of its own keeps no
// journals: NoSchema is the answer there.
template <typename F>
int16_t OnJournalConnection(const std::string& Uri, int16_t NoSchema, F Work) {
  PgServer Own;
  PgServer* S = JournalConnection(Uri, Own);
  if (!S) return StIoError;
  int16_t Status = S->Schema.empty() ? NoSchema : Work(*S);
  Done(*S, Own);
  return Status;
}

int16_t PgWriteJournal(const std::string& Uri, const std::string& Name, const std::string& Body) {
  return OnJournalConnection(Uri, StAccessDenied, [&](PgServer& S) {
    // The table comes with the first journal, under the catalog lock as files do.
    if (int16_t Made = PgEnsureLockTable(S); Made != StOk) return Made;
    std::vector<PgStmt> St{
        {"BEGIN", {}, false},
        {"SET LOCAL synchronous_commit = on", {}, false},
        {PgLockCall(S.QSchema, "recmgr_lock_hold") + "(0, $1)", {PgInt8(CatalogLockKey())}, false},
        {"CREATE TABLE IF NOT EXISTS " + JournalTable(S) +
             "(name text COLLATE \"C\" PRIMARY KEY, body bytea NOT NULL)",
         {},
         false},
        {"INSERT INTO " + JournalTable(S) +
             "(name, body) VALUES ($1, $2) ON CONFLICT (name) DO UPDATE SET body = EXCLUDED.body",
         {PgText(Name), PgBytes(Body)},
         false},
        {"COMMIT", {}, false}};
    std::vector<PgResult> R;
    // A failure in between leaves the transaction to the exchange, which rolls it back.
    return Exchange(S, St, R);
  });
}

int16_t PgReadJournal(const std::string& Uri, const std::string& Name, std::string& Body,
                      bool& Found) {
  Found = false;
  return OnJournalConnection(Uri, StOk, [&](PgServer& S) {
    std::vector<PgResult> R;
    int16_t Status = Exchange(
        S, {{"SELECT body FROM " + JournalTable(S) + " WHERE name = $1", {PgText(Name)}, false}},
        R);
    if (Status == StOk && PQntuples(R[0].get()) == 1) {
      Found = true;
      Body = PgGetBytes(R[0].get(), 0, 0);
    } else if (Status != StOk && PgLastState() == UndefinedTable) {
      Status = StOk;  // no journal was ever written there
    }
    return Status;
  });
}

int16_t PgRemoveJournal(const std::string& Uri, const std::string& Name) {
  return OnJournalConnection(Uri, StOk, [&](PgServer& S) {
    std::vector<PgResult> R;
    int16_t Status =
        Exchange(S,
                 {{"BEGIN", {}, false},
                  {"SET LOCAL synchronous_commit = on", {}, false},
                  {"DELETE FROM " + JournalTable(S) + " WHERE name = $1", {PgText(Name)}, false},
                  {"COMMIT", {}, false}},
                 R);
    return Status != StOk && PgLastState() == UndefinedTable ? StOk : Status;
  });
}

}  // namespace recmgr::engine
