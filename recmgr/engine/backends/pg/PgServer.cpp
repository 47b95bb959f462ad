#include "recmgr/engine/backends/pg/PgServer.h"

#include <arpa/inet.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <list>

#include "dos/Interrupts.h"
#include "recmgr/engine/Engine.h"
#include "recmgr/engine/Status.h"
#include "recmgr/engine/backends/pg/PgParts.h"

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
std::string Problem;  // why the last connection failed, as PgProblem gives it

// Notices (IF NOT EXISTS ..., the server's warning that it ends the session) are not
// the caller's business, and never reach its standard error.
void Quiet(void*, const char*) {}

// How long to wait for a new session before the attempt counts as failed, and how
// soon a TCP connection whose peer went away is noticed; the URI's own values, or the
// environment's, win.
struct Default {
  const char* Key;
  const char* Env;
  const char* Value;
};
constexpr Default Defaults[] = {{"connect_timeout", "PGCONNECT_TIMEOUT", "10"},
                                {"keepalives_idle", nullptr, "5"},
                                {"keepalives_interval", nullptr, "2"},
                                {"keepalives_count", nullptr, "3"},
                                {"tcp_user_timeout", nullptr, "10000"}};

// How long a wait on the server may go on once the program was told to stop (SIGINT,
// SIGTERM, SIGHUP, as programs that catch them see it): a server that answers does so
// by then, and the program's undo gets its answers; one that does not is given up.
constexpr int64_t InterruptedWaitMs = 1000;

// A waiting connection's socket: ready for Events (POLLIN, POLLOUT) at most until
// DeadlineMs (-1 without end), and at most a second once the program is told to stop.
// 0 when the time ran out or the socket failed, else the events it is ready for.
short AwaitSocket(PGconn* C, short Events, int64_t DeadlineMs) {
  int Fd = PQsocket(C);
  if (Fd < 0) return 0;
  bool Told = false;
  for (;;) {
    if (!Told && dos::Interrupted()) {
      Told = true;
      int64_t Soon = NowMs() + InterruptedWaitMs;
      if (DeadlineMs < 0 || DeadlineMs > Soon) DeadlineMs = Soon;
    }
    // In slices, so that a stop that comes while it waits is seen.
    int Wait = 200;
    if (DeadlineMs >= 0) {
      int64_t Left = DeadlineMs - NowMs();
      if (Left <= 0) return 0;
      Wait = static_cast<int>(std::min<int64_t>(Left, Wait));
    }
    pollfd P{Fd, Events, 0};
    int N = poll(&P, 1, Wait);
    // An error or hang-up shows in what is read next.
    if (N > 0) return P.revents & (POLLERR | POLLHUP) ? POLLIN : P.revents;
    if (N < 0 && errno != EINTR) return 0;
  }
}

// A session that stopped answering is ended by the server, from a session of its own,
// before the call that gave up on it answers: its backend, once it goes on, runs
// nothing more of what it was sent (a cancel would not do: a backend that waits for
// its next statement ignores it, then runs what it finds, a COMMIT among it). Bounded
// by the connect timeout; when no session can be had, the server ends the stalled one
// as soon as it finds its connection closed.
void EndStalled(PgServer& S) {
  int Pid = PQbackendPID(S.Conn);
  if (PQsocket(S.Conn) >= 0) shutdown(PQsocket(S.Conn), SHUT_RDWR);
  S.Unanswered = true;
  PGconn* Other = PgOpenConnection(S.Uri, InterruptedWaitMs);
  if (Pid > 0 && PQstatus(Other) == CONNECTION_OK)
    PQclear(PQexec(Other, ("SELECT pg_terminate_backend(" + std::to_string(Pid) + ")").c_str()));
  else
    S.FailedConnectMs = NowMs();
  PQfinish(Other);
  PgLockSessionStalled(S.Uri);  // the server that stalls one session is not asked again at once
}

// The URI's password, to be kept out of every message (empty when it has none).
std::string PasswordOf(const std::string& Uri) {
  std::string Out;
  if (PQconninfoOption* O = PQconninfoParse(Uri.c_str(), nullptr)) {
    for (PQconninfoOption* I = O; I->keyword; ++I)
      if (std::strcmp(I->keyword, "password") == 0 && I->val) Out = I->val;
    PQconninfoFree(O);
  }
  if (Out.empty()) {
    // A URI libpq cannot read: user:password@ by hand.
    std::size_t From = Uri.find("://"), At = Uri.find('@');
    if (From != std::string::npos && At != std::string::npos && At > From) {
      std::size_t Colon = Uri.find(':', From + 3);
      if (Colon != std::string::npos && Colon < At) Out = Uri.substr(Colon + 1, At - Colon - 1);
    }
  }
  return Out;
}

// What failed, from libpq's message: the part of the setting to look at.
const char* FailedPart(const std::string& M) {
  auto Has = [&](const char* T) { return M.find(T) != std::string::npos; };
  if (Has("SSL") || Has("ssl") || Has("certificate") || Has("GSS")) return "TLS";
  if (Has("could not translate host name") || Has("Name or service not known") ||
      Has("Temporary failure in name resolution"))
    return "host";
  if (Has("password") || Has("authentication") || Has("no pg_hba.conf entry") || Has("fe_sendauth"))
    return "authentication";
  if (Has("database \"") && Has("does not exist")) return "database";
  if (Has("role \"") && Has("does not exist")) return "role";
  if (Has("not permitted to log in")) return "role";
  if (Has("invalid URI") || Has("invalid connection option") || Has("missing \"=\"") ||
      Has("invalid percent-encoded") || Has("unterminated quoted string") ||
      Has("invalid integer value") || Has("invalid sslmode") || Has("invalid value"))
    return "URI";
  if (Has("Connection refused") || Has("No such file or directory") || Has("timeout expired") ||
      Has("port"))
    return "port";
  return "connection";
}

void NoteProblem(const std::string& Uri, const char* Message) {
  std::string M = Message ? Message : "";
  std::string Secret = PasswordOf(Uri);
  if (!Secret.empty())
    for (std::size_t At; (At = M.find(Secret)) != std::string::npos;)
      M.replace(At, Secret.size(), "***");
  // One line: libpq's lines joined, its doubled spaces after FATAL: made single.
  std::string Line;
  for (char Ch : M) {
    if (Ch == '\t') Ch = ' ';
    if (Ch == '\n') {
      if (!Line.empty() && Line.back() != ' ') Line += "; ";
      continue;
    }
    if (Ch == ' ' && !Line.empty() && Line.back() == ' ') continue;
    Line += Ch;
  }
  while (!Line.empty() && (Line.back() == ' ' || Line.back() == ';')) Line.pop_back();
  Problem = std::string(FailedPart(M)) + ": " + Line;
}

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
  PgResult R(PgExecWithin(C, Sql, PgAnswerMs()));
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
  if (!Simple(S.Conn, "SELECT current_schema()", &Schema)) {
    NoteProblem(S.Uri, PQerrorMessage(S.Conn));
    return false;
  }
  S.Schema = Schema;
  if (Schema.empty()) {
    std::string Path;
    (void)Simple(S.Conn, "SELECT current_setting('search_path')", &Path);
    Problem = "schema rights: the role " + std::string(PQuser(S.Conn)) +
              " may use no schema of its search path (" + Path + ")";
  } else {
    Problem.clear();
    char* Q = PQescapeIdentifier(S.Conn, Schema.c_str(), Schema.size());
    if (!Q) return false;
    S.QSchema = Q;
    PQfreemem(Q);
  }
  if (S.LockTimeoutMs >= 0 &&
      !Simple(S.Conn, "SET lock_timeout = " + std::to_string(S.LockTimeoutMs)))
    return false;
  // Nothing is sent in blocking mode: a server that stops reading must not hold a
  // write up without end.
  if (PQenterPipelineMode(S.Conn) != 1 || PQsetnonblocking(S.Conn, 1) != 0) return false;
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
  if (S.Conn && !S.Broken && PQstatus(S.Conn) == CONNECTION_OK) return true;
  LoseSession(S);
  // A new connection (not PQreset: its wait is libpq's own). The old one stays until
  // there is a new one, given up, for what asks the connection about itself.
  if (S.Unanswered && S.Conn && NowMs() - S.FailedConnectMs < InterruptedWaitMs) {
    S.Broken = true;
    return false;
  }
  PGconn* Fresh = PgOpenConnection(S.Uri, S.Unanswered ? InterruptedWaitMs : -1);
  if (PQstatus(Fresh) == CONNECTION_OK) {
    S.Unanswered = false;
  } else {
    S.FailedConnectMs = NowMs();
    if (S.Unanswered) PgLockSessionStalled(S.Uri);  // nor is the lock session's tried now
  }
  if (PQstatus(Fresh) != CONNECTION_OK && S.Conn) {
    PQfinish(Fresh);
    S.Broken = true;
    return false;
  }
  if (S.Conn) {
    PQsetnonblocking(S.Conn, 1);  // a goodbye that a stalled server would not take
    PQfinish(S.Conn);
  }
  S.Conn = Fresh;
  S.Broken = false;
  if (PQstatus(S.Conn) != CONNECTION_OK || !StartSession(S)) {
    if (S.Conn && PQpipelineStatus(S.Conn) != PQ_PIPELINE_OFF) PQexitPipelineMode(S.Conn);
    S.Broken = true;  // a session that did not start is not used
    return false;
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

PGconn* PgOpenConnection(const std::string& Uri, int64_t WithinMs) {
  std::vector<const char*> Keys, Values;
  for (const Default& D : Defaults) {
    if (D.Env && std::getenv(D.Env)) continue;
    Keys.push_back(D.Key);
    Values.push_back(D.Value);
  }
  // The URI comes last: what it says wins over the defaults before it.
  Keys.push_back("dbname");
  Values.push_back(Uri.c_str());
  Keys.push_back(nullptr);
  Values.push_back(nullptr);
  // Connected step by step, so that the wait is the record manager's own (a program
  // told to stop does not wait out the connect timeout): at most the connect timeout
  // as the setting gives it (libpq leaves it to the caller on this path), or WithinMs.
  PGconn* C = PQconnectStartParams(Keys.data(), Values.data(), 1);
  if (!C) {
    NoteProblem(Uri, "out of memory");
    return C;
  }
  PQsetNoticeProcessor(C, Quiet, nullptr);
  int64_t TimeoutMs = 0;
  if (PQconninfoOption* O = PQconninfo(C)) {
    for (PQconninfoOption* I = O; I->keyword; ++I)
      if (std::strcmp(I->keyword, "connect_timeout") == 0 && I->val)
        TimeoutMs = std::atoll(I->val) * 1000;
    PQconninfoFree(O);
  }
  if (TimeoutMs > 0 && TimeoutMs < 2000) TimeoutMs = 2000;  // as libpq rounds it
  if (WithinMs >= 0 && (TimeoutMs <= 0 || WithinMs < TimeoutMs)) TimeoutMs = WithinMs;
  int64_t Deadline = TimeoutMs > 0 ? NowMs() + TimeoutMs : -1;
  for (PostgresPollingStatusType P = PGRES_POLLING_WRITING;
       PQstatus(C) != CONNECTION_BAD && P != PGRES_POLLING_OK;) {
    if (P == PGRES_POLLING_FAILED) break;
    if (!AwaitSocket(C, P == PGRES_POLLING_READING ? POLLIN : POLLOUT, Deadline)) {
      PQfinish(C);
      NoteProblem(Uri, "connection to server failed: timeout expired");
      return nullptr;
    }
    P = PQconnectPoll(C);
  }
  if (PQstatus(C) != CONNECTION_OK) NoteProblem(Uri, PQerrorMessage(C));
  return C;
}

const std::string& PgProblem() { return Problem; }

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

// The next answer on the connection, waiting for it with poll: null at the end of a
// statement's answers, or with Lost set when the connection failed (the server went
// away: its socket says so, and so does reading it) or sent nothing for BoundMs
// (Stalled set too).
PGresult* NextResult(PgServer& S, bool& Lost, bool& Stalled, int64_t BoundMs) {
  int64_t Deadline = NowMs() + BoundMs;
  while (PQisBusy(S.Conn)) {
    short Ready = AwaitSocket(S.Conn, POLLIN, Deadline);
    if (!Ready && PQsocket(S.Conn) >= 0) Stalled = true;  // (poll itself hardly fails)
    if (!Ready || PQconsumeInput(S.Conn) != 1) {
      Lost = true;
      return nullptr;
    }
  }
  PGresult* R = PQgetResult(S.Conn);
  if (!R && PQstatus(S.Conn) != CONNECTION_OK) Lost = true;
  return R;
}

// Sends what libpq holds for the server, reading its answers meanwhile (a server that
// answers while it is sent to must not be kept waiting). False when the connection
// failed or the server took nothing for BoundMs (Stalled then).
bool SendAll(PgServer& S, bool& Stalled, int64_t BoundMs) {
  for (int64_t Deadline = NowMs() + BoundMs;;) {
    int F = PQflush(S.Conn);
    if (F == 0) return true;
    if (F < 0) return false;
    short Ready = AwaitSocket(S.Conn, POLLIN | POLLOUT, Deadline);
    if (!Ready) {
      Stalled = PQsocket(S.Conn) >= 0;
      return false;
    }
    if (Ready & POLLIN && PQconsumeInput(S.Conn) != 1) return false;
    if (Ready & POLLOUT) Deadline = NowMs() + BoundMs;
  }
}

// Whether the transaction Txid, whose COMMIT went out without an answer, committed:
// asked on a new session, which the server may take a moment to give (a restart) and
// where the ended session may still be finishing (in progress). At most the busy time;
// false also when it could not be told by then.
bool CommitCommitted(PgServer& S, int64_t Txid) {
  int64_t Deadline = NowMs() + PgBusyMs();
  for (;;) {
    if (Reconnect(S)) {
      std::vector<PgStmt> Ask{{"SELECT txid_status($1)", {PgInt8(Txid)}, false}};
      std::vector<PgResult> R;
      if (Exchange(S, Ask, R, false) == StOk && R[0] && PQntuples(R[0].get()) == 1 &&
          !PgIsNull(R[0].get(), 0, 0)) {
        std::string_view V = PgGetBytes(R[0].get(), 0, 0);
        if (V == "committed") return true;
        if (V == "aborted") return false;
      } else if (R.size() == 1 && R[0] && PgIsNull(R[0].get(), 0, 0)) {
        return false;  // too old to be known: cannot be this one
      }
    }
    if (NowMs() >= Deadline) return false;
    usleep(50 * 1000);
  }
}

int16_t Exchange(PgServer& Srv, std::vector<PgStmt>& Stmts, std::vector<PgResult>& Results,
                 bool Savepoint) {
  LastState.clear();
  Results.clear();
  // A call does not carry on once the lock session lost a lock to another program on
  // the way: the call may count on the lock.
  if (!Reconnect(Srv) || PgSettleLockSession(Srv.Uri)) {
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
  // more), whether it is the caller's, and whether it is the COMMIT or the look at
  // the transaction's id that goes just before it (the server is asked to send that
  // answer at once, so that it is here before the COMMIT runs).
  enum class Role { Plain, Txid, Commit };
  struct Sent {
    int Items;
    bool Mine;
    const std::string* Sql;
    Role Is;
  };
  // (Made here, not static: the exit handler commits after static objects are gone.)
  const PgStmt TxidStmt{"SELECT txid_current()", {}, false};
  std::vector<Sent> Order;
  bool SendOk = true;
  // (A transaction begins either ahead, or with a BEGIN of the caller's own that
  // comes with its COMMIT in the same round trip, as catalog work does.)
  bool TxnOpen = Srv.InTxn;
  for (std::size_t I = 0; I < Ahead.size() + Stmts.size() && SendOk; ++I) {
    PgStmt& St = I < Ahead.size() ? Ahead[I] : Stmts[I - Ahead.size()];
    if (St.Sql == "BEGIN" && !St.Prepare) TxnOpen = true;
    bool IsCommit = St.Sql == "COMMIT" && !St.Prepare && TxnOpen;
    if (IsCommit) {
      int Items = 0;
      SendOk = Send(Srv, TxidStmt, Items) && PQsendFlushRequest(Srv.Conn) == 1;
      Order.push_back({Items, false, &TxidStmt.Sql, Role::Txid});
      if (!SendOk) break;
    }
    int Items = 0;
    std::size_t PreparedBefore = Srv.Prepared.size();
    SendOk = Send(Srv, St, Items);
    if (!SendOk && Srv.Prepared.size() > PreparedBefore) Srv.Prepared.erase(St.Sql);
    Order.push_back({Items, I >= Ahead.size(), &St.Sql, IsCommit ? Role::Commit : Role::Plain});
  }
  bool Long = false;
  for (const PgStmt& St : Stmts) Long = Long || St.Long;
  int64_t BoundMs = Long ? PgLongAnswerMs() : PgAnswerMs();
  bool Stalled = false;
  if (SendOk) SendOk = PQpipelineSync(Srv.Conn) == 1;
  if (SendOk) SendOk = SendAll(Srv, Stalled, BoundMs);

  int16_t First = StOk;
  Results.resize(Stmts.size());
  std::size_t Mine = 0;
  bool Lost = !SendOk;
  int64_t Txid = 0;             // the transaction's id, once its answer came
  bool CommitAnswered = false;  // the COMMIT's own answer came (whatever it says)
  bool CommitRefused = false;
  for (const Sent& S : Order) {
    if (Lost) break;
    PgResult Kept;
    for (int Item = 0; Item < S.Items && !Lost; ++Item) {
      // Each item: its results, then a null.
      bool IsPrepare = S.Items == 2 && Item == 0;
      for (;;) {
        PGresult* R = NextResult(Srv, Lost, Stalled, BoundMs);
        if (!R) break;
        ExecStatusType T = PQresultStatus(R);
        if (T == PGRES_FATAL_ERROR || T == PGRES_PIPELINE_ABORTED) {
          if (T == PGRES_FATAL_ERROR && First == StOk) {
            First = PgErrorStatus(R);
            const char* State = PQresultErrorField(R, PG_DIAG_SQLSTATE);
            LastState = State ? State : "";
          }
          if (IsPrepare) Srv.Prepared.erase(*S.Sql);
          if (S.Is == Role::Commit) CommitRefused = true;
        } else if (!IsPrepare && S.Is == Role::Txid && T == PGRES_TUPLES_OK && PQntuples(R) == 1 &&
                   PQgetlength(R, 0, 0) == 8) {
          Txid = PgGetInt8(R, 0, 0);
        }
        if (!IsPrepare && S.Is == Role::Commit) CommitAnswered = true;
        if (!IsPrepare)
          Kept.reset(R);
        else
          PQclear(R);
      }
    }
    if (S.Mine) Results[Mine++] = std::move(Kept);
  }
  if (!Lost) {
    // The sync's own answer. Anything else in its place (a null twice, say) means
    // that the connection lost track of its answers.
    bool Synced = false;
    for (int Nulls = 0; !Synced;) {
      PGresult* R = NextResult(Srv, Lost, Stalled, BoundMs);
      if (!R) {
        if (Lost || ++Nulls > 1) break;
        continue;
      }
      Synced = PQresultStatus(R) == PGRES_PIPELINE_SYNC;
      PQclear(R);
    }
    if (!Synced) Lost = true;
  }
  if (Lost || PQstatus(Srv.Conn) != CONNECTION_OK) {
    // The session is given up: a connection that still says OK lost track of its
    // answers, or stopped answering, and is made anew by the next exchange.
    Srv.Broken = true;
    if (Stalled) EndStalled(Srv);
    if (CommitAnswered && !CommitRefused && First == StOk) {
      // The COMMIT's own answer came, and said done: only what came after it is lost
      // (its answers are missing, null), with the session and its locks.
      Srv.InTxn = false;
      Srv.BeginPending = false;
      LoseSession(Srv);
      return First;
    }
    bool Unknown = Txid != 0 && !CommitAnswered && !CommitRefused;
    if (Unknown) {
      // The COMMIT went out and its answer did not come: the server is asked, on a
      // new session, what became of the transaction.
      Srv.InTxn = false;
      Srv.BeginPending = false;
      // Committed: everything the transaction held is kept; the answers of what came
      // after the COMMIT are missing (null), and the session that held its locks is
      // gone (the new one took the open files' locks again).
      if (CommitCommitted(Srv, Txid)) return First;
      ++Srv.LossGen;
    }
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

int64_t PgAnswerMs() { return PgBusyMs() + 1000; }

PGresult* PgExecWithin(PGconn* C, const std::string& Sql, int64_t BoundMs) {
  if (PQsendQuery(C, Sql.c_str()) != 1) return nullptr;
  int64_t Deadline = BoundMs < 0 ? -1 : NowMs() + BoundMs;
  for (int F; (F = PQflush(C)) != 0;) {
    short Ready = F > 0 ? AwaitSocket(C, POLLIN | POLLOUT, Deadline) : 0;
    if (!Ready || (Ready & POLLIN && PQconsumeInput(C) != 1)) F = -1;
    if (F < 0) break;
  }
  PGresult* Last = nullptr;
  for (;;) {
    while (PQisBusy(C) && PQstatus(C) == CONNECTION_OK)
      if (!AwaitSocket(C, POLLIN, Deadline) || PQconsumeInput(C) != 1) {
        // Given up: the connection ends here, and says so (PQstatus).
        if (PQsocket(C) >= 0) shutdown(PQsocket(C), SHUT_RDWR);
        (void)PQconsumeInput(C);
        PQclear(Last);
        return nullptr;
      }
    PGresult* R = PQgetResult(C);
    if (!R) return Last;
    PQclear(Last);
    Last = R;
  }
}
int64_t PgLongAnswerMs() { return std::max<int64_t>(PgBusyMs(), 600000); }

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

std::string RecMgrServerProblem() { return recmgr::engine::PgProblem(); }
