/*
 * Gives a test a PostgreSQL schema of its own by creating it over a short-lived connection and
 * pointing the drive variables at a URI that selects it. The destructor works in reverse: it
 * resets the record manager, restores the variables and drops the schema. Environment variables
 * carry the whole setup, so it holds for the process and not for one thread.
 */
#include "tests/support/ServerScope.h"

#include <gtest/gtest.h>
#include <libpq-fe.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <thread>

#include "recmgr/RecMgrCall.h"
#include "recmgr/RecMgrCodes.h"
#include "recmgr/RecordManager.h"

namespace {

bool Exec(PGconn* C, const std::string& Sql) {
  // Only a statement that returns no rows counts as success here; a SELECT would give
  // PGRES_TUPLES_OK and so false.
  PGresult* R = PQexec(C, Sql.c_str());
  bool Ok = PQresultStatus(R) == PGRES_COMMAND_OK;
  PQclear(R);
  return Ok;
}

std::string Quote(PGconn* C, const std::string& Name) {
  char* Q = PQescapeIdentifier(C, Name.c_str(), Name.size());
  std::string Out = Q ? Q : "";
  PQfreemem(Q);
  return Out;
}

// Skips every test of a run against the server when there is none to run against.
class ServerEnvironment : public ::testing::Environment {
 public:
  void SetUp() override {
    std::string Why;
    if (OnServerBackend() && TestServer(&Why).empty()) GTEST_SKIP() << Why;
  }
};

// Runs during static initialization, before main. GoogleTest takes ownership of the object, so
// nothing here deletes it.
[[maybe_unused]] ::testing::Environment* const Registered =
    ::testing::AddGlobalTestEnvironment(new ServerEnvironment);

}  // namespace

bool OnServerBackend() {
  const char* B = std::getenv("RECMGR_TEST_BACKEND");
  return B && std::string(B) == "server";
}

std::string TestServer(std::string* Why) {
  const char* U = std::getenv("RECMGR_TEST_SERVER");
  if (!U || !*U) {
    if (Why)
      *Why =
          "no PostgreSQL server for the server tests: RECMGR_TEST_SERVER is not set "
          "(scripts/pg-cluster start)";
    return "";
  }
  PGconn* C = PQconnectdb(U);
  bool Ok = PQstatus(C) == CONNECTION_OK;
  // libpq wants PQfinish even after a failed connection, so it comes before the result is looked
  // at.
  PQfinish(C);
  if (!Ok) {
    if (Why)
      *Why = "no PostgreSQL server for the server tests: RECMGR_TEST_SERVER cannot be reached";
    return "";
  }
  return U;
}

std::string MakeTestSchema(const std::string& Base, std::string& Schema) {
  static int Count = 0;
  // The process id keeps test programs that run side by side apart, the counter the scopes within
  // one: the second schema of process 4711 is t4711_2.
  Schema = "t" + std::to_string(getpid()) + "_" + std::to_string(++Count);
  PGconn* C = PQconnectdb(Base.c_str());
  bool Ok = PQstatus(C) == CONNECTION_OK && Exec(C, "CREATE SCHEMA " + Quote(C, Schema));
  PQfinish(C);
  if (!Ok) return "";
  // The %3D is an equals sign escaped for the URI, so the server receives -csearch_path=t4711_2. A
  // Base that already has a query part is continued with "&".
  return Base + (Base.find('?') == std::string::npos ? "?" : "&") + "options=-csearch_path%3D" +
         Schema;
}

void DropTestSchema(const std::string& Base, const std::string& Schema) {
  PGconn* C = PQconnectdb(Base.c_str());
  if (PQstatus(C) == CONNECTION_OK) {
    Exec(C, "SET client_min_messages = warning");
    // In milliseconds: after ten seconds of waiting for another session's lock the DROP fails, and
    // the schema stays behind instead of the test hanging.
    Exec(C, "SET lock_timeout = 10000");
    Exec(C, "DROP SCHEMA IF EXISTS " + Quote(C, Schema) + " CASCADE");
  }
  PQfinish(C);
}

ServerScope::ServerScope() {
  if (!OnServerBackend()) return;
  std::string Base = TestServer();
  if (Base.empty()) return;
  Uri = MakeTestSchema(Base, Schema);
  // An empty Uri leaves the scope inactive; the destructor then touches neither the environment
  // nor the server.
  if (Uri.empty()) return;
  // The flag tells a variable that was unset from one set to an empty value, so that the
  // destructor can restore either.
  if (const char* D = std::getenv("RECMGR_DRIVE_S")) HadDrive = true, OuterDrive = D;
  if (const char* C = std::getenv("RECMGR_CURRENT_DRIVE")) HadCurrent = true, OuterCurrent = C;
  setenv("RECMGR_DRIVE_S", Uri.c_str(), 1);
  setenv("RECMGR_CURRENT_DRIVE", "S", 1);
}

ServerScope::~ServerScope() {
  if (!Active()) return;
  // What the record manager holds is committed and closed first: its open
  // transaction would keep the schema from going.
  std::string Pos(PosBlockLen, ' '), Key(64, ' ');
  uint8_t Data[8] = {};
  int16_t Len = 0, Status = 0;
  RecMgrLoad();
  RecMgrCall(OpReset, Status, Pos, Data, sizeof Data, Len, Key, 0);
  if (HadCurrent)
    setenv("RECMGR_CURRENT_DRIVE", OuterCurrent.c_str(), 1);
  else
    unsetenv("RECMGR_CURRENT_DRIVE");
  if (HadDrive)
    setenv("RECMGR_DRIVE_S", OuterDrive.c_str(), 1);
  else
    unsetenv("RECMGR_DRIVE_S");
  DropTestSchema(TestServer(), Schema);
}

bool EndServerSessions(const std::string& Name) {
  // Under a name of its own, whatever PGAPPNAME says.
  std::string Uri = TestServer();
  // With the last argument 1, dbname may hold a whole URI. application_name follows it in the list
  // and so wins over one given in that URI.
  const char* Keys[] = {"dbname", "application_name", nullptr};
  const char* Values[] = {Uri.c_str(), "recmgr-test-ender", nullptr};
  PGconn* C = PQconnectdbParams(Keys, Values, 1);
  bool Ok = PQstatus(C) == CONNECTION_OK;
  const char* Named[1] = {Name.c_str()};
  PGresult* R = Ok ? PQexecParams(C,
                                  "SELECT array_agg(pid), count(pg_terminate_backend(pid)) FROM "
                                  "pg_stat_activity WHERE application_name = $1",
                                  1, nullptr, Named, nullptr, nullptr, 0)
                   : nullptr;
  Ok = Ok && PQresultStatus(R) == PGRES_TUPLES_OK && std::string(PQgetvalue(R, 0, 1)) != "0";
  // The array in text form, such as {101,102}, goes back as a parameter below. Looking for these
  // pids and not for the name leaves out sessions that connect afresh meanwhile.
  std::string Pids = Ok ? PQgetvalue(R, 0, 0) : "";
  PQclear(R);
  const char* Ended[1] = {Pids.c_str()};
  for (int Try = 0; Ok && Try < 100; ++Try) {
    R = PQexecParams(C, "SELECT count(*) FROM pg_stat_activity WHERE pid = ANY($1::int[])", 1,
                     nullptr, Ended, nullptr, nullptr, 0);
    Ok = PQresultStatus(R) == PGRES_TUPLES_OK;
    bool None = Ok && std::string(PQgetvalue(R, 0, 0)) == "0";
    PQclear(R);
    if (None) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  PQfinish(C);
  return Ok;
}
