// One connection per process and server, and the exchanges on it.
//
// Every exchange is one round trip: the statements that wait in the connection's queue
// (the rows and changes of a commit window), then the caller's statements, sent in
// libpq's pipeline mode and answered together. The server's transaction is shared by
// every record file of the process on that server: a commit commits what all of them
// hold (never less than each file's own commit policy asks for).
#pragma once

#include <libpq-fe.h>

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace recmgr::engine {

// A parameter of a statement, in libpq's binary format.
struct PgValue {
  std::string Bytes;
  unsigned Type = 0;  // OID; 0 lets the server infer it
  bool Null = false;
};

PgValue PgInt8(int64_t V);
PgValue PgInt4(int32_t V);
PgValue PgBytes(std::string_view B);
PgValue PgText(std::string_view T);
PgValue PgNull(unsigned Type);

struct PgStmt {
  std::string Sql;
  std::vector<PgValue> Params;
  bool Prepare = true;  // kept prepared on the connection under a name of its own
  // Reads or builds a whole table (a count, a key's entries): its answer is waited
  // for PgLongAnswerMs, not PgAnswerMs.
  bool Long = false;
};

struct PgResultFree {
  void operator()(PGresult* R) const { PQclear(R); }
};
using PgResult = std::unique_ptr<PGresult, PgResultFree>;

// Reading binary result columns.
int64_t PgGetInt8(const PGresult* R, int Row, int Col);
int32_t PgGetInt4(const PGresult* R, int Row, int Col);
std::string_view PgGetBytes(const PGresult* R, int Row, int Col);
bool PgIsNull(const PGresult* R, int Row, int Col);

// Rows of one table waiting to go to the server with the next exchange.
struct PgQueuedRows {
  std::string Head;  // INSERT INTO table(columns) VALUES
  int Columns = 0;
  std::vector<PgValue> Values;
};

struct PgServer {
  std::string Uri;  // as configured: may hold a password, never shown
  PGconn* Conn = nullptr;
  std::string Schema;   // where the record files live: the connection's current schema
  std::string QSchema;  // ... quoted
  int Users = 0;        // stores open on it
  int LockTimeoutMs = -1;

  // The server's transaction.
  bool InTxn = false;
  bool BeginPending = false;  // BEGIN goes out with the next exchange
  uint64_t TxnSerial = 0;     // raised whenever one begins
  uint64_t LossGen = 0;       // raised whenever one was rolled back or lost with the connection
  uint64_t Connections = 0;   // raised at every (re)connect: session state is new
  uint64_t Flushes = 0;       // raised whenever the queue went out

  // Waiting changes, sent ahead of the next exchange's statements.
  std::vector<std::string> QueueOrder;
  std::map<std::string, PgQueuedRows> QueuedRows;
  std::vector<PgStmt> QueuedStmts;

  bool Broken = false;  // the exchanges lost track of the session: a new one is made
  // The last session stopped answering, and no new one was had since: connecting is
  // tried for a second at a time, and not again within a second of a failed try, so
  // that the calls meanwhile end in time.
  bool Unanswered = false;
  int64_t FailedConnectMs = 0;  // when the last try failed

  std::map<std::string, std::string> Prepared;  // SQL text -> statement name
};

// A new connection to the server of Uri (check PQstatus): with the defaults of the
// connect and keepalive timeouts that the URI does not set, and quiet notices; given
// up after WithinMs when that is sooner than the connect timeout. A failure is kept
// for PgProblem.
PGconn* PgOpenConnection(const std::string& Uri, int64_t WithinMs = -1);
// Why the last connection to a server failed: the part of the setting that failed
// (host, port, authentication, database, role, URI, TLS, schema rights), then libpq's
// message on one line without the password. Empty after a connection that worked.
const std::string& PgProblem();

// The connection to the server of Uri, connecting when there is none: 0, or 2 when the
// server cannot be reached (nothing of the URI is shown anywhere).
int16_t PgConnect(const std::string& Uri, PgServer*& Out);
// A connection of its own, outside the registry, for work that must not join the
// shared transaction (Create, rename, remove); its statements wait for a table at most
// LockTimeoutMs. 0 or 2.
int16_t PgConnectAlone(const std::string& Uri, PgServer& Srv, int LockTimeoutMs);
void PgDisconnect(PgServer& Srv);
// A store gives up its use of the server; the last one closes the connection.
void PgRelease(PgServer& Srv);
// In a child of fork: the parent's connections are not the child's.
void PgForgetAfterFork();

// How long the server may send nothing while an answer is awaited: the busy time and a
// second (the server's own lock waits end at the busy time, with their answer), and for
// statements marked Long ten minutes. Then the statement is cancelled, the session
// given up (the call answers 2) and the next call connects anew.
int64_t PgAnswerMs();
int64_t PgLongAnswerMs();

// Sql (one or more statements, outside pipeline mode) on C, its answers waited for at
// most BoundMs: the last result, or null when it failed or the time ran out (then the
// connection is ended: PQstatus says so).
PGresult* PgExecWithin(PGconn* C, const std::string& Sql, int64_t BoundMs);

// One round trip: the queue, then Stmts. Results has one entry per statement of Stmts.
// The answer is 0 or the status of the first failure (the server's error mapped to a
// status of the call's vocabulary); a failure inside the server's transaction rolls it
// back (LossGen is raised).
int16_t PgExchange(PgServer& Srv, std::vector<PgStmt>& Stmts, std::vector<PgResult>& Results);
int16_t PgExchange(PgServer& Srv, std::vector<PgStmt>&& Stmts, std::vector<PgResult>& Results);
// The same, for statements that run under SAVEPOINT w: a failure rolls back to it and
// the transaction goes on.
int16_t PgExchangeUnderSavepoint(PgServer& Srv, std::vector<PgStmt>& Stmts,
                                 std::vector<PgResult>& Results);
// The queue alone.
int16_t PgFlush(PgServer& Srv);

// Starts the server's transaction with the next exchange, if none is open.
void PgEnsureTxn(PgServer& Srv);
void PgQueueRow(PgServer& Srv, const std::string& Head, int Columns, std::vector<PgValue> Values);
void PgQueueStmt(PgServer& Srv, PgStmt Stmt);
bool PgQueueEmpty(const PgServer& Srv);

// The server's SQLSTATE of a failed result as a status: 5 unique, 85 lock timeout or
// deadlock, 18 disk full, 46 no privilege, 2 otherwise.
int16_t PgErrorStatus(const PGresult* R);
// The SQLSTATE of the first failure of the last exchange ("" when none).
const std::string& PgLastState();

// A quoted identifier of the record files' schema: "schema"."name".
std::string PgTable(const PgServer& Srv, const std::string& Name);

}  // namespace recmgr::engine
