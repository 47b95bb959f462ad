// Record files on a server drive as the DOS services and the programs see them: the
// existence test and rename, and recfile (copy between a local directory and the
// server included).
#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>

#include "dos/FileExists.h"
#include "dos/Rename.h"
#include "tests/recmgr/RmTest.h"
#include "tests/server/ServerRecords.h"
#include "tests/support/Exec.h"

namespace fs = std::filesystem;
using dos::DosRenameFile;
using dos::FileExists;
using dos::RenameResult;

namespace {

using Result = ProgramResult;

Result Recfile(std::vector<std::string> Args, const std::string& Input = "") {
  return RunProgram(RECFILE_PATH, std::move(Args), Input);
}

// Drive S: is the server (the test's own schema), drive L: the temporary directory.
class ServerDrive : public RmTest {
 protected:
  void SetUp() override {
    ASSERT_TRUE(Server.Active()) << ServerScope::NotActive;
    setenv("RECMGR_DRIVE_L", Dir.Path().c_str(), 1);
  }
  void TearDown() override { unsetenv("RECMGR_DRIVE_L"); }
};

}  // namespace

TEST_F(ServerDrive, ExistenceTestAndRenameWorkOnTheServerAndNotAcrossDisks) {
  ASSERT_EQ(RmCreate("S:Sub\\A.dat", CounterSpec()), StOk);
  ASSERT_EQ(RmCreate("S:B.DAT", CounterSpec()), StOk);
  EXPECT_EQ(FileExists("S:sub\\a.DAT"), -1);
  EXPECT_EQ(FileExists("S:SUB\\*.dat"), -1);
  EXPECT_EQ(FileExists("S:none.dat"), 0);
  EXPECT_EQ(FileExists("S:SUB\\A.DAT\0junk"), -1);  // the name ends at its zero byte

  EXPECT_EQ(DosRenameFile("S:sub\\a.dat", "S:c.dat", {}), RenameResult::Done);
  EXPECT_EQ(FileExists("S:SUB\\A.DAT"), 0);
  EXPECT_EQ(FileExists("S:C.DAT"), -1);
  EXPECT_EQ(DosRenameFile("S:c.dat", "S:b.dat", {}), RenameResult::AlreadyExists);
  EXPECT_EQ(DosRenameFile("S:gone.dat", "S:d.dat", {}), RenameResult::FileNotFound);
  WriteFileBytes(Dir / "LOCAL.DAT", "local");
  EXPECT_EQ(DosRenameFile("S:c.dat", "L:moved.dat", {}), RenameResult::AcrossDisks);
  EXPECT_EQ(DosRenameFile("L:local.dat", "S:local.dat", {}), RenameResult::AcrossDisks);
  EXPECT_EQ(FileExists("S:C.DAT"), -1);
  EXPECT_TRUE(fs::exists(Dir / "LOCAL.DAT"));

  // A file that is open is not renamed under its users.
  RmFile F;
  ASSERT_EQ(F.Open("S:c.dat"), StOk);
  EXPECT_EQ(DosRenameFile("S:c.dat", "S:e.dat", {}), RenameResult::AlreadyExists);
  ASSERT_EQ(F.Insert(Counter(1)), StOk);
  ASSERT_EQ(F.Close(), StOk);
  EXPECT_EQ(DosRenameFile("S:c.dat", "S:e.dat", {}), RenameResult::Done);
  ASSERT_EQ(F.Open("S:E.DAT"), StOk);
  EXPECT_EQ(Scan(F, 0, 8), std::vector<std::string>{Counter(1)});
  ASSERT_EQ(F.Close(), StOk);
}

TEST_F(ServerDrive, RecfileWorksOnServerFilesAndCopiesBetweenLocalAndServer) {
  Result R = Recfile(
      {"create", "L:local.dat", "--record-length", "16", "--key", "1:8:1", "--key", "9:4:3"});
  ASSERT_EQ(R.Code, 0) << R.Err;
  std::string Flat;
  for (int I = 0; I < 300; ++I) Flat += Counter(I % 150);  // duplicates on both keys
  R = Recfile({"load", "L:local.dat", "-", "--format", "flat"}, Flat);
  ASSERT_EQ(R.Code, 0) << R.Err;
  Result Local = Recfile({"dump", "L:local.dat", "--key", "1", "--format", "unload"});
  ASSERT_EQ(Local.Code, 0) << Local.Err;

  R = Recfile({"copy", "L:local.dat", "S:Copies\\server.dat"});
  ASSERT_EQ(R.Code, 0) << R.Err;
  EXPECT_EQ(R.Out, "copied 300 records from L:local.dat to S:Copies\\server.dat\n");
  Result OnServer = Recfile({"dump", "S:copies\\SERVER.dat", "--key", "1", "--format", "unload"});
  ASSERT_EQ(OnServer.Code, 0) << OnServer.Err;
  EXPECT_EQ(OnServer.Out, Local.Out);
  R = Recfile({"verify", "S:copies\\server.dat"});
  EXPECT_EQ(R.Code, 0) << R.Out << R.Err;
  Result StatLocal = Recfile({"stat", "L:local.dat", "--json"});
  Result StatServer = Recfile({"stat", "S:copies\\server.dat", "--json"});
  EXPECT_EQ(StatServer.Out, StatLocal.Out);

  // And back: a second copy is refused without --replace, the first is left alone.
  R = Recfile({"copy", "S:copies\\server.dat", "L:back.dat"});
  ASSERT_EQ(R.Code, 0) << R.Err;
  R = Recfile({"copy", "S:copies\\server.dat", "L:back.dat"});
  EXPECT_EQ(R.Code, 1);
  EXPECT_NE(R.Err.find("the file exists"), std::string::npos) << R.Err;
  // Onto a file of the server, with --replace: the copy takes its place whole.
  R = Recfile({"copy", "L:back.dat", "S:copies\\server.dat"});
  EXPECT_EQ(R.Code, 1);
  R = Recfile({"copy", "L:back.dat", "S:copies\\server.dat", "--replace"});
  ASSERT_EQ(R.Code, 0) << R.Err;
  EXPECT_EQ(Recfile({"dump", "S:copies\\server.dat", "--key", "1", "--format", "unload"}).Out,
            Local.Out);
  EXPECT_EQ(FileExists("S:~RECFILE.*"), 0);  // no temporary file left on the server
  Result Back = Recfile({"dump", "L:back.dat", "--key", "1", "--format", "unload"});
  EXPECT_EQ(Back.Out, Local.Out);
  R = Recfile({"copy", "S:missing.dat", "L:other.dat"});
  EXPECT_EQ(R.Code, 1);
  EXPECT_FALSE(fs::exists(Dir / "OTHER.DAT"));
}
