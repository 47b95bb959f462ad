// histconv on a history that lives on a server drive, run as a user runs it: the
// conversion reads back as one in a local directory does; another program that has the
// history open makes the run refuse with nothing changed; no other program writes the
// old file while it is copied; a run killed at any moment is put right by the next.
#include <fcntl.h>
#include <libpq-fe.h>
#include <sys/ioctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <csignal>
#include <filesystem>
#include <set>
#include <thread>

#include "convert/HistRec.h"
#include "dos/FileExists.h"
#include "dos/FileExists.h"
#include "dos/Redirector.h"
#include "recmgr/FileServices.h"
#include "protr/PROTR.h"
#include "tests/recmgr/RmTest.h"
#include "tests/support/ChildHold.h"
#include "tests/support/Exec.h"
#include "tests/support/HistBytes.h"

namespace fs = std::filesystem;

namespace {

using Result = ProgramResult;

// Runs Program in the current directory, with the history on the server drive, or with
// LocalDir set in a local directory of its own (no current drive).
Result RunHere(const std::string& Program, std::vector<std::string> Args,
               const std::string& Input = "", const fs::path& LocalDir = {}) {
  RunHooks Hooks;
  if (!LocalDir.empty())
    Hooks.InChild = [&] {
      return chdir(LocalDir.c_str()) == 0 && unsetenv("RECMGR_CURRENT_DRIVE") == 0 ? 0 : 126;
    };
  return RunProgram(Program, std::move(Args), Input, Hooks);
}

size_t Lines(const std::string& S) {
  return static_cast<size_t>(std::count(S.begin(), S.end(), '\n'));
}

class HistconvOnServer : public RmTest {
 protected:
  void SetUp() override {
    ASSERT_TRUE(Server.Active()) << ServerScope::NotActive;
    setenv("RECMGR_DRIVE_L", Local.Path().c_str(), 1);
  }
  void TearDown() override { unsetenv("RECMGR_DRIVE_L"); }

  // The old history: 246-byte records, key 0 over the first 11 bytes, duplicates allowed.
  void MakeOld(const std::string& Records, const fs::path& LocalDir = {}) {
    Result R = RunHere(
        RECFILE_PATH,
        {"create", "qavhist.dat", "--record-length", std::to_string(OldHistLen), "--key", "1:11:3"},
        "", LocalDir);
    ASSERT_EQ(R.Code, 0) << R.Err;
    R = RunHere(RECFILE_PATH, {"load", "qavhist.dat", "-", "--format", "flat"}, Records, LocalDir);
    ASSERT_EQ(R.Code, 0) << R.Err;
  }
  Result Convert(const fs::path& LocalDir = {}) { return RunHere(HISTCONV_PATH, {}, "", LocalDir); }
  // The records of a file along a key as an unload dump.
  std::string Dump(const std::string& Name, int Key = 0, const fs::path& LocalDir = {}) {
    Result R =
        RunHere(RECFILE_PATH, {"dump", Name, "--key", std::to_string(Key), "--format", "unload"},
                "", LocalDir);
    EXPECT_EQ(R.Code, 0) << R.Err;
    return R.Out;
  }
  // The records of the new file along key 0, back to back.
  std::string NewRecords() {
    std::string Unload = Dump("qavhist.dat"), Records;
    for (size_t At = 0; At < Unload.size() && Unload[At] != '\x1a';) {
      size_t Comma = Unload.find(',', At);
      if (Comma == std::string::npos) break;
      size_t Len = std::stoul(Unload.substr(At, Comma - At));
      Records += Unload.substr(Comma + 1, Len);
      At = Comma + 1 + Len + 2;
    }
    return Records;
  }
  // Whether the server keeps a journal of an unfinished conversion.
  bool JournalOnServer() {
    std::string Body;
    return recmgr::ReadJournal("HISTCONV.JNL", Body) == StOk;
  }
  std::vector<std::string> ServerFiles() {
    return dos::DosMatches("*");
  }
  // The server's files and journal as a refused run must leave them.
  std::string State() {
    std::string S;
    for (const std::string& N : ServerFiles()) S += N + ":" + Dump(N) + "\n";
    return S + (JournalOnServer() ? "journal" : "");
  }

  TempDir Local;
};

TEST_F(HistconvOnServer, ConvertsAsInALocalDirectory) {
  // Records out of key order, keys that repeat (the second is not stored), bytes
  // above 127 and zero bytes.
  std::string Records;
  for (int I = 0; I < 600; ++I) {
    char Key[12];
    std::snprintf(Key, sizeof Key, "%c%09d\xE9", 'A' + (I % 550 * 7) % 26, I % 550);
    Records += OldRecord(Key, I);
  }
  MakeOld(Records);
  MakeOld(Records, Local.Path());
  Result OnServer = Convert(), InDirectory = Convert(Local.Path());
  ASSERT_EQ(InDirectory.Code, 0) << InDirectory.Err;
  ASSERT_EQ(OnServer.Code, 0) << OnServer.Err;
  EXPECT_EQ(OnServer.Out, InDirectory.Out);
  EXPECT_EQ(OnServer.Err, InDirectory.Err);
  EXPECT_EQ(Lines(OnServer.Err), 1u) << OnServer.Err;  // the line about the repeated keys
  for (int Key = 0; Key < 4; ++Key) {
    SCOPED_TRACE(Key);
    EXPECT_TRUE(Dump("qavhist.dat", Key) == Dump("qavhist.dat", Key, Local.Path()));
  }
  EXPECT_TRUE(Dump("oldhist.dat") == Dump("oldhist.dat", 0, Local.Path()));
  EXPECT_EQ(RunHere(RECFILE_PATH, {"stat", "qavhist.dat", "--json"}).Out,
            RunHere(RECFILE_PATH, {"stat", "qavhist.dat", "--json"}, "", Local.Path()).Out);
  EXPECT_EQ(ServerFiles(), (std::vector<std::string>{"OLDHIST.DAT", "QAVHIST.DAT"}));
  EXPECT_FALSE(JournalOnServer());

  // A finished conversion is never undone: the next run stops at the rename.
  std::string Before = State();
  Result Again = Convert();
  EXPECT_EQ(Again.Code, 255);
  EXPECT_NE(Again.Err.find("File already exists"), std::string::npos) << Again.Err;
  EXPECT_TRUE(State() == Before);
}

// Opens the history in one way, for a second process to hold (ChildHold): with Write,
// inside a transaction that inserts a record and is never ended, so that the insert
// goes with the session.
bool HoldHistory(int16_t Mode, bool Write) {
  RmFile F;
  std::string Key(11, ' '), Rec;
  if (F.Open("qavhist.dat", Mode) != StOk || F.Get(OpGetFirst, 0, Key, Rec) != StOk) return false;
  if (!Write) return true;
  std::string Pos(PosBlockLen, ' '), K(64, ' ');
  uint8_t Data[8] = {};
  int16_t Len = 0, Status = -1;
  RecMgrCall(OpBeginTran, Status, Pos, Data, sizeof Data, Len, K, 0);
  return Status == StOk && F.Insert(OldRecord("WRITTEN NOW", 7)) == StOk;
}

TEST_F(HistconvOnServer, AHistoryThatAnotherProgramHasOpenIsLeftAlone) {
  struct Case {
    const char* What;
    int16_t Mode;
    bool Write;
  } Cases[] = {
      {"a reader", OpenNormal, false},
      {"a program that has it alone", OpenExclusive, false},
      {"a writer in a transaction", OpenNormal, true},
  };
  std::string Expected, Records = DistinctHistory(40, Expected);
  for (const Case& C : Cases) {
    SCOPED_TRACE(C.What);
    for (const std::string& N : ServerFiles()) ASSERT_TRUE(dos::RemoveRedirected(N)) << N;
    MakeOld(Records);
    std::string Before = State();
    ChildHold Other([&] { return HoldHistory(C.Mode, C.Write); });
    ASSERT_TRUE(Other.Holding);
    setenv("RECMGR_BUSY_MS", "300", 1);  // how long the run waits for the other to let go
    Result R = Convert();
    unsetenv("RECMGR_BUSY_MS");
    EXPECT_EQ(R.Code, 255);
    EXPECT_EQ(R.Out, "");
    EXPECT_EQ(R.Err,
              "Run-time error: File already exists in ConvertHistory: renaming QAVHIST.DAT to "
              "OLDHIST.DAT: QAVHIST.DAT is in use by another program (open through the record "
              "manager)\n");
    EXPECT_EQ(ServerFiles(), std::vector<std::string>{"QAVHIST.DAT"});
    EXPECT_FALSE(JournalOnServer());
    Other.Release();
    EXPECT_TRUE(State() == Before);
    // Once the other program has let go, the run converts.
    R = Convert();
    EXPECT_EQ(R.Code, 0) << R.Err;
    EXPECT_TRUE(NewRecords() == Expected);
  }
}

// Starts histconv blocked in the middle of its copy (StartBlocked), its standard error
// into ErrPath.
pid_t StartBlocked(int& ReadEnd, const std::string& ErrPath) {
  return ::StartBlocked(HISTCONV_PATH, ReadEnd, [&] {
    int Err = open(ErrPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    return Err >= 0 && dup2(Err, 2) >= 0 ? 0 : 126;
  });
}

// A process that opens OLDHIST.DAT while the run copies it, reads its first record and,
// with Write, inserts one. Its exit code is the status it met.
int MeddleWithTheOldFile(bool Write) {
  pid_t Pid = fork();
  if (Pid == 0) {
    setenv("RECMGR_BUSY_MS", "300", 1);
    setenv("RECMGR_COMMIT", "each", 1);
    RmFile F;
    std::string Key(11, ' '), Rec;
    if (int16_t St = F.Open("oldhist.dat"); St != StOk) _exit(St);
    if (int16_t St = F.Get(OpGetFirst, 0, Key, Rec); St != StOk || !Write) _exit(St);
    _exit(F.Insert(OldRecord("WRITTEN NOW", 7)));
  }
  int Status = 0;
  waitpid(Pid, &Status, 0);
  return WIFEXITED(Status) ? WEXITSTATUS(Status) : 98;
}

TEST_F(HistconvOnServer, WhileTheRecordsAreCopiedNoOtherProgramWritesTheOldFile) {
  std::string Expected, Records = DistinctHistory(8000, Expected);
  MakeOld(Records);
  std::string History = Dump("qavhist.dat");
  int ReadEnd = -1;
  pid_t Pid = StartBlocked(ReadEnd, Local / "err");
  ASSERT_GT(Pid, 0);
  ASSERT_GE(QueuedOnceFull(ReadEnd), 60000) << "the run never filled its output";
  // Readers read on; writers wait and are refused with "file in use".
  EXPECT_EQ(MeddleWithTheOldFile(false), StOk);
  EXPECT_EQ(MeddleWithTheOldFile(true), StFileInUse);

  std::string Out;
  int Status = FinishBlocked(Pid, ReadEnd, Out);
  EXPECT_TRUE(WIFEXITED(Status) && WEXITSTATUS(Status) == 0) << Status;
  EXPECT_EQ(Lines(Out), 8000u);
  EXPECT_TRUE(NewRecords() == Expected);
  EXPECT_TRUE(Dump("oldhist.dat") == History);
}

TEST_F(HistconvOnServer, ARunKilledInTheMiddleOfItsCopyIsUndoneByTheNextRun) {
  std::string Expected, Records = DistinctHistory(8000, Expected);
  MakeOld(Records);
  std::string History = Dump("qavhist.dat");
  int ReadEnd = -1;
  pid_t Pid = StartBlocked(ReadEnd, Local / "err");
  ASSERT_GT(Pid, 0);
  int Queued = QueuedOnceFull(ReadEnd);
  KillBlocked(Pid, ReadEnd);
  ASSERT_GE(Queued, 60000) << "the run never filled its output";
  // What the killed run left: the history moved aside, a new file, the journal.
  EXPECT_EQ(ServerFiles(), (std::vector<std::string>{"OLDHIST.DAT", "QAVHIST.DAT"}));
  EXPECT_TRUE(JournalOnServer());

  Result R = Convert();
  ASSERT_EQ(R.Code, 0) << R.Err;
  EXPECT_EQ(R.Err,
            "histconv: an earlier conversion did not finish; it was undone: the partial new "
            "file is removed and the history is back under its name QAVHIST.DAT\n");
  EXPECT_EQ(Lines(R.Out), 8000u);
  EXPECT_TRUE(NewRecords() == Expected);
  EXPECT_TRUE(Dump("oldhist.dat") == History);
  EXPECT_FALSE(JournalOnServer());
}

TEST_F(HistconvOnServer, ARunWhoseSessionsTheServerEndsIsUndone) {
  // Its hold on the old file ended with them: nothing it copied can be trusted.
  std::string Expected, Records = DistinctHistory(8000, Expected);
  MakeOld(Records);
  std::string History = Dump("qavhist.dat");
  std::string Name = "histconv-test-" + std::to_string(getpid());
  setenv("PGAPPNAME", Name.c_str(), 1);
  int ReadEnd = -1;
  pid_t Pid = StartBlocked(ReadEnd, Local / "err");
  unsetenv("PGAPPNAME");
  ASSERT_GT(Pid, 0);
  ASSERT_GE(QueuedOnceFull(ReadEnd), 60000) << "the run never filled its output";
  ASSERT_TRUE(EndServerSessions(Name));
  char Buf[65536];
  while (read(ReadEnd, Buf, sizeof Buf) > 0) {
  }
  close(ReadEnd);
  int Status = 0;
  waitpid(Pid, &Status, 0);
  EXPECT_TRUE(WIFEXITED(Status) && WEXITSTATUS(Status) == 1) << ReadFileBytes(Local / "err");
  EXPECT_EQ(ServerFiles(), std::vector<std::string>{"QAVHIST.DAT"});
  EXPECT_TRUE(Dump("qavhist.dat") == History) << ReadFileBytes(Local / "err");
  EXPECT_FALSE(JournalOnServer());
}

TEST_F(HistconvOnServer, ARunKilledAtAnyMomentIsPutRightByTheNextRun) {
  std::string Expected, Records = DistinctHistory(3000, Expected);
  MakeOld(Records, Local.Path());
  std::string History = Dump("L:qavhist.dat");
  std::set<std::string> Seen;
  for (int Delay : {0, 2000, 10000, 30000, 60000, 100000, 150000, 250000, 400000}) {
    SCOPED_TRACE(Delay);
    for (const std::string& N : ServerFiles()) ASSERT_TRUE(dos::RemoveRedirected(N)) << N;
    Result R = RunHere(RECFILE_PATH, {"copy", "L:qavhist.dat", "S:qavhist.dat"});
    ASSERT_EQ(R.Code, 0) << R.Err;
    RunKilledAfter(HISTCONV_PATH, Delay);
    R = Convert();
    // Killed before it finished: the next run repairs (or finds nothing to repair) and
    // converts. Finished before the kill: the next run stops at the rename.
    EXPECT_TRUE(R.Code == 0 || R.Code == 255) << R.Code << " " << R.Err;
    Seen.insert(std::to_string(R.Code) + (R.Err.find("earlier") != std::string::npos ? "r" : ""));
    EXPECT_TRUE(NewRecords() == Expected);
    EXPECT_TRUE(Dump("oldhist.dat") == History);
    EXPECT_EQ(ServerFiles(), (std::vector<std::string>{"OLDHIST.DAT", "QAVHIST.DAT"}));
    EXPECT_FALSE(JournalOnServer());
  }
  RecordProperty("outcomes", testing::PrintToString(Seen));
}

}  // namespace
