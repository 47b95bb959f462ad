// The lock table of a drive's schema and the functions that take and free its locks.
//
// recmgr_locks is an unlogged table of the drive's role (nobody else has a right on it
// unless the role grants one): a server that restarts after a crash starts with no
// locks, and a lock costs no WAL flush. Per lock (space, key) it has a head row (pid 0)
// that takers lock for the moment they look, so that shared and exclusive takers of one
// key are served one after the other, and one row per holding session: its pid, the
// session's start (a pid the server gives again is not the old holder), the mode and
// how many times it holds it; the heads of record locks go with their last holder, the
// few others stay. A row whose session is gone counts as free and goes when a taker
// finds it in the way. Only a role that may update the table can take a lock: the head
// rows are locked with FOR UPDATE, which needs UPDATE; row locks are not in pg_locks for
// others to see.
//
// A taker that fails marks the head; the free that finds the mark notifies the channel
// recmgr_locks. A waiter may try without the head (sure false): a lock that another
// row holds is busy then, whether its session lives or not, which a try with the head
// tells (a waiter makes one now and then). Inside a transaction, recmgr_lock_hold holds
// a lock's head until the transaction ends (the catalog lock), and recmgr_lock_check
// does so only if no other session holds the lock (a file that nobody has open),
// without waiting.
#include "recmgr/engine/Status.h"
#include "recmgr/engine/backends/pg/PgParts.h"

namespace recmgr::engine {

namespace {

const char* const TableDdl =
    "(space bigint NOT NULL, key bigint NOT NULL, pid integer NOT NULL, started timestamptz "
    "NOT NULL, exclusive boolean NOT NULL, times integer NOT NULL, PRIMARY KEY (space, key, "
    "pid, started, exclusive))";

// The session calling (its start as the caller knows it, else looked up), and the
// statements every function starts with.
const char* const Me =
    "DECLARE me integer := pg_backend_pid(); st timestamptz := coalesce(mine, (SELECT "
    "a.backend_start FROM pg_stat_get_activity(pg_backend_pid()) a)); ";
const char* const LockHead =
    "LOOP INSERT INTO recmgr_locks VALUES (s, k, 0, '-infinity', false, 0) ON CONFLICT DO "
    "NOTHING; PERFORM FROM recmgr_locks WHERE space = s AND key = k AND pid = 0 FOR UPDATE; "
    "EXIT WHEN FOUND; END LOOP; ";
// A waiter's mark on the lock's head, for the free to notify.
const char* const Mark =
    "UPDATE recmgr_locks SET times = 1 WHERE space = s AND key = k AND pid = 0 AND times = 0; ";
// Rows of sessions that ended: the session's pid is gone or started again. (The start of
// another role's session is hidden: its pid alone tells.)
const char* const DropGone =
    "DELETE FROM recmgr_locks l WHERE l.space = s AND l.key = k AND l.pid <> 0 AND NOT EXISTS "
    "(SELECT FROM pg_stat_get_activity(l.pid) a WHERE a.backend_start = l.started OR "
    "a.backend_start IS NULL); ";

std::string Function(const std::string& QSchema, const std::string& Head, const std::string& Body) {
  return "CREATE OR REPLACE FUNCTION " + QSchema + "." + Head +
         " LANGUAGE plpgsql SET search_path = " + QSchema + ", pg_temp AS $recmgr$ " + Body +
         " $recmgr$";
}

std::vector<std::string> LockTableDdl(const std::string& Q) {
  std::string InTheWay =
      "EXISTS (SELECT FROM recmgr_locks l WHERE l.space = s AND l.key = k AND l.pid <> 0 AND (x "
      "OR l.exclusive) AND (l.pid, l.started) IS DISTINCT FROM (me, st))";
  return {
      "CREATE UNLOGGED TABLE IF NOT EXISTS " + Q + ".recmgr_locks" + TableDdl,
      "REVOKE ALL ON " + Q + ".recmgr_locks FROM PUBLIC",
      Function(Q,
               "recmgr_lock_take(s bigint, k bigint, x boolean, n integer, mine timestamptz, "
               "sure boolean) RETURNS boolean",
               std::string(Me) + "BEGIN IF NOT sure AND " + InTheWay + " THEN " + Mark +
                   "RETURN false; END IF; " + LockHead + "IF " + InTheWay + " THEN " + DropGone +
                   "IF " + InTheWay + " THEN " + Mark +
                   "RETURN false; END IF; END IF; INSERT INTO recmgr_locks VALUES "
                   "(s, k, "
                   "me, st, x, n) ON CONFLICT (space, key, pid, started, exclusive) DO UPDATE SET "
                   "times = recmgr_locks.times + EXCLUDED.times; RETURN true; END"),
      Function(Q,
               "recmgr_lock_free(s bigint, k bigint, x boolean, mine timestamptz) "
               "RETURNS void",
               std::string(Me) +
                   "w boolean; BEGIN SELECT times > 0 INTO w FROM recmgr_locks WHERE space = s "
                   "AND key = k AND pid = 0 FOR UPDATE; UPDATE recmgr_locks SET times = times - 1 "
                   "WHERE space = s AND key = k AND pid = me AND started = st AND exclusive = x "
                   "AND times > 1; IF FOUND THEN RETURN; END IF; DELETE FROM recmgr_locks WHERE "
                   "space = s AND key = k AND pid = me AND started = st AND exclusive = x; IF w "
                   "THEN PERFORM pg_notify('recmgr_locks', ''); END IF; DELETE FROM recmgr_locks h "
                   "WHERE h.space = s AND h.key = k AND h.pid = 0 AND s <> 0 AND NOT EXISTS "
                   "(SELECT FROM "
                   "recmgr_locks l WHERE l.space = s AND l.key = k AND l.pid <> 0); IF w AND FOUND "
                   "= false THEN UPDATE recmgr_locks SET times = 0 WHERE space = s AND key = k AND "
                   "pid = 0; END IF; END"),
      // The write lock and then the file's catalog row: what a writer reads first.
      Function(Q,
               "recmgr_lock_write(s bigint, k bigint, mine timestamptz, sure boolean, file "
               "bigint) RETURNS TABLE (w_spec bytea, w_next_pos bigint, w_next_seq bigint, "
               "w_extension text, w_owner bytea, w_owner_mode integer, w_stamp text, w_got "
               "boolean)",
               "BEGIN IF NOT recmgr_lock_take(s, k, true, 1, mine, sure) THEN RETURN QUERY "
               "SELECT NULL::bytea, NULL::bigint, NULL::bigint, NULL::text, NULL::bytea, "
               "NULL::integer, NULL::text, false; RETURN; END IF; RETURN QUERY SELECT f.spec, "
               "f.next_pos, f.next_seq, f.extension, f.owner, f.owner_mode, f.xmin::text, true "
               "FROM recmgr_files f WHERE f.id = file; IF NOT FOUND THEN RETURN QUERY SELECT "
               "NULL::bytea, NULL::bigint, NULL::bigint, NULL::text, NULL::bytea, NULL::integer, "
               "NULL::text, true; END IF; END"),
      Function(Q, "recmgr_lock_hold(s bigint, k bigint) RETURNS boolean",
               std::string("BEGIN ") + LockHead + "RETURN true; END"),
      Function(Q, "recmgr_lock_check(s bigint, k bigint, mine timestamptz) RETURNS boolean",
               std::string(Me) +
                   "BEGIN BEGIN INSERT INTO recmgr_locks VALUES (s, k, 0, '-infinity', false, 0) "
                   "ON CONFLICT DO NOTHING; PERFORM FROM recmgr_locks WHERE space = s AND key = "
                   "k AND pid = 0 FOR UPDATE NOWAIT; EXCEPTION WHEN lock_not_available THEN "
                   "RETURN false; END; IF NOT FOUND THEN RETURN false; END IF; " +
                   DropGone +
                   "RETURN NOT EXISTS (SELECT FROM recmgr_locks l WHERE l.space = s AND l.key = "
                   "k AND l.pid <> 0 AND (l.pid, l.started) IS DISTINCT FROM (me, st)); END"),
  };
}

// A function of this version alone: the objects come in one transaction, all or none.
std::string LastObject(const std::string& Q) {
  return Q + ".recmgr_lock_write(bigint,bigint,timestamptz,boolean,bigint)";
}

constexpr int MakeTries = 3;
const char* const Present =
    "SELECT to_regclass($1) IS NOT NULL AND to_regprocedure($2) IS NOT NULL";

}  // namespace

std::string PgLockCall(const std::string& QSchema, const char* Function) {
  return std::string("SELECT ") + QSchema + "." + Function;
}

int16_t PgEnsureLockTable(PgServer& S) {
  if (S.Schema.empty()) return StAccessDenied;
  for (int Try = 0;; ++Try) {
    std::vector<PgResult> R;
    int16_t St = PgExchange(
        S, {{Present, {PgText(S.QSchema + ".recmgr_locks"), PgText(LastObject(S.QSchema))}, false}},
        R);
    if (St != StOk) return St;
    if (PQgetvalue(R[0].get(), 0, 0)[0]) return StOk;
    std::vector<PgStmt> Make{{"BEGIN", {}, false}};
    for (std::string& D : LockTableDdl(S.QSchema)) Make.push_back({std::move(D), {}, false});
    Make.push_back({"COMMIT", {}, false});
    St = PgExchange(S, Make, R);
    if (St != StOk) (void)PgExchange(S, {{"ROLLBACK", {}, false}}, R);
    if (St == StOk || St == StAccessDenied || Try + 1 == MakeTries) return St;
    // Another program made them at the same moment: look again.
  }
}

int16_t PgEnsureLockTable(PGconn* C, const std::string& QSchema) {
  for (int Try = 0;; ++Try) {
    std::string Table = QSchema + ".recmgr_locks", Name = LastObject(QSchema);
    char* T = PQescapeLiteral(C, Table.c_str(), Table.size());
    char* F = PQescapeLiteral(C, Name.c_str(), Name.size());
    std::string Look = T && F ? std::string("SELECT to_regclass(") + T +
                                    ") IS NOT NULL AND to_regprocedure(" + F + ") IS NOT NULL"
                              : "";
    PQfreemem(T);
    PQfreemem(F);
    if (Look.empty()) return StIoError;
    PgResult R(PgExecWithin(C, Look, PgAnswerMs()));
    if (PQresultStatus(R.get()) != PGRES_TUPLES_OK) return PgErrorStatus(R.get());
    if (PQgetvalue(R.get(), 0, 0)[0] == 't') return StOk;
    std::string Make = "BEGIN;";
    for (const std::string& D : LockTableDdl(QSchema)) Make += D + ";";
    R.reset(PgExecWithin(C, Make + "COMMIT", PgLongAnswerMs()));
    int16_t St = PQresultStatus(R.get()) == PGRES_COMMAND_OK ? StOk : PgErrorStatus(R.get());
    if (PQstatus(C) != CONNECTION_OK) return StIoError;
    if (PQtransactionStatus(C) != PQTRANS_IDLE) PgResult(PgExecWithin(C, "ROLLBACK", PgAnswerMs()));
    if (St == StOk || St == StAccessDenied || Try + 1 == MakeTries) return St;
  }
}

}  // namespace recmgr::engine
