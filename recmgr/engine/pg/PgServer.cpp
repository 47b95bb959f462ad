#include "recmgr/engine/pg/PgServer.h"

#include <arpa/inet.h>
#include <unistd.h>

#include <cstring>
#include <list>

#include "recmgr/engine/Status.h"

namespace recmgr::engine {

namespace {

constexpr unsigned Int8Oid = 20, Int4Oid = 23, ByteaOid = 17, TextOid = 25;
// Parameters of one statement at most (the protocol allows 65535).
constexpr std::size_t MaxParams = 30000;

// The servers of this process. Never destroyed: the exit handler commits through them.
std::list<PgServer>& Servers() {
  static auto* L = new std::list<PgServer>;
  return *L;
}

std::string LastState;

void Quiet(void*, const char*) {}  // notices (IF NOT EXISTS ...) are not the caller's business

uint64_t BigEndian(const char* P, int N) {
  uint64_t V = 0;
  for (int I = 0; I < N; ++I) V = (V << 8) | static_cast<uint8_t>(P[I]);
  return V;
}

std::string Int(uint64_t V, int N) {
  std::string Out(static_cast<std::size_t>(N), '\0');
  for (int I = N - 1; I >= 0; --I, V >>= 8)
    Out[static_cast<std::size_t>(I)] = static_cast<char>(V & 0xFF);
  return Out;
}

// Statements of the session itself, outside pipeline mode.
bool Simple(PGconn* C, const std::string& Sql, std::string* Value = nullptr) {
  PgResult R(PQexec(C, Sql.c_str()));
  auto St = PQresultStatus(R.get());
  if (St != PGRES_COMMAND_OK && St != PGRES_TUPLES_OK) return false;
  if (Value)
    *Value = PQntuples(R.get()) && !PQgetisnull(R.get(), 0, 0) ? PQgetvalue(R.get(), 0, 0) : "";
  return true;
}

// A new session: where the files live, how long a lock may be waited for, quiet
// notices, then pipeline mode for good.
bool StartSession(PgServer& S) {
  PQsetNoticeProcessor(S.Conn, Quiet, nullptr);
  std::string Schema;
  if (!Simple(S.Conn, "SELECT current_schema()", &Schema)) return false;
  S.Schema = Schema;
  if (!Schema.empty()) {
    char* Q = PQescapeIdentifier(S.Conn, Schema.c_str(), Schema.size());
    if (!Q) return false;
    S.QSchema = Q;
    PQfreemem(Q);
  }
  if (S.LockTimeoutMs >= 0 &&
      !Simple(S.Conn, "SET lock_timeout = " + std::to_string(S.LockTimeoutMs)))
    return false;
  if (PQenterPipelineMode(S.Conn) != 1) return false;
  S.Prepared.clear();
  ++S.Connections;
  return true;
}

// The session went away: its transaction, its locks and its prepared statements too.
void LoseSession(PgServer& S) {
  if (S.InTxn || S.BeginPending || !PgQueueEmpty(S)) ++S.LossGen;
  S.InTxn = false;
  S.BeginPending = false;
  S.QueueOrder.clear();
  S.QueuedRows.clear();
  S.QueuedStmts.clear();
  S.Prepared.clear();
}

// A connection that went bad is made again; the locks of the files open on it are
// taken again (they went with the old session).
bool Reconnect(PgServer& S) {
  if (S.Conn && PQstatus(S.Conn) == CONNECTION_OK) return true;
  LoseSession(S);
  if (!S.Conn) {
    S.Conn = PQconnectdb(S.Uri.c_str());
  } else {
    PQreset(S.Conn);
  }
  if (PQstatus(S.Conn) != CONNECTION_OK || !StartSession(S)) {
    if (S.Conn && PQpipelineStatus(S.Conn) != PQ_PIPELINE_OFF) PQexitPipelineMode(S.Conn);
    return false;
  }
  if (!S.SessionLocks.empty()) {
    std::vector<PgStmt> Locks;
    for (const std::string& L : S.SessionLocks) Locks.push_back({L, {}, false});
    std::vector<PgResult> R;
    auto Keep = S.SessionLocks;
    S.SessionLocks.clear();  // not retaken twice from inside
    if (PgExchange(S, Locks, R) != StOk) R.clear();
    // A lock another program took meanwhile is lost: the next write that counts on it
    // is refused instead of going on without it.
    for (std::size_t I = 0; I < Keep.size(); ++I) {
      bool Again = I < R.size() && PQntuples(R[I].get()) == 1 && PQgetvalue(R[I].get(), 0, 0)[0];
      if (Again)
        S.SessionLocks.push_back(Keep[I]);
      else
        S.LostLocks.insert(Keep[I]);
    }
  }
  return true;
}

bool Send(PgServer& S, const PgStmt& St, int& Items) {
  std::size_t N = St.Params.size();
  std::vector<const char*> Values(N);
  std::vector<int> Lengths(N), Formats(N, 1);
  std::vector<Oid> Types(N);
  for (std::size_t I = 0; I < N; ++I) {
    const PgValue& V = St.Params[I];
    Values[I] = V.Null ? nullptr : V.Bytes.data();
    Lengths[I] = static_cast<int>(V.Bytes.size());
    Types[I] = V.Type;
  }
  int Count = static_cast<int>(N);
  if (!St.Prepare)
    return ++Items, PQsendQueryParams(S.Conn, St.Sql.c_str(), Count, Types.data(), Values.data(),
                                      Lengths.data(), Formats.data(), 1) == 1;
  auto It = S.Prepared.find(St.Sql);
  if (It == S.Prepared.end()) {
    std::string Name = "r" + std::to_string(S.Prepared.size() + 1);
    if (PQsendPrepare(S.Conn, Name.c_str(), St.Sql.c_str(), Count, Types.data()) != 1) return false;
    ++Items;
    It = S.Prepared.emplace(St.Sql, Name).first;
  }
  ++Items;
  return PQsendQueryPrepared(S.Conn, It->second.c_str(), Count, Values.data(), Lengths.data(),
                             Formats.data(), 1) == 1;
}

// The queued rows as multi-row INSERT statements.
void RowStatements(PgServer& S, std::vector<PgStmt>& Out) {
  for (const std::string& Table : S.QueueOrder) {
    PgQueuedRows& Q = S.QueuedRows[Table];
    std::size_t Cols = static_cast<std::size_t>(Q.Columns);
    std::size_t Rows = Q.Values.size() / Cols, PerStmt = std::max<std::size_t>(1, MaxParams / Cols);
    for (std::size_t First = 0; First < Rows; First += PerStmt) {
      std::size_t Last = std::min(Rows, First + PerStmt);
      PgStmt St{Q.Head, {}, false};
      std::size_t P = 1;
      for (std::size_t R = First; R < Last; ++R) {
        St.Sql += R == First ? "(" : ",(";
        for (std::size_t C = 0; C < Cols; ++C, ++P) St.Sql += (C ? ",$" : "$") + std::to_string(P);
        St.Sql += ")";
      }
      St.Params.assign(
          std::make_move_iterator(Q.Values.begin() + static_cast<std::ptrdiff_t>(First * Cols)),
          std::make_move_iterator(Q.Values.begin() + static_cast<std::ptrdiff_t>(Last * Cols)));
      Out.push_back(std::move(St));
    }
  }
  S.QueueOrder.clear();
  S.QueuedRows.clear();
}

}  // namespace

PgValue PgInt8(int64_t V) { return {Int(static_cast<uint64_t>(V), 8), Int8Oid, false}; }
PgValue PgInt4(int32_t V) { return {Int(static_cast<uint32_t>(V), 4), Int4Oid, false}; }
PgValue PgBytes(std::string_view B) { return {std::string(B), ByteaOid, false}; }
PgValue PgText(std::string_view T) { return {std::string(T), TextOid, false}; }
PgValue PgNull(unsigned Type) { return {std::string(), Type, true}; }

int64_t PgGetInt8(const PGresult* R, int Row, int Col) {
  return static_cast<int64_t>(BigEndian(PQgetvalue(R, Row, Col), 8));
}
int32_t PgGetInt4(const PGresult* R, int Row, int Col) {
  return static_cast<int32_t>(BigEndian(PQgetvalue(R, Row, Col), 4));
}
std::string_view PgGetBytes(const PGresult* R, int Row, int Col) {
  return {PQgetvalue(R, Row, Col), static_cast<std::size_t>(PQgetlength(R, Row, Col))};
}
bool PgIsNull(const PGresult* R, int Row, int Col) { return PQgetisnull(R, Row, Col) == 1; }

int16_t PgConnect(const std::string& Uri, PgServer*& Out) {
  for (PgServer& S : Servers())
    if (S.Uri == Uri) {
      Out = &S;
      ++S.Users;
      return StOk;
    }
  // A connection that no file uses any more goes when another server is wanted.
  Servers().remove_if([](PgServer& Idle) {
    if (Idle.Users > 0 || Idle.InTxn || !PgQueueEmpty(Idle)) return false;
    if (Idle.Conn) PQfinish(Idle.Conn);
    return true;
  });
  PgServer& S = Servers().emplace_back();
  S.Uri = Uri;
  if (!Reconnect(S)) {
    if (S.Conn) PQfinish(S.Conn);
    Servers().pop_back();
    return StIoError;
  }
  ++S.Users;
  Out = &S;
  return StOk;
}

int16_t PgConnectAlone(const std::string& Uri, PgServer& Srv, int LockTimeoutMs) {
  Srv.Uri = Uri;
  Srv.LockTimeoutMs = LockTimeoutMs;
  if (Reconnect(Srv)) return StOk;
  PgDisconnect(Srv);
  return StIoError;
}

void PgDisconnect(PgServer& Srv) {
  if (Srv.Conn) PQfinish(Srv.Conn);
  Srv.Conn = nullptr;
}

// The connection stays for the next file on the same server.
void PgRelease(PgServer& Srv) { --Srv.Users; }

void PgForgetAfterFork() {
  // The sessions are the parent's: PQfinish would end them. The child closes its copy
  // of each socket (the parent's stays open), so that the parent's session, and its
  // locks, end with the parent and not only once every child is gone too. The
  // connections themselves are left as they are.
  static auto* ParentConnections = new std::vector<PGconn*>;  // reachable, never freed
  for (PgServer& S : Servers()) {
    if (S.Conn && PQsocket(S.Conn) >= 0) close(PQsocket(S.Conn));
    if (S.Conn) ParentConnections->push_back(S.Conn);
    S.Conn = nullptr;
  }
  Servers().clear();
}

void PgEnsureTxn(PgServer& Srv) {
  if (Srv.InTxn || Srv.BeginPending) return;
  Srv.BeginPending = true;
}

void PgQueueRow(PgServer& Srv, const std::string& Head, int Columns, std::vector<PgValue> Values) {
  auto It = Srv.QueuedRows.find(Head);
  if (It == Srv.QueuedRows.end()) {
    Srv.QueueOrder.push_back(Head);
    It = Srv.QueuedRows.emplace(Head, PgQueuedRows{Head, Columns, {}}).first;
  }
  for (PgValue& V : Values) It->second.Values.push_back(std::move(V));
}

void PgQueueStmt(PgServer& Srv, PgStmt Stmt) { Srv.QueuedStmts.push_back(std::move(Stmt)); }

bool PgQueueEmpty(const PgServer& Srv) { return Srv.QueueOrder.empty() && Srv.QueuedStmts.empty(); }

int16_t PgErrorStatus(const PGresult* R) {
  const char* State = R ? PQresultErrorField(R, PG_DIAG_SQLSTATE) : nullptr;
  std::string S = State ? State : "";
  if (S == "23505") return StDuplicate;
  if (S == "55P03" || S == "40P01" || S == "40001" || S == "57014") return StFileInUse;
  if (S == "53100") return StDiskFull;
  if (S == "42501" || S == "25006") return StAccessDenied;
  return StIoError;
}

const std::string& PgLastState() { return LastState; }

int16_t PgExchange(PgServer& Srv, std::vector<PgStmt>&& Stmts, std::vector<PgResult>& Results) {
  return PgExchange(Srv, Stmts, Results);
}

namespace {
int16_t Exchange(PgServer& Srv, std::vector<PgStmt>& Stmts, std::vector<PgResult>& Results,
                 bool Savepoint);
}  // namespace

int16_t PgExchange(PgServer& Srv, std::vector<PgStmt>& Stmts, std::vector<PgResult>& Results) {
  return Exchange(Srv, Stmts, Results, false);
}

int16_t PgExchangeUnderSavepoint(PgServer& Srv, std::vector<PgStmt>& Stmts,
                                 std::vector<PgResult>& Results) {
  return Exchange(Srv, Stmts, Results, true);
}

namespace {

int16_t Exchange(PgServer& Srv, std::vector<PgStmt>& Stmts, std::vector<PgResult>& Results,
                 bool Savepoint) {
  LastState.clear();
  Results.clear();
  std::size_t LostBefore = Srv.LostLocks.size();
  // A session that lost a lock to another program on the way does not carry on with
  // the call that found it gone: the call may count on the lock.
  if (!Reconnect(Srv) || Srv.LostLocks.size() > LostBefore) {
    Results.resize(Stmts.size());
    return StIoError;
  }
  std::vector<PgStmt> Ahead;
  bool Began = Srv.BeginPending;
  if (Srv.BeginPending) Ahead.push_back({"BEGIN", {}, false});
  RowStatements(Srv, Ahead);
  for (PgStmt& St : Srv.QueuedStmts) Ahead.push_back(std::move(St));
  Srv.QueuedStmts.clear();
  if (!Ahead.empty()) ++Srv.Flushes;
  if (Began) {
    Srv.BeginPending = false;
    Srv.InTxn = true;
    ++Srv.TxnSerial;
  }

  // What went out: per statement the number of results it gives (a prepare gives one
  // more) and whether it is the caller's.
  struct Sent {
    int Items;
    bool Mine;
    const std::string* Sql;
  };
  std::vector<Sent> Order;
  bool SendOk = true;
  for (std::size_t I = 0; I < Ahead.size() + Stmts.size() && SendOk; ++I) {
    PgStmt& St = I < Ahead.size() ? Ahead[I] : Stmts[I - Ahead.size()];
    int Items = 0;
    std::size_t PreparedBefore = Srv.Prepared.size();
    SendOk = Send(Srv, St, Items);
    if (!SendOk && Srv.Prepared.size() > PreparedBefore) Srv.Prepared.erase(St.Sql);
    Order.push_back({Items, I >= Ahead.size(), &St.Sql});
  }
  if (SendOk) SendOk = PQpipelineSync(Srv.Conn) == 1;

  int16_t First = StOk;
  Results.resize(Stmts.size());
  std::size_t Mine = 0;
  bool Lost = !SendOk;
  for (const Sent& S : Order) {
    if (Lost) break;
    PgResult Kept;
    for (int Item = 0; Item < S.Items && !Lost; ++Item) {
      // Each item: its results, then a null.
      bool IsPrepare = S.Items == 2 && Item == 0;
      for (;;) {
        PGresult* R = PQgetResult(Srv.Conn);
        if (!R) {
          if (PQstatus(Srv.Conn) != CONNECTION_OK) Lost = true;
          break;
        }
        ExecStatusType T = PQresultStatus(R);
        if (T == PGRES_FATAL_ERROR || T == PGRES_PIPELINE_ABORTED) {
          if (T == PGRES_FATAL_ERROR && First == StOk) {
            First = PgErrorStatus(R);
            const char* State = PQresultErrorField(R, PG_DIAG_SQLSTATE);
            LastState = State ? State : "";
          }
          if (IsPrepare) Srv.Prepared.erase(*S.Sql);
        }
        if (!IsPrepare)
          Kept.reset(R);
        else
          PQclear(R);
        if (PQstatus(Srv.Conn) != CONNECTION_OK) {
          Lost = true;
          break;
        }
      }
    }
    if (S.Mine) Results[Mine++] = std::move(Kept);
  }
  if (!Lost) {
    // The sync's own answer.
    for (;;) {
      PGresult* R = PQgetResult(Srv.Conn);
      if (!R) {
        if (PQstatus(Srv.Conn) != CONNECTION_OK) {
          Lost = true;
          break;
        }
        continue;
      }
      bool Sync = PQresultStatus(R) == PGRES_PIPELINE_SYNC;
      PQclear(R);
      if (Sync) break;
    }
  }
  if (Lost || PQstatus(Srv.Conn) != CONNECTION_OK) {
    if (!Ahead.empty()) ++Srv.LossGen;
    LoseSession(Srv);
    return StIoError;
  }
  // A failure inside the transaction ended it: what it held is gone (but for what
  // ran under a savepoint, which alone is undone).
  PGTransactionStatusType Tx = PQtransactionStatus(Srv.Conn);
  bool WasInTxn = Srv.InTxn;
  std::string State = LastState;
  if (Tx == PQTRANS_INERROR && Savepoint) {
    std::vector<PgStmt> Back{{"ROLLBACK TO SAVEPOINT w", {}, false},
                             {"RELEASE SAVEPOINT w", {}, false}};
    std::vector<PgResult> Ignored;
    if (Exchange(Srv, Back, Ignored, false) == StOk) {
      LastState = State;
      return First;
    }
    Tx = PQtransactionStatus(Srv.Conn);
  }
  if (Tx == PQTRANS_INERROR) {
    std::vector<PgStmt> Back{{"ROLLBACK", {}, false}};
    std::vector<PgResult> Ignored;
    Srv.InTxn = false;
    ++Srv.LossGen;
    Exchange(Srv, Back, Ignored, false);
  } else {
    Srv.InTxn = Tx == PQTRANS_INTRANS;
    if (First != StOk && WasInTxn && !Srv.InTxn) ++Srv.LossGen;
  }
  LastState = State;
  return First;
}

}  // namespace

int16_t PgFlush(PgServer& Srv) {
  if (PgQueueEmpty(Srv) && !Srv.BeginPending) return StOk;
  std::vector<PgStmt> None;
  std::vector<PgResult> Results;
  return PgExchange(Srv, None, Results);
}

std::string PgTable(const PgServer& Srv, const std::string& Name) {
  char* Q = PQescapeIdentifier(Srv.Conn, Name.c_str(), Name.size());
  std::string Out = Srv.QSchema + "." + (Q ? Q : "\"\"");
  if (Q) PQfreemem(Q);
  return Out;
}

}  // namespace recmgr::engine
