// histconv alone with its file, and after a crash: another program that has the history
// open makes the run refuse with nothing changed; a run killed at any moment is put
// right by the next run, which then converts the whole file.
#include <gtest/gtest.h>
#include <sqlite3.h>

#include <poll.h>
#include <sys/ioctl.h>

#include <thread>

#include "protr/PROTR.h"
#include "recmgr/RecMgrCodes.h"
#include "recmgr/RecordManager.h"
#include "tests/e2e/HistconvRun.h"
#include "tests/support/ChildHold.h"
#include "tests/support/StoreSetting.h"

namespace {

using namespace histconv_e2e;

std::string Name(const char* Literal) { return Literal; }

bool OpenThroughRecordManager(bool Write) {
  if (Write) setenv("RECMGR_COMMIT_MS", "600000", 1);  // the change stays uncommitted
  RecMgrLoad();
  BtrRestartLibrary();
  std::vector<uint8_t> Buf(OldHistLen);
  std::string File = Name("qavhist.dat"), Owner, Key(11, ' ');
  int16_t Len = OldHistLen;
  BtrOpen(File, OpenNormal, Buf, OldHistLen, Len, Owner);
  if (BtrStatus != StOk) return false;
  File = Name("qavhist.dat");
  BtrGet(File, 0, Buf, Key, "", "LO");
  if (BtrStatus != StOk) return false;
  if (!Write) return true;
  std::string Rec = OldRecord("WRITTEN NOW", 7);
  std::copy(Rec.begin(), Rec.end(), Buf.begin());
  File = Name("qavhist.dat");
  Len = OldHistLen;
  BtrInsert(File, 0, Buf, Key, Len);
  return BtrStatus == StOk;
}

bool OpenInSqlite(const char* Sql) {
  sqlite3* Db = nullptr;
  if (sqlite3_open_v2("QAVHIST.DAT", &Db, SQLITE_OPEN_READWRITE, nullptr) != SQLITE_OK)
    return false;
  return sqlite3_exec(Db, Sql, nullptr, nullptr, nullptr) == SQLITE_OK;  // left open
}

// The history's bytes and the names beside it, which a refused run must leave alone.
std::map<std::string, std::string> HistoryState(const fs::path& Dir) {
  std::map<std::string, std::string> L;
  for (const auto& E : fs::directory_iterator(Dir)) {
    std::string Entry = E.path().filename().string();
    bool Companion = Entry.find("-wal") != std::string::npos ||
                     Entry.find("-shm") != std::string::npos;  // the holder's own
    L[Entry] = Companion ? "" : ReadFileBytes(E.path());
  }
  return L;
}

TEST_F(HistconvFileTest, AHistoryThatAnotherProgramHasOpenIsLeftAlone) {
  struct Case {
    const char* What;
    std::function<bool()> Hold;
    const char* Says;
  } Cases[] = {
      {"a reader through the record manager", [] { return OpenThroughRecordManager(false); },
       "open through the record manager"},
      {"a writer through the record manager", [] { return OpenThroughRecordManager(true); },
       "open through the record manager"},
      {"an SQLite connection", [] { return OpenInSqlite("SELECT count(*) FROM records"); },
       "open as an SQLite database in process"},
      {"an SQLite connection in a read",
       [] { return OpenInSqlite("BEGIN; SELECT count(*) FROM records"); },
       "open as an SQLite database in process"},
      {"an SQLite connection in a write",
       [] { return OpenInSqlite("BEGIN IMMEDIATE; UPDATE recfile SET next_seq = next_seq"); },
       "open as an SQLite database in process"},
  };
  std::string Records = OldRecord("ONE        ", 1) + OldRecord("TWO        ", 2);
  for (const Case& C : Cases) {
    SCOPED_TRACE(C.What);
    for (const auto& E : fs::directory_iterator(Dir.Path())) fs::remove_all(E.path());
    MakeOld(Records);
    const std::string History = ReadFileBytes(Dir / "QAVHIST.DAT");
    // A second process holds the history open in one way, in the test's directory;
    // nothing it did is committed.
    fs::path Here = Dir.Path();
    ChildHold Other([&] { return chdir(Here.c_str()) == 0 && C.Hold(); });
    ASSERT_TRUE(Other.Holding);
    auto Before = HistoryState(Dir.Path());
    Result R = Convert();
    EXPECT_EQ(R.Code, 255);
    EXPECT_EQ(R.Out, "");
    EXPECT_EQ(Lines(R.Err), 1u) << R.Err;
    EXPECT_EQ(R.Err.rfind("Run-time error: File already exists in ConvertHistory: renaming "
                          "QAVHIST.DAT to OLDHIST.DAT: QAVHIST.DAT is in use by another program (",
                          0),
              0u)
        << R.Err;
    EXPECT_NE(R.Err.find(C.Says), std::string::npos) << R.Err;
    EXPECT_EQ(HistoryState(Dir.Path()), Before);
    Other.Release();
    // Once the other program has let go, the run converts.
    R = Convert();
    EXPECT_EQ(R.Code, 0) << R.Err;
    EXPECT_EQ(ReadFileBytes(Dir / "OLDHIST.DAT"), History);
    EXPECT_EQ(Dump("qavhist.dat"), MappedHistBytes(Records.substr(0, OldHistLen)) +
                                       MappedHistBytes(Records.substr(OldHistLen)));
  }
}

// A history of Count records with distinct keys, and what the new file must hold.
void MakeHistory(HistconvTest& T, int Count, std::string& Expected) {
  T.MakeOld(DistinctHistory(Count, Expected));
}

// Starts histconv in Dir, blocked in the middle of its copy (StartBlocked).
pid_t StartBlocked(const fs::path& Dir, int& ReadEnd) {
  return ::StartBlocked(HISTCONV_PATH, ReadEnd, [&] {
    int Null = open("/dev/null", O_WRONLY);
    if (chdir(Dir.c_str()) != 0) return 126;
    dup2(Null, 2);
    return 0;
  });
}

TEST_F(HistconvFileTest, ARunKilledInTheMiddleOfItsCopyIsUndoneByTheNextRun) {
  std::string Expected;
  MakeHistory(*this, 8000, Expected);
  const std::string History = ReadFileBytes(Dir / "QAVHIST.DAT");
  int ReadEnd = -1;
  pid_t Pid = StartBlocked(Dir.Path(), ReadEnd);
  ASSERT_GT(Pid, 0);
  // The run is inside its copy once the pipe is full.
  int Queued = QueuedOnceFull(ReadEnd);
  KillBlocked(Pid, ReadEnd);
  ASSERT_GE(Queued, 60000) << "the run never filled its output";
  // What a user finds: the history moved aside, a partial new file, the journal.
  EXPECT_TRUE(fs::exists(Dir / "OLDHIST.DAT"));
  EXPECT_TRUE(fs::exists(Dir / "HISTCONV.JNL"));

  Result R = Convert();
  ASSERT_EQ(R.Code, 0) << R.Err;
  EXPECT_EQ(Lines(R.Err), 1u) << R.Err;
  EXPECT_NE(R.Err.find("an earlier conversion did not finish; it was undone"), std::string::npos)
      << R.Err;
  EXPECT_EQ(Lines(R.Out), 8000u);
  EXPECT_EQ(Dump("qavhist.dat"), Expected);
  EXPECT_EQ(ReadFileBytes(Dir / "OLDHIST.DAT"), History);
  auto After = Listing(Dir.Path());
  EXPECT_EQ(After.size(), 2u) << testing::PrintToString(After.size());

  // A finished conversion is never undone: the next run stops at the rename.
  R = Convert();
  EXPECT_EQ(R.Code, 255);
  EXPECT_NE(R.Err.find("File already exists"), std::string::npos) << R.Err;
  EXPECT_EQ(Dump("qavhist.dat"), Expected);
}

// A process that opens OLDHIST.DAT while the run copies it: Write tries to insert a
// record (through the record manager, or as a raw SQLite write). The child's exit code
// is the status it met, 100 + SQLite's code for a raw write, 99 when it could not start.
int MeddleWithTheOldFile(const fs::path& Dir, bool Raw, bool Write) {
  pid_t Pid = fork();
  if (Pid == 0) {
    if (chdir(Dir.c_str()) != 0) _exit(99);
    if (Raw) {
      sqlite3* Db = nullptr;
      if (sqlite3_open_v2("OLDHIST.DAT", &Db, SQLITE_OPEN_READWRITE, nullptr) != SQLITE_OK)
        _exit(99);
      sqlite3_busy_timeout(Db, 200);
      int Rc = sqlite3_exec(Db, Write ? "BEGIN IMMEDIATE" : "SELECT count(*) FROM records", nullptr,
                            nullptr, nullptr);
      _exit(Rc == SQLITE_OK ? 0 : 100 + (Rc & 0xFF));
    }
    setenv("RECMGR_BUSY_MS", "200", 1);
    setenv("RECMGR_COMMIT", "each", 1);
    RecMgrLoad();
    BtrRestartLibrary();
    std::vector<uint8_t> Buf(OldHistLen);
    std::string File = Name("oldhist.dat"), Owner, Key(11, ' ');
    int16_t Len = OldHistLen;
    BtrOpen(File, OpenNormal, Buf, OldHistLen, Len, Owner);
    if (BtrStatus != StOk) _exit(BtrStatus);
    File = Name("oldhist.dat");
    BtrGet(File, 0, Buf, Key, "", "LO");
    if (BtrStatus != StOk || !Write) _exit(BtrStatus);
    std::string Rec = OldRecord("WRITTEN NOW", 7);
    std::copy(Rec.begin(), Rec.end(), Buf.begin());
    File = Name("oldhist.dat");
    Len = OldHistLen;
    BtrInsert(File, 0, Buf, Key, Len);
    _exit(BtrStatus);
  }
  int Status = 0;
  waitpid(Pid, &Status, 0);
  return WIFEXITED(Status) ? WEXITSTATUS(Status) : 98;
}

TEST_F(HistconvFileTest, WhileTheRecordsAreCopiedNoOtherProgramWritesTheOldFile) {
  std::string Expected;
  MakeHistory(*this, 8000, Expected);
  const std::string History = ReadFileBytes(Dir / "QAVHIST.DAT");
  int ReadEnd = -1;
  pid_t Pid = StartBlocked(Dir.Path(), ReadEnd);
  ASSERT_GT(Pid, 0);
  int Queued = QueuedOnceFull(ReadEnd);
  ASSERT_GE(Queued, 60000) << "the run never filled its output";
  // Readers read on; writers wait and are refused with "file in use".
  EXPECT_EQ(MeddleWithTheOldFile(Dir.Path(), false, false), StOk);
  EXPECT_EQ(MeddleWithTheOldFile(Dir.Path(), false, true), StFileInUse);
  if (!OnLmdbStore()) {  // a plain SQLite connection, on an SQLite file
    EXPECT_EQ(MeddleWithTheOldFile(Dir.Path(), true, false), 0);
    EXPECT_EQ(MeddleWithTheOldFile(Dir.Path(), true, true), 100 + SQLITE_BUSY);
  }

  // Let the run go on to its end.
  std::string Out;
  int Status = FinishBlocked(Pid, ReadEnd, Out);
  EXPECT_TRUE(WIFEXITED(Status) && WEXITSTATUS(Status) == 0) << Status;
  EXPECT_EQ(Lines(Out), 8000u);
  EXPECT_EQ(Dump("qavhist.dat"), Expected);
  EXPECT_EQ(ReadFileBytes(Dir / "OLDHIST.DAT"), History);
}

TEST_F(HistconvFileTest, ARunKilledAtAnyMomentIsPutRightByTheNextRun) {
  std::string Expected;
  MakeHistory(*this, 3000, Expected);
  const std::string History = ReadFileBytes(Dir / "QAVHIST.DAT");
  std::set<std::string> Seen;
  for (int Delay : {0, 500, 2000, 8000, 20000, 50000, 100000, 250000}) {
    SCOPED_TRACE(Delay);
    for (const auto& E : fs::directory_iterator(Dir.Path())) fs::remove_all(E.path());
    WriteFileBytes(Dir / "QAVHIST.DAT", History);
    RunKilledAfter(HISTCONV_PATH, Delay, [&] { return chdir(Dir.Path().c_str()) == 0 ? 0 : 126; });
    Result R = Convert();
    // Killed before it finished: the next run repairs (or finds nothing to repair) and
    // converts. Finished before the kill: the next run stops at the rename.
    EXPECT_TRUE(R.Code == 0 || R.Code == 255) << R.Code << " " << R.Err;
    Seen.insert(std::to_string(R.Code) + (R.Err.find("earlier") != std::string::npos ? "r" : ""));
    EXPECT_EQ(Dump("qavhist.dat"), Expected);
    EXPECT_EQ(ReadFileBytes(Dir / "OLDHIST.DAT"), History);
    EXPECT_EQ(Listing(Dir.Path()).size(), 2u);
  }
  RecordProperty("outcomes", testing::PrintToString(Seen));
}

}  // namespace
