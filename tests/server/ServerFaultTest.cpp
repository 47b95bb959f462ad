// What the programs are told when the server dies under them, and what it kept: the
// server stopped as a crash stops it (pg_ctl stop -m immediate) under two writers, and
// under a conversion; a session ended at the very moment of its COMMIT. These tests
// stop a cluster of their own (scripts/pg-cluster on a free port), so that the other
// server tests, which may run meanwhile, never see it go.
#include <arpa/inet.h>
#include <fcntl.h>
#include <libpq-fe.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <map>
#include <thread>

#include "dos/Redirector.h"
#include "dos/Rename.h"
#include "recmgr/FileServices.h"
#include "tests/recmgr/RmTest.h"
#include "tests/support/Exec.h"
#include "tests/support/HistBytes.h"

namespace {

constexpr int64_t BusyMs = 2000;
constexpr int64_t WindowMs = 100;

int64_t Ms() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(
             std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

void SleepMs(int64_t N) { std::this_thread::sleep_for(std::chrono::milliseconds(N)); }

// A cluster of the tests' own, started at first use and removed when the program ends.
struct OwnCluster {
  std::string Dir, Port, Uri, SuperUri, Why;
  bool Up = false;

  static OwnCluster& Get() {
    static auto* C = new OwnCluster;  // never destroyed
    return *C;
  }
  std::string Command(const std::string& What) const {
    return "PG_CLUSTER_DIR=" + Dir + " PG_CLUSTER_PORT=" + Port +
           " bash " SOURCE_ROOT "/scripts/pg-cluster " + What + " >>" + Dir + ".log 2>&1";
  }
  bool Ctl(const std::string& What) const { return std::system(Command(What).c_str()) == 0; }

 private:
  OwnCluster() {
    Dir = "/tmp/recmgr-faults-" + std::to_string(getpid());
    Port = std::to_string(FreePort());
    if (!Ctl("start")) {
      Why = "scripts/pg-cluster start failed (see " + Dir + ".log)";
      return;
    }
    Up = true;
    std::string Where = "host=" + Dir + "/sock&port=" + Port + "&passfile=" + Dir + "/pgpass";
    Uri = "postgresql://recmgr@/recmgr?" + Where;
    SuperUri = "postgresql://postgres@/recmgr?" + Where;
    // Removed once this program has ended, however it ends: a process of its own waits
    // for the end of a pipe that only this program (and its children) hold open.
    int Lifeline[2];
    if (pipe2(Lifeline, O_CLOEXEC) != 0) return;
    if (fork() == 0) {
      setsid();  // outlives a kill of the test's process group
      dup2(Lifeline[0], 0);
      std::string Script = "cat >/dev/null; " + Command("stop") + " && rm -f " + Dir + ".log";
      execl("/bin/bash", "bash", "-c", Script.c_str(), static_cast<char*>(nullptr));
      _exit(127);
    }
    close(Lifeline[0]);  // the write end stays open for the program's life
  }
  static int FreePort() {
    int S = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in A{};
    A.sin_family = AF_INET;
    A.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t L = sizeof A;
    int Port = 0;
    if (bind(S, reinterpret_cast<sockaddr*>(&A), sizeof A) == 0 &&
        getsockname(S, reinterpret_cast<sockaddr*>(&A), &L) == 0)
      Port = ntohs(A.sin_port);
    close(S);
    return Port;
  }
};

// Runs Sql as the superuser on the cluster's database: true when it worked.
bool AsSuper(const std::string& Sql, std::string* Value = nullptr) {
  PGconn* C = PQconnectdb(OwnCluster::Get().SuperUri.c_str());
  PGresult* R = PQstatus(C) == CONNECTION_OK ? PQexec(C, Sql.c_str()) : nullptr;
  auto St = PQresultStatus(R);
  bool Ok = R && (St == PGRES_COMMAND_OK || St == PGRES_TUPLES_OK);
  if (Ok && Value) *Value = PQntuples(R) ? PQgetvalue(R, 0, 0) : "";
  PQclear(R);
  PQfinish(C);
  return Ok;
}

std::string Record(int Writer, int64_t Seq) {
  char Key[16];
  std::snprintf(Key, sizeof Key, "%c%07lld", 'A' + Writer, static_cast<long long>(Seq % 10000000));
  return Rec(Key, 16);
}
std::string FaultSpec() { return FileSpecBytes(16, 512, 1) + KeySpecBytes(1, 8, 0); }

// What a writer logs of every call: the record it inserted (-1 an open, -2 a close),
// the answer, when the answer came and how long the call took.
struct Entry {
  int64_t Seq, Status, AtMs, TookMs;
};

// When the server came back, as the test wrote it into BackPath; 0 while it is away.
int64_t BackAt(const std::string& BackPath) {
  std::string Text = ReadFileBytes(BackPath);
  return Text.empty() ? 0 : std::stoll(Text);
}

// Inserts records of its own until StopAt, and on a slow machine for at least a second
// and a half after the server came back (at most until GiveUpAt); after a failure
// closes the file (until Close answers 0) and opens it again, as a program that goes
// on must.
[[noreturn]] void Writer(int W, int64_t StopAt, int64_t GiveUpAt, const std::string& BackPath,
                         const std::string& LogPath) {
  auto GoOn = [&] {
    int64_t Now = Ms();
    if (Now < StopAt) return true;
    int64_t Back = BackAt(BackPath);
    return Now < GiveUpAt && (Back == 0 || Now < Back + 1500);
  };
  int Fd = open(LogPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  auto Note = [&](int64_t Seq, int16_t St, int64_t Start) {
    int64_t Now = Ms();
    Entry E{Seq, St, Now, Now - Start};
    (void)!write(Fd, &E, sizeof E);
  };
  RmFile F;
  bool Open = false;
  for (int64_t I = 0; GoOn();) {
    int64_t Start = Ms();
    if (!Open) {
      int16_t St = F.Open("faults.dat");
      Note(-1, St, Start);
      Open = St == StOk;
      if (!Open) SleepMs(20);
      continue;
    }
    int16_t St = F.Insert(Record(W, I));
    Note(I++, St, Start);
    if (St != StOk) {
      // A Close that answers the failure of a window no call had told yet leaves the
      // file open: the next Close closes it.
      Start = Ms();
      int16_t Closed = F.Close();
      Note(-2, Closed, Start);
      Open = Closed != StOk;
    }
  }
  int64_t Start = Ms();
  if (Open) Note(-2, F.Close(), Start);
  close(Fd);
  _exit(0);
}

std::vector<Entry> ReadLog(const std::string& Path) {
  std::string Bytes = ReadFileBytes(Path);
  std::vector<Entry> Out(Bytes.size() / sizeof(Entry));
  std::memcpy(Out.data(), Bytes.data(), Out.size() * sizeof(Entry));
  return Out;
}

// Waits for Pid until DeadlineMs; false (and the process killed) when it had not ended.
bool Ended(pid_t Pid, int64_t DeadlineMs, int* Status = nullptr) {
  int S = 0;
  while (waitpid(Pid, &S, WNOHANG) == 0) {
    if (Ms() > DeadlineMs) {
      kill(Pid, SIGKILL);
      waitpid(Pid, &S, 0);
      return false;
    }
    SleepMs(10);
  }
  if (Status) *Status = S;
  return true;
}

class ServerFaults : public ::testing::Test {
 protected:
  void SetUp() override {
    if (TestServer().empty()) GTEST_SKIP() << "no PostgreSQL server for the server tests";
    OwnCluster& C = OwnCluster::Get();
    ASSERT_TRUE(C.Up) << C.Why;
    RecMgrLoad();
    setenv("RECMGR_DRIVE_S", C.Uri.c_str(), 1);
    setenv("RECMGR_CURRENT_DRIVE", "S", 1);
    setenv("RECMGR_DRIVE_L", Local.Path().c_str(), 1);
    setenv("RECMGR_BUSY_MS", std::to_string(BusyMs).c_str(), 1);
    setenv("RECMGR_COMMIT_MS", std::to_string(WindowMs).c_str(), 1);
    for (const std::string& N : ServerFiles()) ASSERT_TRUE(dos::RemoveRedirected("S:" + N)) << N;
  }
  void TearDown() override {
    std::string Pos(PosBlockLen, ' '), Key(64, ' ');
    uint8_t Data[8] = {};
    int16_t Len = 0, Status = 0;
    RecMgrCall(OpReset, Status, Pos, Data, sizeof Data, Len, Key, 0);
    for (const char* V : {"RECMGR_DRIVE_S", "RECMGR_CURRENT_DRIVE", "RECMGR_DRIVE_L",
                          "RECMGR_BUSY_MS", "RECMGR_COMMIT_MS", "RECMGR_COMMIT"})
      unsetenv(V);
  }
  static std::vector<std::string> ServerFiles() {
    std::vector<std::string> Names;
    // (The first call after a crash may find this process's own session gone.)
    bool Listed = dos::RedirectedMatches("S:*", Names) || dos::RedirectedMatches("S:*", Names);
    EXPECT_TRUE(Listed);
    return Names;
  }
  // The records of faults.dat by key.
  static std::map<std::string, bool> Stored() {
    RmFile F;
    std::map<std::string, bool> Out;
    // (The first call after a crash may find this process's own session gone: 2.)
    int16_t St = F.Open("faults.dat");
    if (St == StIoError) St = F.Open("faults.dat");
    EXPECT_EQ(St, StOk);
    for (const std::string& R : Scan(F, 0, 8)) Out[R] = true;
    EXPECT_EQ(F.Close(), StOk);
    return Out;
  }

  // Two writers; the server crashes under them and comes back. Window: how long an
  // acknowledged insert may stay uncommitted.
  void CrashUnderWriters(const char* Mode, int64_t Window) {
    setenv("RECMGR_COMMIT", Mode, 1);
    ASSERT_EQ(RmCreate("faults.dat", FaultSpec()), StOk);
    int64_t Start = Ms(), StopAt = Start + 4000, GiveUpAt = Start + 20000;
    std::string BackPath = Local / "back";
    std::vector<pid_t> Pids;
    for (int W = 0; W < 2; ++W) {
      pid_t Pid = fork();
      if (Pid == 0) Writer(W, StopAt, GiveUpAt, BackPath, Local / ("w" + std::to_string(W)));
      Pids.push_back(Pid);
    }
    SleepMs(1200);
    int64_t Crash = Ms();
    ASSERT_TRUE(OwnCluster::Get().Ctl("crash"));
    int64_t Crashed = Ms();
    SleepMs(300);
    ASSERT_TRUE(OwnCluster::Get().Ctl("resume"));
    int64_t Back = Ms();
    WriteFileBytes(BackPath + ".new", std::to_string(Back));
    ASSERT_EQ(rename((BackPath + ".new").c_str(), BackPath.c_str()), 0);
    // A COMMIT whose answer the crash took is resolved once the server is back, within
    // the busy time; after that its answer is 2 and the outcome unknown.
    bool Resolvable = Ms() - Crash < BusyMs - 200;
    RecordProperty(std::string(Mode) + "_server_away_ms", static_cast<int>(Ms() - Crash));
    int64_t WritersEnd = std::min(GiveUpAt, std::max(StopAt, Back + 1500));
    for (pid_t Pid : Pids) EXPECT_TRUE(Ended(Pid, WritersEnd + BusyMs + 3000)) << "a writer hangs";

    std::map<std::string, bool> Kept = Stored();
    for (int W = 0; W < 2; ++W) {
      SCOPED_TRACE("writer " + std::to_string(W));
      std::vector<Entry> Log = ReadLog(Local / ("w" + std::to_string(W)));
      int64_t LastKeptBefore = -1, FirstLost = -1, Acked = 0, AckedAfter = 0, Longest = 0;
      int64_t Lost = 0, OldestLostMs = 0;
      for (const Entry& E : Log) {
        Longest = std::max(Longest, E.TookMs);
        if (E.Seq < 0) continue;
        bool In = Kept.count(Record(W, E.Seq)) > 0;
        if (E.Status != StOk) {
          // A refused insert is not there: 2 only when it did not commit.
          EXPECT_TRUE(!In || !Resolvable)
              << "insert " << E.Seq << " answered " << E.Status << " but is stored";
          continue;
        }
        ++Acked;
        if (E.AtMs > Crashed) ++AckedAfter;
        // Kept unless it was answered within the window before the crash.
        bool MayBeLost = E.AtMs >= Crash - Window && E.AtMs <= Crashed;
        EXPECT_TRUE(In || MayBeLost) << "insert " << E.Seq << " answered 0 " << Crash - E.AtMs
                                     << " ms before the crash is lost";
        if (In && E.AtMs <= Crashed) LastKeptBefore = E.Seq;
        if (!In && FirstLost < 0) FirstLost = E.Seq;
        if (!In) ++Lost, OldestLostMs = std::max(OldestLostMs, Crash - E.AtMs);
      }
      // What was lost is a tail: nothing answered before the crash is kept after a loss.
      EXPECT_TRUE(FirstLost < 0 || LastKeptBefore < FirstLost)
          << "lost " << FirstLost << ", kept " << LastKeptBefore;
      EXPECT_LE(Longest, BusyMs + 1000) << "a call took " << Longest << " ms";
      EXPECT_GT(Acked - AckedAfter, 0) << "nothing was written before the crash";
      std::string Tail;  // what the writer was told last, for the message below
      for (size_t I = Log.size() > 8 ? Log.size() - 8 : 0; I < Log.size(); ++I)
        Tail += " " + std::to_string(Log[I].Seq) + ":" + std::to_string(Log[I].Status) + "@" +
                std::to_string(Log[I].AtMs - Crash);
      EXPECT_GT(AckedAfter, 0) << "nothing was written after the server came back; last calls "
                                  "(record or -1 open, -2 close: status @ ms after the crash):"
                               << Tail;
      std::string Name = std::string(Mode) + "_writer" + std::to_string(W);
      RecordProperty(Name + "_longest_call_ms", static_cast<int>(Longest));
      RecordProperty(Name + "_acknowledged", static_cast<int>(Acked));
      RecordProperty(Name + "_lost", static_cast<int>(Lost));
      RecordProperty(Name + "_oldest_lost_ms", static_cast<int>(OldestLostMs));
    }
  }

  TempDir Local;
};

TEST_F(ServerFaults, ACrashUnderTwoWritersInEachLosesNothingAcknowledged) {
  CrashUnderWriters("each", 0);
}

TEST_F(ServerFaults, ACrashUnderTwoWritersInGroupLosesOnlyTheWindowsTail) {
  CrashUnderWriters("group", WindowMs);
}

// The server ends the session in the middle of its COMMIT; the program is told what
// became of it: 0 when it committed, 2 when it did not.
TEST_F(ServerFaults, ACommitWhoseAnswerIsLostIsAnsweredByWhatTheServerKept) {
  ASSERT_EQ(RmCreate("faults.dat", FaultSpec()), StOk);
  {
    RmFile F;  // makes the tables
    ASSERT_EQ(F.Open("faults.dat"), StOk);
    ASSERT_EQ(F.Close(), StOk);
  }
  std::string Table;
  ASSERT_TRUE(AsSuper("SELECT 'f' || id || '_records' FROM recmgr_files", &Table));
  struct Case {
    const char* What;
    const char* WaitEvent;  // where the COMMIT waits when its session is ended
    std::string Arrange, Undo;
    int16_t Answer;
    bool Kept;
  } Cases[] = {
      // Committed on the server's disk, the answer never sent: it waits for a standby
      // that does not exist.
      {"after the commit reached the disk", "SyncRep",
       "ALTER SYSTEM SET synchronous_standby_names = 'nobody'",
       "ALTER SYSTEM RESET synchronous_standby_names", StOk, true},
      // Ended inside the commit, before it reached the disk: a deferred trigger sleeps.
      {"before the commit reached the disk", "PgSleep",
       "CREATE FUNCTION slow() RETURNS trigger LANGUAGE plpgsql AS 'BEGIN PERFORM "
       "pg_sleep(30); RETURN NULL; END'; CREATE CONSTRAINT TRIGGER slow AFTER INSERT ON " +
           Table + " DEFERRABLE INITIALLY DEFERRED FOR EACH ROW EXECUTE FUNCTION slow()",
       "DROP TRIGGER slow ON " + Table + "; DROP FUNCTION slow()", StIoError, false},
  };
  ASSERT_TRUE(AsSuper("ALTER ROLE postgres SET synchronous_commit = local"));
  int Seq = 0;
  for (const Case& C : Cases) {
    SCOPED_TRACE(C.What);
    ASSERT_TRUE(AsSuper(C.Arrange));
    ASSERT_TRUE(AsSuper("SELECT pg_reload_conf()"));
    std::string Name = "recmgr-outcome-" + std::to_string(getpid());
    int Answer[2];
    ASSERT_EQ(pipe(Answer), 0);
    ++Seq;
    pid_t Pid = fork();
    if (Pid == 0) {
      setenv("PGAPPNAME", Name.c_str(), 1);
      setenv("RECMGR_COMMIT", "each", 1);
      RmFile F;
      int16_t St = F.Open("faults.dat");
      if (St == StOk) St = F.Insert(Record(0, Seq));
      (void)!write(Answer[1], &St, sizeof St);
      _exit(0);
    }
    close(Answer[1]);
    // The session waits in its COMMIT: it is ended there.
    std::string Ended = "0";
    for (int Try = 0; Try < 500 && Ended == "0"; ++Try) {
      SleepMs(10);
      ASSERT_TRUE(
          AsSuper("SELECT count(pg_terminate_backend(pid)) FROM pg_stat_activity WHERE "
                  "application_name = '" +
                      Name + "' AND wait_event = '" + C.WaitEvent + "'",
                  &Ended));
    }
    EXPECT_EQ(Ended, "1") << "the COMMIT never waited";
    int16_t Got = -1;
    EXPECT_EQ(read(Answer[0], &Got, sizeof Got), static_cast<ssize_t>(sizeof Got));
    close(Answer[0]);
    EXPECT_TRUE(::Ended(Pid, Ms() + BusyMs + 3000));
    ASSERT_TRUE(AsSuper(C.Undo));
    ASSERT_TRUE(AsSuper("SELECT pg_reload_conf()"));
    EXPECT_EQ(Got, C.Answer);
    EXPECT_EQ(Stored().count(Record(0, Seq)), C.Kept ? 1u : 0u);
  }
  ASSERT_TRUE(AsSuper("ALTER ROLE postgres RESET synchronous_commit"));
}

// Catalog work (Create, rename, remove) whose session the server ends at its COMMIT:
// the call answers as the server kept it, done when the work committed, failed when
// it did not, and the drive shows the same.
TEST_F(ServerFaults, CatalogWorkWhoseCommitAnswerIsLostIsAnsweredByWhatTheServerKept) {
  std::string App = "recmgr-catalog-" + std::to_string(getpid());
  std::string Uri = OwnCluster::Get().Uri + "&application_name=" + App;
  ASSERT_EQ(RmCreate("faults.dat", FaultSpec()), StOk);  // makes the catalog
  std::string Why, Body;
  ASSERT_EQ(recmgr::WriteJournal("S:HISTCONV.JNL", "first", Why), StOk) << Why;  // its table
  ASSERT_EQ(recmgr::RemoveJournal("S:HISTCONV.JNL", Why), StOk) << Why;
  auto OnDrive = [](const char* Name) {
    std::vector<std::string> Names;
    EXPECT_TRUE(dos::RedirectedMatches(Name, Names));
    return !Names.empty();
  };
  struct Way {
    const char* WaitEvent;
    std::string Arrange, Undo;
    bool Commits;
  } Ways[] = {
      // Committed on the server's disk, the answer never sent.
      {"SyncRep", "ALTER SYSTEM SET synchronous_standby_names = 'nobody'",
       "ALTER SYSTEM RESET synchronous_standby_names", true},
      // Ended inside the commit, before it reached the disk.
      {"PgSleep",
       "CREATE FUNCTION slow() RETURNS trigger LANGUAGE plpgsql AS 'BEGIN PERFORM "
       "pg_sleep(30); RETURN NULL; END'; CREATE CONSTRAINT TRIGGER slow AFTER INSERT OR UPDATE "
       "OR DELETE ON recmgr_files DEFERRABLE INITIALLY DEFERRED FOR EACH ROW EXECUTE FUNCTION "
       "slow(); CREATE CONSTRAINT TRIGGER slow AFTER INSERT OR UPDATE OR DELETE ON "
       "recmgr_journals DEFERRABLE INITIALLY DEFERRED FOR EACH ROW EXECUTE FUNCTION slow()",
       "DROP TRIGGER slow ON recmgr_files; DROP TRIGGER slow ON recmgr_journals; DROP FUNCTION "
       "slow()",
       false},
  };
  // Each work: what it answers (true: done), and whether the drive shows it done.
  struct Work {
    const char* What;
    std::function<bool()> Do, Done;
  } Works[] = {
      {"create", [] { return RmCreate("made.dat", FaultSpec()) == StOk; },
       [&] { return OnDrive("S:MADE.DAT"); }},
      {"rename",
       [] {
         return dos::DosRenameFile("S:FAULTS.DAT", "S:MOVED.DAT", {}) == dos::RenameResult::Done;
       },
       [&] { return OnDrive("S:MOVED.DAT") && !OnDrive("S:FAULTS.DAT"); }},
      {"remove", [] { return dos::RemoveRedirected("S:MOVED.DAT"); },
       [&] { return !OnDrive("S:MOVED.DAT"); }},
      {"journal written",
       [&] { return recmgr::WriteJournal("S:HISTCONV.JNL", "body", Why) == StOk; },
       [&] { return recmgr::ReadJournal("S:HISTCONV.JNL", Body) == StOk && Body == "body"; }},
      {"journal removed", [&] { return recmgr::RemoveJournal("S:HISTCONV.JNL", Why) == StOk; },
       [&] { return recmgr::ReadJournal("S:HISTCONV.JNL", Body) != StOk; }},
  };
  ASSERT_TRUE(AsSuper("ALTER ROLE postgres SET synchronous_commit = local"));
  for (const Way& W : Ways) {
    SCOPED_TRACE(W.WaitEvent);
    for (const Work& K : Works) {
      SCOPED_TRACE(K.What);
      ASSERT_TRUE(AsSuper(W.Arrange));
      ASSERT_TRUE(AsSuper("SELECT pg_reload_conf()"));
      setenv("RECMGR_DRIVE_S", Uri.c_str(), 1);
      bool Answered = false;
      std::thread Worker([&] { Answered = K.Do(); });
      std::string Ended = "0";
      for (int Try = 0; Try < 500 && Ended == "0"; ++Try) {
        SleepMs(10);
        EXPECT_TRUE(
            AsSuper("SELECT count(pg_terminate_backend(pid)) FROM pg_stat_activity WHERE "
                    "application_name = '" + App + "' AND wait_event = '" + W.WaitEvent + "'",
                    &Ended));
      }
      Worker.join();
      EXPECT_EQ(Ended, "1") << "the COMMIT never waited";
      ASSERT_TRUE(AsSuper(W.Undo));
      ASSERT_TRUE(AsSuper("SELECT pg_reload_conf()"));
      setenv("RECMGR_DRIVE_S", OwnCluster::Get().Uri.c_str(), 1);
      EXPECT_EQ(Answered, W.Commits);
      EXPECT_EQ(K.Done(), W.Commits);
      // As the next work expects it, whatever this one did.
      if (!W.Commits) {
        ASSERT_TRUE(K.Do()) << "the work once more";
      }
    }
    ASSERT_TRUE(dos::RemoveRedirected("S:MADE.DAT"));
    ASSERT_EQ(RmCreate("faults.dat", FaultSpec()), StOk);
  }
  ASSERT_TRUE(AsSuper("ALTER ROLE postgres RESET synchronous_commit"));
}

// A history of 8000 records on the drive, as recfile dumps it (History).
void MakeHistory(std::string& History) {
  std::string Expected, Records = DistinctHistory(8000, Expected);
  ProgramResult R = RunProgram(RECFILE_PATH, {"create", "qavhist.dat", "--record-length",
                                              std::to_string(OldHistLen), "--key", "1:11:3"});
  ASSERT_EQ(R.Code, 0) << R.Err;
  R = RunProgram(RECFILE_PATH, {"load", "qavhist.dat", "-", "--format", "flat"}, Records);
  ASSERT_EQ(R.Code, 0) << R.Err;
  History = RunProgram(RECFILE_PATH, {"dump", "qavhist.dat", "--format", "unload"}).Out;
}

// Stops (SIGSTOP) or lets go on (SIGCONT) the server's processes of the sessions named
// App: the server keeps their connections open and answers nothing on them.
void SignalSessions(const std::string& App, int Signal) {
  std::string Pids;
  ASSERT_TRUE(AsSuper("SELECT string_agg(pid::text, ' ') FROM pg_stat_activity WHERE "
                      "application_name = '" + App + "'",
                      &Pids));
  ASSERT_FALSE(Pids.empty()) << "no session of " << App;
  for (std::size_t At = 0; At < Pids.size();) {
    std::size_t End = Pids.find(' ', At);
    if (End == std::string::npos) End = Pids.size();
    kill(std::stoi(Pids.substr(At, End - At)), Signal);
    At = End + 1;
  }
}

// The server stops answering while the connection stays open: the call ends within the
// answer bound (the busy time and a second) with 2, and once the server goes on, the
// program does too; what was answered 2 was not kept.
TEST_F(ServerFaults, AServerThatStopsAnsweringEndsTheCallInTimeAndTheProgramGoesOn) {
  std::string App = "recmgr-stall-" + std::to_string(getpid());
  setenv("RECMGR_DRIVE_S", (OwnCluster::Get().Uri + "&application_name=" + App).c_str(), 1);
  std::string Postmaster =
      ReadFileBytes(OwnCluster::Get().Dir + "/data/postmaster.pid").substr(0, 12);
  ASSERT_GT(std::atoi(Postmaster.c_str()), 0);
  struct Case {
    const char* Mode;
    bool Whole;  // the server as a whole stops (no new session either)
  } Cases[] = {{"each", false}, {"group", false}, {"each", true}};
  for (const Case& C : Cases) {
    const char* Mode = C.Mode;
    SCOPED_TRACE(std::string(Mode) + (C.Whole ? ", the whole server" : ", its session"));
    setenv("RECMGR_COMMIT", Mode, 1);
    ASSERT_EQ(RmCreate("faults.dat", FaultSpec()), StOk);
    RmFile F;
    ASSERT_EQ(F.Open("faults.dat"), StOk);
    ASSERT_EQ(F.Insert(Record(0, 1)), StOk);
    SleepMs(3 * WindowMs);  // (committed under group too)
    SignalSessions(App, SIGSTOP);
    if (C.Whole) kill(std::atoi(Postmaster.c_str()), SIGSTOP);
    // The call that meets the stalled session gives it up at the bound; it answers 2,
    // or 0 when it could do its work on a new session (the stalled one ended by the
    // server first). Under group an insert may be acknowledged before its window's
    // commit meets it.
    int64_t Longest = 0;
    std::vector<std::pair<int, int16_t>> Answers;
    // (With the whole server stopped, each call after that one waits for a connection,
    // up to the connect timeout: only that first one is timed.)
    for (int I = 2; I < 40 && (!C.Whole || Answers.empty() || Answers.back().second == StOk);
         ++I) {
      int64_t Start = Ms();
      Answers.emplace_back(I, F.Insert(Record(0, I)));
      Longest = std::max(Longest, Ms() - Start);
      SleepMs(10);
    }
    if (C.Whole) kill(std::atoi(Postmaster.c_str()), SIGCONT);
    SignalSessions(App, SIGCONT);
    EXPECT_GE(Longest, BusyMs) << "no call met the stalled session";
    // The bound, a second to end the session (or find the server away), and a moment
    // for a loaded machine.
    EXPECT_LE(Longest, BusyMs + 1000 + 1000 + 250) << "a call waited " << Longest;
    RecordProperty(std::string("stalled_call_ms_") + Mode + (C.Whole ? "_whole" : ""),
                   static_cast<int>(Longest));
    // The program goes on: a close that answers the failure first, then as before (an
    // open may answer 2 for a moment, while the server was last found away).
    if (F.Close() != StOk) {
      ASSERT_EQ(F.Close(), StOk);
    }
    int16_t Opened = F.Open("faults.dat");
    for (int64_t Until = Ms() + 3000; Opened == StIoError && Ms() < Until; SleepMs(50))
      Opened = F.Open("faults.dat");
    ASSERT_EQ(Opened, StOk);
    ASSERT_EQ(F.Insert(Record(1, 1)), StOk);
    ASSERT_EQ(F.Close(), StOk);
    std::map<std::string, bool> Kept = Stored();
    EXPECT_EQ(Kept.count(Record(0, 1)), 1u);
    EXPECT_EQ(Kept.count(Record(1, 1)), 1u);
    for (auto [I, Answer] : Answers) {
      if (Answer != StOk) {
        EXPECT_EQ(Kept.count(Record(0, I)), 0u) << I << " answered 2 but kept";
      } else if (std::string(Mode) == "each") {
        EXPECT_EQ(Kept.count(Record(0, I)), 1u) << I << " acknowledged but lost";
      }
    }
    ASSERT_TRUE(dos::RemoveRedirected("S:FAULTS.DAT"));
  }
}

// recfile loading into a server file whose session stops answering ends within a few
// seconds of SIGTERM.
TEST_F(ServerFaults, ALoadWhoseServerStopsAnsweringEndsSoonAfterSigterm) {
  std::string App = "recmgr-stall-load-" + std::to_string(getpid());
  ASSERT_EQ(RmCreate("faults.dat", FaultSpec()), StOk);
  std::string Records;
  for (int I = 0; I < 300000; ++I) Records += Record(1, I);
  int64_t Told = 0, Took = 0;
  RunHooks Hooks;
  Hooks.Started = [&](pid_t Pid) {
    // Its session is there once it loads (it reads all of its input first).
    std::string Sessions = "0";
    for (int Try = 0; Try < 1000 && Sessions == "0"; ++Try) {
      SleepMs(10);
      EXPECT_TRUE(AsSuper("SELECT count(*) FROM pg_stat_activity WHERE application_name = '" +
                              App + "'",
                          &Sessions));
    }
    EXPECT_NE(Sessions, "0") << "the load never connected";
    SleepMs(300);
    SignalSessions(App, SIGSTOP);
    SleepMs(500);
    kill(Pid, SIGTERM);
    Told = Ms();
    int Status = 0;
    EXPECT_TRUE(Ended(Pid, Told + 2 * (BusyMs + 1000) + 3000, &Status)) << "recfile hangs";
    Took = Ms() - Told;
    SignalSessions(App, SIGCONT);
    EXPECT_TRUE(WIFEXITED(Status) && WEXITSTATUS(Status) != 0) << Status;
  };
  setenv("PGAPPNAME", App.c_str(), 1);  // (set here: the child only runs the program)
  ProgramResult R = RunProgram(
      RECFILE_PATH, {"load", "faults.dat", "-", "--format", "flat", "--record-length", "16"},
      Records, Hooks);
  unsetenv("PGAPPNAME");
  RecordProperty("stalled_load_ended_ms", static_cast<int>(Took));
  EXPECT_NE(R.Err.find("faults.dat"), std::string::npos) << R.Err;
}

// histconv on a server drive, blocked in the middle of its copy when the server
// crashes, and told to stop: it ends within moments, and the next run converts.
TEST_F(ServerFaults, AConversionWhoseServerCrashesEndsAtOnceAndTheNextRunConverts) {
  std::string History;
  ASSERT_NO_FATAL_FAILURE(MakeHistory(History));
  ProgramResult R;

  for (int Signal : {0, SIGTERM}) {
    SCOPED_TRACE(Signal ? "told to stop" : "left to go on");
    std::string ErrPath = Local / "err";
    int ReadEnd = -1;
    pid_t Pid = StartBlocked(HISTCONV_PATH, ReadEnd, [&] {
      int Err = open(ErrPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
      return Err >= 0 && dup2(Err, 2) >= 0 ? 0 : 126;
    });
    ASSERT_GT(Pid, 0);
    ASSERT_GE(QueuedOnceFull(ReadEnd), 60000) << "the run never filled its output";
    ASSERT_TRUE(OwnCluster::Get().Ctl("crash"));
    int64_t Crashed = Ms();
    if (Signal) kill(Pid, Signal);
    char Buf[65536];
    while (read(ReadEnd, Buf, sizeof Buf) > 0) {
    }
    close(ReadEnd);
    int Status = 0;
    bool InTime = Ended(Pid, Crashed + 2 * BusyMs + 2000, &Status);
    int64_t Took = Ms() - Crashed;
    EXPECT_TRUE(InTime) << "histconv hangs: " << ReadFileBytes(ErrPath);
    EXPECT_TRUE(WIFEXITED(Status) && WEXITSTATUS(Status) != 0) << ReadFileBytes(ErrPath);
    // The server's parting words are no business of the program's standard error.
    EXPECT_EQ(ReadFileBytes(ErrPath).find("terminating connection"), std::string::npos)
        << ReadFileBytes(ErrPath);
    RecordProperty(std::string("histconv_ended_ms_") + (Signal ? "signal" : "plain"),
                   static_cast<int>(Took));
    ASSERT_TRUE(OwnCluster::Get().Ctl("resume"));

    // The next run puts right what the failed one left, and converts.
    R = RunProgram(HISTCONV_PATH, {});
    ASSERT_EQ(R.Code, 0) << R.Err;
    EXPECT_EQ(RunProgram(RECFILE_PATH, {"dump", "oldhist.dat", "--format", "unload"}).Out, History);
    std::string Body;
    EXPECT_NE(recmgr::ReadJournal("S:HISTCONV.JNL", Body), StOk);
    // Back to the history alone for the next round.
    ASSERT_TRUE(dos::RemoveRedirected("S:QAVHIST.DAT"));
    ASSERT_EQ(dos::DosRenameFile("S:OLDHIST.DAT", "S:QAVHIST.DAT", {}), dos::RenameResult::Done);
  }
}

// histconv on a server drive whose sessions stop answering in the middle of its copy,
// told to stop: it ends within a few seconds, and once the server goes on the next run
// converts.
TEST_F(ServerFaults, AConversionWhoseServerStopsAnsweringEndsSoonAfterSigterm) {
  std::string History;
  ASSERT_NO_FATAL_FAILURE(MakeHistory(History));
  ProgramResult R;
  std::string App = "recmgr-stall-conv-" + std::to_string(getpid());
  std::string ErrPath = Local / "err";
  int ReadEnd = -1;
  setenv("PGAPPNAME", App.c_str(), 1);  // (set here: the child only runs the program)
  pid_t Pid = StartBlocked(HISTCONV_PATH, ReadEnd, [&] {
    int Err = open(ErrPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    return Err >= 0 && dup2(Err, 2) >= 0 ? 0 : 126;
  });
  unsetenv("PGAPPNAME");
  ASSERT_GT(Pid, 0);
  ASSERT_GE(QueuedOnceFull(ReadEnd), 60000) << "the run never filled its output";
  SignalSessions(App, SIGSTOP);
  kill(Pid, SIGTERM);
  int64_t Told = Ms();
  char Buf[65536];
  while (read(ReadEnd, Buf, sizeof Buf) > 0) {
  }
  close(ReadEnd);
  int Status = 0;
  bool InTime = Ended(Pid, Told + 2 * BusyMs + 2000, &Status);
  int64_t Took = Ms() - Told;
  SignalSessions(App, SIGCONT);
  EXPECT_TRUE(InTime) << "histconv hangs: " << ReadFileBytes(ErrPath);
  EXPECT_TRUE(WIFEXITED(Status) && WEXITSTATUS(Status) != 0) << ReadFileBytes(ErrPath);
  RecordProperty("stalled_histconv_ended_ms", static_cast<int>(Took));
  // The next run puts right what the stopped one left, and converts.
  R = RunProgram(HISTCONV_PATH, {});
  ASSERT_EQ(R.Code, 0) << R.Err;
  EXPECT_EQ(RunProgram(RECFILE_PATH, {"dump", "oldhist.dat", "--format", "unload"}).Out, History);
}

}  // namespace

namespace {

// A drive setting that fails, and what the program is told: the status of Open, the
// part of the setting that failed, and libpq's words for it; never the password.
TEST_F(ServerFaults, AConnectionThatFailsSaysWhichPartOfTheSettingFailed) {
  OwnCluster& C = OwnCluster::Get();
  const std::string Secret = "Sekret-73x";
  ASSERT_TRUE(AsSuper("CREATE ROLE rt_reader LOGIN PASSWORD '" + Secret +
                      "'; CREATE ROLE rt_nologin NOLOGIN PASSWORD '" + Secret +
                      "'; CREATE SCHEMA rt_files AUTHORIZATION recmgr; ALTER ROLE rt_reader SET "
                      "search_path = rt_files"));
  std::string Passes = Local / "pgpass", Empty = Local / "empty";
  WriteFileBytes(Passes, "*:*:*:rt_reader:" + Secret + "\n*:*:*:rt_nologin:" + Secret +
                             "\n*:*:*:recmgr:wrong-" + Secret + "\n");
  WriteFileBytes(Empty, "");
  chmod(Passes.c_str(), 0600);
  chmod(Empty.c_str(), 0600);
  std::string Sock = "host=" + C.Dir + "/sock&port=" + C.Port;
  std::string Own = "&passfile=" + C.Dir + "/pgpass";
  struct Case {
    std::string What, Uri;
    int16_t Status;
    std::string Part, Words;
  } Cases[] = {
      {"a port nobody listens on", "postgresql://recmgr@127.0.0.1:1/recmgr?passfile=" + Passes,
       StIoError, "port", "Connection refused"},
      {"a socket that is not there", "postgresql://recmgr@/recmgr?host=" + C.Dir + "&port=1",
       StIoError, "port", "No such file or directory"},
      {"an unknown host", "postgresql://recmgr@no-such-host.invalid/recmgr", StIoError, "host",
       "could not translate host name"},
      {"a wrong password", "postgresql://recmgr@/recmgr?" + Sock + "&passfile=" + Passes, StIoError,
       "authentication", "password authentication failed"},
      {"no password", "postgresql://recmgr@/recmgr?" + Sock + "&passfile=" + Empty, StIoError,
       "authentication", "no password supplied"},
      {"a password in the URI", "postgresql://recmgr:" + Secret + "@127.0.0.1:1/recmgr", StIoError,
       "port", "Connection refused"},
      {"a missing database", "postgresql://recmgr@/nodb?" + Sock + Own, StIoError, "database",
       "database \"nodb\" does not exist"},
      {"a role that may not log in",
       "postgresql://rt_nologin@/recmgr?" + Sock + "&passfile=" + Passes, StIoError, "role",
       "not permitted to log in"},
      {"a URI libpq cannot read", "postgresql://recmgr@/recmgr?" + Sock + "&bogus=1", StIoError,
       "URI", "invalid URI query parameter"},
      {"TLS that the server does not offer",
       "postgresql://recmgr@127.0.0.1:" + C.Port + "/recmgr?sslmode=require" + Own, StIoError,
       "TLS", "SSL"},
      {"no rights on the schema", "postgresql://rt_reader@/recmgr?" + Sock + "&passfile=" + Passes,
       StAccessDenied, "schema rights", "rt_files"},
  };
  for (const Case& K : Cases) {
    SCOPED_TRACE(K.What);
    setenv("RECMGR_DRIVE_S", K.Uri.c_str(), 1);
    RmFile F;
    EXPECT_EQ(F.Open("faults.dat"), K.Status);
    std::string Problem = RecMgrServerProblem();
    EXPECT_EQ(Problem.rfind(K.Part + ": ", 0), 0u) << Problem;
    EXPECT_NE(Problem.find(K.Words), std::string::npos) << Problem;
    EXPECT_EQ(Problem.find(Secret), std::string::npos) << Problem;
    EXPECT_EQ(Problem.find('\n'), std::string::npos) << Problem;
  }
  // A program says it in its message.
  setenv("RECMGR_DRIVE_S", Cases[3].Uri.c_str(), 1);
  ProgramResult R = RunProgram(RECFILE_PATH, {"stat", "faults.dat"});
  EXPECT_NE(R.Code, 0);
  EXPECT_NE(R.Err.find("authentication: "), std::string::npos) << R.Err;
  EXPECT_NE(R.Err.find("password authentication failed"), std::string::npos) << R.Err;
  // A connection that works again clears it.
  setenv("RECMGR_DRIVE_S", C.Uri.c_str(), 1);
  ASSERT_EQ(RmCreate("faults.dat", FaultSpec()), StOk);
  RmFile F;
  EXPECT_EQ(F.Open("faults.dat"), StOk);
  EXPECT_EQ(RecMgrServerProblem(), "");
  EXPECT_EQ(F.Close(), StOk);
  ASSERT_TRUE(AsSuper("DROP SCHEMA rt_files; DROP ROLE rt_reader; DROP ROLE rt_nologin"));
}

// A duplicate that the record manager refuses never reaches the server as a refused
// insert: the server's log names no key value.
TEST_F(ServerFaults, ARefusedDuplicateLeavesNoKeyValueInTheServersLog) {
  ASSERT_EQ(RmCreate("faults.dat", FaultSpec()), StOk);
  std::string Value = "Q" + std::to_string(getpid() % 1000000);
  RmFile F;
  ASSERT_EQ(F.Open("faults.dat"), StOk);
  for (const char* Mode : {"group", "each"}) {
    setenv("RECMGR_COMMIT", Mode, 1);
    ASSERT_EQ(F.Close(), StOk);
    ASSERT_EQ(F.Open("faults.dat"), StOk);
    std::string R = Rec(Value + Mode[0], 16);
    ASSERT_EQ(F.Insert(R), StOk);
    EXPECT_EQ(F.Insert(R), StDuplicate);
  }
  // A key added over records that share a value is refused the same way.
  ASSERT_EQ(F.Insert(Rec("R1", 8) + "same" + std::string(4, '\0')), StOk);
  ASSERT_EQ(F.Insert(Rec("R2", 8) + "same" + std::string(4, '\0')), StOk);
  std::string Data = KeySpecBytes(9, 4, 0), Key;
  EXPECT_EQ(F.Call(OpCreateIndex, Data, Key, 0), StDuplicate);
  ASSERT_EQ(F.Close(), StOk);
  std::string Log = ReadFileBytes(OwnCluster::Get().Dir + "/server.log");
  EXPECT_EQ(Log.find(Value), std::string::npos);
  EXPECT_EQ(Log.find("same"), std::string::npos);
  EXPECT_EQ(Log.find("already exists"), std::string::npos);
}

}  // namespace
