// Who can take a server drive's locks: the drive's role, and the roles it grants the
// lock table to; another role that may connect, use the schema and read every table
// can neither take nor see them, so it cannot make a call of the drive's role wait or
// answer 84/85. A holder killed with SIGKILL holds nothing once the server has seen
// its sessions close.
#include <libpq-fe.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <functional>
#include <thread>

#include "recmgr/RecMgrCodes.h"
#include "tests/recmgr/RmTest.h"
#include "tests/server/ServerRecords.h"

namespace {

using Clock = std::chrono::steady_clock;

std::string InSchema(const std::string& Base, const std::string& Schema) {
  return Base + (Base.find('?') == std::string::npos ? "?" : "&") + "options=-csearch_path%3D" +
         Schema;
}

// A session of its own, outside the record manager.
struct Sql {
  PGconn* C = nullptr;
  explicit Sql(const std::string& Uri) : C(PQconnectdb(Uri.c_str())) {}
  ~Sql() { PQfinish(C); }
  bool Ok() const { return PQstatus(C) == CONNECTION_OK; }
  // The SQLSTATE of the statement's failure, "" when it worked.
  std::string Run(const std::string& Text) {
    PGresult* R = PQexec(C, Text.c_str());
    auto St = PQresultStatus(R);
    const char* State = PQresultErrorField(R, PG_DIAG_SQLSTATE);
    std::string Out = St == PGRES_COMMAND_OK || St == PGRES_TUPLES_OK ? "" : State ? State : "?";
    PQclear(R);
    return Out;
  }
  std::string Value(const std::string& Text) {
    PGresult* R = PQexec(C, Text.c_str());
    std::string Out = PQresultStatus(R) == PGRES_TUPLES_OK && PQntuples(R) == 1
                          ? PQgetvalue(R, 0, 0)
                          : "error: " + std::string(PQerrorMessage(C));
    PQclear(R);
    return Out;
  }
};

// Waits until the server has no session named Name (at most 10 s).
bool SessionsGone(const std::string& Name) {
  Sql S(TestServer());
  for (int Try = 0; Try < 500; ++Try) {
    if (S.Value("SELECT count(*) FROM pg_stat_activity WHERE application_name = '" + Name + "'") ==
        "0")
      return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return false;
}

// A call's answer and whether it came without waiting.
struct Timed {
  int16_t Status;
  bool Quick;
};
Timed Time(const std::function<int16_t()>& Call) {
  auto Start = Clock::now();
  int16_t St = Call();
  return {St, Clock::now() - Start < std::chrono::milliseconds(1500)};
}

class LockRights : public RmTest {
 protected:
  void SetUp() override {
    ASSERT_TRUE(Server.Active()) << ServerScope::NotActive;
    const char* Other = std::getenv("RECMGR_TEST_SERVER_OTHER");
    ASSERT_TRUE(Other && *Other) << "RECMGR_TEST_SERVER_OTHER is not set: the cluster of "
                                    "scripts/pg-cluster start has the second role";
    OtherUri = InSchema(Other, Server.SchemaName());
    ASSERT_EQ(RmCreate("count.dat", CounterSpec()), StOk);
    RmFile F;
    ASSERT_EQ(F.Open("count.dat"), StOk);
    for (int I = 1; I <= 3; ++I) ASSERT_EQ(F.Insert(Counter(I)), StOk);
    ASSERT_EQ(F.Close(), StOk);
    setenv("RECMGR_BUSY_MS", "4000", 1);
    // The other role's drive: the same schema.
    setenv("RECMGR_DRIVE_R", OtherUri.c_str(), 1);
  }
  void TearDown() override {
    unsetenv("RECMGR_BUSY_MS");
    unsetenv("RECMGR_DRIVE_R");
  }
  // Grants by the drive's role.
  void Grant(const std::string& What) {
    Sql Owner(Server.DriveUri());
    ASSERT_TRUE(Owner.Ok());
    ASSERT_EQ(Owner.Run(What), "") << What;
  }
  std::string OtherUri;
};

}  // namespace

TEST_F(LockRights, AnotherRoleThatReadsEveryTableCanNeitherTakeNorSeeTheDrivesLocks) {
  std::string S = "\"" + Server.SchemaName() + "\"";
  Grant("GRANT USAGE ON SCHEMA " + S + " TO recmgr_other");
  Grant("GRANT SELECT ON ALL TABLES IN SCHEMA " + S + " TO recmgr_other");

  // The drive's role holds what it can: the file open, a record lock, the writer's lock
  // in a transaction (in sessions named for this test).
  std::string Name = "recmgr-test-rights-" + std::to_string(getpid());
  setenv("PGAPPNAME", Name.c_str(), 1);
  RmFile F;
  ASSERT_EQ(F.Open("count.dat"), StOk);
  std::string Key = Counter(1).substr(0, 8), Got;
  ASSERT_EQ(F.Get(OpGetEqual + BiasSingleNoWait, 0, Key, Got), StOk);
  ASSERT_EQ(Control(OpBeginTran), StOk);
  ASSERT_EQ(F.Insert(Counter(4)), StOk);

  Sql X(OtherUri);
  ASSERT_TRUE(X.Ok()) << PQerrorMessage(X.C);
  EXPECT_EQ(X.Value("SELECT count(*) FROM pg_locks WHERE locktype = 'advisory'"), "0");
  // Of the drive's sessions it sees only what none but the drive's role can wait for:
  // their transactions, and the tables they use.
  EXPECT_EQ(X.Value("SELECT count(*) FROM pg_locks l JOIN pg_stat_activity a ON a.pid = l.pid "
                    "WHERE a.application_name = '" +
                    Name + "' AND l.locktype NOT IN ('virtualxid', 'transactionid', 'relation')"),
            "0");
  // Every way at the lock table that a role without UPDATE could try.
  const char* Attempts[] = {
      "SELECT * FROM recmgr_locks FOR UPDATE",
      "SELECT * FROM recmgr_locks FOR NO KEY UPDATE",
      "SELECT * FROM recmgr_locks FOR SHARE",
      "SELECT * FROM recmgr_locks FOR KEY SHARE NOWAIT",
      "INSERT INTO recmgr_locks VALUES (0, 1, 1, now(), true, 1)",
      "UPDATE recmgr_locks SET times = times",
      "DELETE FROM recmgr_locks",
      "TRUNCATE recmgr_locks",
      "LOCK TABLE recmgr_locks IN ACCESS EXCLUSIVE MODE",
      "LOCK TABLE recmgr_locks IN SHARE MODE",
      "LOCK TABLE recmgr_locks IN ROW EXCLUSIVE MODE",
      "LOCK TABLE recmgr_files IN EXCLUSIVE MODE",
      "SELECT * FROM recmgr_files FOR UPDATE",
      "SELECT recmgr_lock_take(0, 1, true, 1, NULL, true)",
      "SELECT recmgr_lock_take(l.space, l.key, true, 1, NULL, false) FROM recmgr_locks l",
      "SELECT recmgr_lock_free(l.space, l.key, l.exclusive, NULL) FROM recmgr_locks l WHERE pid <> "
      "0",
      "SELECT recmgr_lock_hold(l.space, l.key) FROM recmgr_locks l",
      "SELECT recmgr_lock_check(l.space, l.key, NULL) FROM recmgr_locks l",
  };
  for (const char* A : Attempts) {
    ASSERT_EQ(X.Run("BEGIN"), "");
    EXPECT_EQ(X.Run(A), "42501") << A;
    ASSERT_EQ(X.Run("ROLLBACK"), "");
  }
  // What it may do it keeps doing: read locks on the tables in an open transaction, and
  // every advisory lock it can think of (the keys of every kind the record manager
  // would use, for every table of the schema and its neighbours, and the two-number
  // form for the first records).
  ASSERT_EQ(X.Run("BEGIN"), "");
  ASSERT_EQ(X.Run("LOCK TABLE recmgr_locks, recmgr_files IN ACCESS SHARE MODE"), "");
  ASSERT_EQ(X.Run("SELECT count(*) FROM recmgr_locks"), "");
  std::string Guess =
      "SELECT count(pg_try_advisory_lock((p::bigint << 48) | o)) FROM generate_series(21040, "
      "21079) p, generate_series((SELECT min(oid)::bigint - 50 FROM pg_class WHERE relnamespace = "
      "'" +
      S + "'::regnamespace), (SELECT max(oid)::bigint + 50 FROM pg_class WHERE relnamespace = '" +
      S + "'::regnamespace)) o WHERE p IN (21059, 21062, 21079) OR p BETWEEN 21040 AND 21055";
  ASSERT_EQ(X.Run(Guess), "");
  ASSERT_EQ(X.Run("SELECT count(pg_try_advisory_lock(o::int, r)) FROM generate_series((SELECT "
                  "min(oid)::bigint FROM pg_class WHERE relnamespace = '" +
                  S +
                  "'::regnamespace), (SELECT max(oid)::bigint FROM pg_class WHERE "
                  "relnamespace = '" +
                  S + "'::regnamespace)) o, generate_series(1, 64) r"),
            "");
  ASSERT_EQ(X.Run("SELECT count(pg_try_advisory_lock(k)) FROM generate_series(0, 4096) k"), "");

  // Meanwhile the drive's role works as if nobody were there: nothing waits, nothing is
  // refused.
  EXPECT_EQ(Control(OpEndTran), StOk);
  RmFile G, H;
  Timed T = Time([&] { return G.Open("count.dat"); });
  EXPECT_TRUE(T.Status == StOk && T.Quick) << T.Status;
  std::string Key2 = Counter(2).substr(0, 8);
  T = Time([&] { return G.Get(OpGetEqual + BiasSingleWait, 0, Key2, Got); });
  EXPECT_TRUE(T.Status == StOk && T.Quick) << T.Status;
  T = Time([&] { return G.Update(Counter(2)); });
  EXPECT_TRUE(T.Status == StOk && T.Quick) << T.Status;
  T = Time([&] { return G.Insert(Counter(5)); });
  EXPECT_TRUE(T.Status == StOk && T.Quick) << T.Status;
  T = Time([&] { return RmCreate("more.dat", CounterSpec()); });
  EXPECT_TRUE(T.Status == StOk && T.Quick) << T.Status;
  EXPECT_EQ(X.Value("SELECT count(*) FROM pg_locks WHERE locktype = 'advisory' AND pid <> "
                    "pg_backend_pid()"),
            "0");
  ASSERT_EQ(G.Close(), StOk);
  ASSERT_EQ(F.Close(), StOk);
  T = Time([&] { return H.Open("count.dat", OpenExclusive); });
  EXPECT_TRUE(T.Status == StOk && T.Quick) << T.Status;
  T = Time([&] { return H.Insert(Counter(6)); });
  EXPECT_TRUE(T.Status == StOk && T.Quick) << T.Status;
  ASSERT_EQ(H.Close(), StOk);
  ASSERT_EQ(X.Run("COMMIT"), "");
  unsetenv("PGAPPNAME");
}

TEST_F(LockRights, AReaderOfAnotherRoleOpensOnlyWithTheLockTableAndIsThenRespected) {
  std::string S = "\"" + Server.SchemaName() + "\"";
  Grant("GRANT USAGE ON SCHEMA " + S + " TO recmgr_other");
  Grant("GRANT SELECT ON ALL TABLES IN SCHEMA " + S + " TO recmgr_other");
  // A reader that may not take locks may not open (46): it could not keep an exclusive
  // opener out, nor be kept out.
  auto Reader = [](int Ready) {
    setenv("PGAPPNAME", "recmgr-test-reader", 1);
    RmFile R;
    int16_t St = R.Open("R:count.dat");
    if (St != StOk) _exit(100 + St);
    std::string K(8, ' '), Got;
    if (R.Get(OpGetFirst, 0, K, Got) != StOk || Got != Counter(1)) _exit(3);
    if (R.Insert(Counter(9)) != StAccessDenied) _exit(4);
    (void)!write(Ready, "x", 1);
    pause();
    _exit(0);
  };
  int Status = 0;
  pid_t Pid = fork();
  if (Pid == 0) Reader(-1);
  waitpid(Pid, &Status, 0);
  EXPECT_TRUE(WIFEXITED(Status) && WEXITSTATUS(Status) == 100 + StAccessDenied)
      << WEXITSTATUS(Status);

  Grant("GRANT SELECT, INSERT, UPDATE, DELETE ON " + S + ".recmgr_locks TO recmgr_other");
  int Pipe[2];
  ASSERT_EQ(pipe(Pipe), 0);
  Pid = fork();
  if (Pid == 0) Reader(Pipe[1]);
  close(Pipe[1]);
  char Byte = 0;
  bool Opened = read(Pipe[0], &Byte, 1) == 1;
  close(Pipe[0]);
  if (!Opened) {
    waitpid(Pid, &Status, 0);
    FAIL() << "the reader could not open the file: " << WEXITSTATUS(Status);
  }
  RmFile F;
  EXPECT_EQ(F.Open("count.dat", OpenExclusive), StFileInUse);  // the reader has it open
  ASSERT_EQ(F.Open("count.dat"), StOk);
  ASSERT_EQ(F.Insert(Counter(4)), StOk);
  ASSERT_EQ(F.Close(), StOk);
  kill(Pid, SIGKILL);
  waitpid(Pid, nullptr, 0);
  ASSERT_TRUE(SessionsGone("recmgr-test-reader"));
  Timed T = Time([&] { return F.Open("count.dat", OpenExclusive); });
  EXPECT_TRUE(T.Status == StOk && T.Quick) << T.Status;
  ASSERT_EQ(F.Close(), StOk);
}

TEST_F(LockRights, AHolderKilledWithSigkillHoldsNothingOnceItsSessionsAreGone) {
  ASSERT_EQ(RmCreate("alone.dat", CounterSpec()), StOk);
  int Pipe[2];
  ASSERT_EQ(pipe(Pipe), 0);
  pid_t Pid = fork();
  if (Pid == 0) {
    setenv("PGAPPNAME", "recmgr-test-holder", 1);
    RmFile A, C;
    std::string Key = Counter(1).substr(0, 8), Got;
    if (A.Open("alone.dat", OpenExclusive) != StOk || C.Open("count.dat") != StOk ||
        C.Get(OpGetEqual + BiasSingleNoWait, 0, Key, Got) != StOk)
      _exit(2);
    (void)!write(Pipe[1], "x", 1);
    pause();
    _exit(0);
  }
  close(Pipe[1]);
  char Byte = 0;
  bool Holding = read(Pipe[0], &Byte, 1) == 1;
  close(Pipe[0]);
  ASSERT_TRUE(Holding);
  {
    RmFile A, C;
    std::string Key = Counter(1).substr(0, 8), Got;
    EXPECT_EQ(A.Open("alone.dat", OpenExclusive), StFileInUse);
    ASSERT_EQ(C.Open("count.dat"), StOk);
    EXPECT_EQ(C.Get(OpGetEqual + BiasSingleNoWait, 0, Key, Got), StRecordInUse);
    ASSERT_EQ(C.Close(), StOk);
  }
  kill(Pid, SIGKILL);
  waitpid(Pid, nullptr, 0);
  ASSERT_TRUE(SessionsGone("recmgr-test-holder"));
  // Both at once, with no wait for the busy time.
  setenv("RECMGR_BUSY_MS", "20000", 1);
  RmFile A, C;
  std::string Key = Counter(1).substr(0, 8), Got;
  Timed T = Time([&] { return A.Open("alone.dat", OpenExclusive); });
  EXPECT_TRUE(T.Status == StOk && T.Quick) << T.Status;
  ASSERT_EQ(C.Open("count.dat"), StOk);
  T = Time([&] { return C.Get(OpGetEqual + BiasSingleWait, 0, Key, Got); });
  EXPECT_TRUE(T.Status == StOk && T.Quick) << T.Status;
  T = Time([&] { return C.Update(Counter(1)); });
  EXPECT_TRUE(T.Status == StOk && T.Quick) << T.Status;
  ASSERT_EQ(C.Close(), StOk);
  ASSERT_EQ(A.Close(), StOk);
}

TEST_F(LockRights, ADriveOfAnEarlierVersionGetsItsLockTableAtTheFirstUse) {
  // As an earlier version left it: files, no lock table and no lock functions.
  std::string S = "\"" + Server.SchemaName() + "\"";
  Grant("DROP TABLE " + S + ".recmgr_locks");
  for (const char* F :
       {"recmgr_lock_take(bigint,bigint,boolean,integer,timestamptz,boolean)",
        "recmgr_lock_free(bigint,bigint,boolean,timestamptz)", "recmgr_lock_hold(bigint,bigint)",
        "recmgr_lock_check(bigint,bigint,timestamptz)",
        "recmgr_lock_write(bigint,bigint,timestamptz,boolean,bigint)"})
    Grant("DROP FUNCTION " + S + "." + F);
  int Pipe[2];
  ASSERT_EQ(pipe(Pipe), 0);
  pid_t Pid = fork();
  if (Pid == 0) {
    RmFile F;
    std::string K = Counter(1).substr(0, 8), Got;
    if (F.Open("count.dat") != StOk || F.Get(OpGetEqual + BiasSingleNoWait, 0, K, Got) != StOk)
      _exit(2);
    (void)!write(Pipe[1], "x", 1);
    pause();
    _exit(0);
  }
  close(Pipe[1]);
  char Byte = 0;
  bool Holding = read(Pipe[0], &Byte, 1) == 1;
  close(Pipe[0]);
  EXPECT_TRUE(Holding);
  RmFile F;
  std::string K = Counter(1).substr(0, 8), Got;
  EXPECT_EQ(F.Open("count.dat", OpenExclusive), StFileInUse);
  ASSERT_EQ(F.Open("count.dat"), StOk);
  EXPECT_EQ(F.Get(OpGetEqual + BiasSingleNoWait, 0, K, Got), StRecordInUse);
  ASSERT_EQ(F.Close(), StOk);
  kill(Pid, SIGKILL);
  waitpid(Pid, nullptr, 0);
}
