// Reading never changes a file: an open for reading (-2) or verifying (-3), `recfile
// stat`, `dump` and `verify` leave every byte of the file and of its log as they were,
// and leave nothing beside them: no header rewritten, no switch to the write-ahead log,
// no checkpoint of what the log holds, no upgrade of an older format. Each kind of file
// is made afresh for each reader.
#include <gtest/gtest.h>
#include <sqlite3.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <functional>
#include <map>
#include <string>

#include "recmgr/RecMgrCall.h"
#include "recmgr/RecMgrCodes.h"
#include "recmgr/RecordManager.h"
#include "tests/tools/Sample.h"

namespace fs = std::filesystem;

namespace {

#ifdef RECFILE_PATH

bool Sql(const std::string& Path, const char* Text) {
  sqlite3* Db = nullptr;
  bool Ok = sqlite3_open(Path.c_str(), &Db) == SQLITE_OK &&
            sqlite3_exec(Db, Text, nullptr, nullptr, nullptr) == SQLITE_OK;
  sqlite3_close(Db);
  return Ok;
}

// Every file of Dir and its bytes. The log's index (-shm) is SQLite's shared memory,
// which any reader may rebuild: only that it is there or not counts.
std::map<std::string, std::string> Snapshot(const TempDir& Dir) {
  std::map<std::string, std::string> Out;
  for (const auto& E : fs::directory_iterator(Dir.Path())) {
    std::string Name = E.path().filename().string();
    if (Name.starts_with(".recfile")) continue;  // what the run printed
    Out[Name] = Name.ends_with("-shm") ? "" : ReadFileBytes(E.path().string());
  }
  return Out;
}

// Open in Mode and Close through the record manager, in a child of its own.
int OpenAndClose(const TempDir& Dir, int16_t Mode) {
  pid_t Pid = fork();
  if (Pid == 0) {
    if (chdir(Dir.Path().c_str()) != 0) _exit(100);
    RecMgrLoad();
    std::string Pos(PosBlockLen, ' '), Key = "SAMPLE.DAT ";
    std::vector<uint8_t> Data(64, ' ');
    int16_t St = -1, Len = 0;
    RecMgrCall(OpOpen, St, Pos, Data.data(), Data.size(), Len, Key, static_cast<uint8_t>(Mode));
    if (St == StOk) {
      int16_t Closed = -1;
      RecMgrCall(OpClose, Closed, Pos, Data.data(), Data.size(), Len, Key, 0);
      if (Closed != StOk) _exit(101);
    }
    _exit(St);
  }
  int Status = 0;
  waitpid(Pid, &Status, 0);
  return WIFEXITED(Status) ? WEXITSTATUS(Status) : -1;
}

class ReadingChangesNothing : public RecfileTool {
 protected:
  // SAMPLE.DAT in the form of Kind.
  void Make(const std::string& Kind) {
    std::string Path = Dir / "SAMPLE.DAT";
    if (Kind == "format 1") {
      fs::copy_file(std::string(SOURCE_ROOT) + "/tests/fixtures/format1/FMT1.REC", Path);
      return;
    }
    MakeSample();
    fs::remove(Dir / "sample.unl");
    if (Kind == "intact") return;
    if (Kind == "log holds commits") {
      // A writer that ends without closing: its commit is in the log only.
      pid_t Pid = fork();
      if (Pid == 0) {
        sqlite3* Db = nullptr;
        bool Ok =
            sqlite3_open(Path.c_str(), &Db) == SQLITE_OK &&
            sqlite3_exec(
                Db, "PRAGMA wal_autocheckpoint = 0; UPDATE recfile SET next_seq = next_seq + 1",
                nullptr, nullptr, nullptr) == SQLITE_OK;
        _exit(Ok ? 0 : 1);
      }
      int Status = 0;
      waitpid(Pid, &Status, 0);
      ASSERT_TRUE(WIFEXITED(Status) && WEXITSTATUS(Status) == 0);
      ASSERT_GT(fs::file_size(Path + "-wal"), 0u);
      return;
    }
    // A copy made with VACUUM INTO comes with a rollback journal.
    ASSERT_TRUE(Sql(Path, ("VACUUM INTO '" + Dir / "COPY.DAT" + "'").c_str()));
    fs::rename(Dir / "COPY.DAT", Path);
    if (Kind == "damaged copy") {
      ASSERT_TRUE(Sql(Path, "UPDATE records SET data = zeroblob(40) WHERE pos = 2"));
    }
  }
};

TEST_F(ReadingChangesNothing, InEveryReadingModeAndCommand) {
  struct Reader {
    const char* Name;
    std::function<int(const TempDir&)> Read;
  };
  auto Tool = [](const char* Args) {
    return [Args](const TempDir& D) { return RunRecfile(D, Args).Exit; };
  };
  const Reader Readers[] = {
      {"open -2", [](const TempDir& D) { return OpenAndClose(D, OpenReadOnly); }},
      {"open -3", [](const TempDir& D) { return OpenAndClose(D, OpenVerify); }},
      {"recfile stat", Tool("stat sample.dat")},
      {"recfile dump", Tool("dump sample.dat --physical")},
      {"recfile verify", Tool("verify sample.dat")},
  };
  for (const char* Kind : {"intact", "copy", "damaged copy", "log holds commits", "format 1"}) {
    for (const Reader& R : Readers) {
      SCOPED_TRACE(std::string(Kind) + ", " + R.Name);
      for (const auto& E : fs::directory_iterator(Dir.Path())) fs::remove_all(E.path());
      Make(Kind);
      auto Before = Snapshot(Dir);
      int Code = R.Read(Dir);
      // The readers do read: only the damaged copy fails its checks.
      bool Damaged = std::string(Kind) == "damaged copy";
      int Expected = 0;
      if (Damaged && std::string(R.Name) == "open -3") Expected = StNotRecordFile;
      if (Damaged && std::string(R.Name).starts_with("recfile ") &&
          std::string(R.Name) != "recfile stat")
        Expected = 1;  // they meet the damaged record
      EXPECT_EQ(Code, Expected);
      auto After = Snapshot(Dir);
      for (const auto& [Name, Bytes] : Before) {
        ASSERT_TRUE(After.count(Name)) << Name << " is gone";
        EXPECT_TRUE(After[Name] == Bytes) << Name << " changed";
      }
      for (const auto& [Name, Bytes] : After) EXPECT_TRUE(Before.count(Name)) << Name << " is new";
    }
  }
}

#endif

}  // namespace
