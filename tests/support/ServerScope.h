// Running the record manager's tests against the server backend.
//
// With RECMGR_TEST_BACKEND=server, every test that holds a ServerScope gets a schema of
// its own on the server that RECMGR_TEST_SERVER names (a libpq URI; scripts/pg-cluster
// starts one): drive S maps to it and is the current drive, so that names without a
// drive are files on the server. Without a reachable server the whole test program is
// skipped, with one line that says why. Scopes nest: the inner one's schema is fresh,
// and the outer one's drive comes back when it ends.
#pragma once

#include <string>

// Whether this run is against the server.
bool OnServerBackend();

class ServerScope {
 public:
  ServerScope();
  ~ServerScope();
  ServerScope(const ServerScope&) = delete;
  ServerScope& operator=(const ServerScope&) = delete;

  bool Active() const { return !Uri.empty(); }
  // Why a scope of a test that needs the server is not active: the run is not against
  // the server, or the test's schema could not be made there.
  static constexpr const char* NotActive =
      "no schema of its own on the test server: the test runs only against the server "
      "(RECMGR_TEST_BACKEND=server), and the schema could not be made there";
  // The URI of the drive: the server, with this scope's schema as the current one.
  const std::string& DriveUri() const { return Uri; }
  // The schema of the drive.
  const std::string& SchemaName() const { return Schema; }

 private:
  std::string Uri, Schema;
  std::string OuterDrive, OuterCurrent;
  bool HadDrive = false, HadCurrent = false;
};

// Tests of what only a file on a local disk has (its bytes, its directory, its
// permissions, the storage engine's own files) are in suites whose names end in "Local",
// a fixture under a second name (using RmTestLocal = RmTest;); the runs against the
// server leave them out (tests/CMakeLists.txt), so that no test there skips.

// A fresh schema on the test server and the URI that puts files there (empty when the
// server is unreachable). DropTestSchema removes it with everything in it.
std::string MakeTestSchema(const std::string& Base, std::string& Schema);
void DropTestSchema(const std::string& Base, const std::string& Schema);
// The test server's URI, or empty with the reason.
std::string TestServer(std::string* Why = nullptr);
// Ends, once, the sessions of the test server whose application name is Name (sessions
// that connect afresh later live on); true when there were some and they are gone.
bool EndServerSessions(const std::string& Name);
