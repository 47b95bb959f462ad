// Where recfile's output may go: never onto a record file, nor onto what the command
// reads or makes, by whatever name; and a command that fails leaves the file of -o as
// it was.
#include <gtest/gtest.h>
#include <sqlite3.h>
#include <sys/wait.h>

#include <cstdlib>

#include <filesystem>
#include <map>
#include <string>

#include "tests/tools/Sample.h"
#include "tests/tools/TestHelpers.h"

namespace {

#ifdef RECFILE_PATH

// Every file of the directory and its bytes, but recfile's own standard output and error.
std::map<std::string, std::string> Snapshot(const TempDir& Dir) {
  std::map<std::string, std::string> Files;
  for (const auto& Entry : std::filesystem::recursive_directory_iterator(Dir.Path())) {
    std::string Name = std::filesystem::relative(Entry.path(), Dir.Path()).string();
    if (Name.starts_with(".recfile-")) continue;
    Files[Name] = Entry.is_regular_file() ? ReadFileBytes(Entry.path()) : "(not a file)";
  }
  return Files;
}

TEST_F(RecfileTool, OutputNeverLandsOnARecordFileOrWhatTheCommandReads) {
  MakeSample();
  ASSERT_EQ(Run("create other.dat --record-length 40 --key 1:8:3").Exit, 0);
  ASSERT_EQ(Run("stat sample.dat --json -o desc.json").Exit, 0);
  WriteFileBytes(Dir / "layout.json",
                 R"({"fields": [{"name": "name", "position": 1, "length": 8}]})");
  WriteFileBytes(Dir / "upper.alt",
                 "\xAC"
                 "UPPER   " +
                     std::string(256, 'A'));
  std::filesystem::create_directory(Dir / "sub");
  std::filesystem::create_symlink("SAMPLE.DAT", Dir / "link.dat");
  std::filesystem::create_hard_link(Dir / "SAMPLE.DAT", Dir / "sub/hard.bin");
  struct Case {
    const char* Args;
    const char* Says;
    const char* Input = "";   // standard input from this file
    const char* Append = "";  // standard output appended to this file
  } Cases[] = {
      // The record file, by its own name, another case, another path, links.
      {"dump sample.dat -o SAMPLE.DAT", "SAMPLE.DAT: -o names the record file itself"},
      {"dump sample.dat -o sample.dat", "sample.dat: -o names the record file itself"},
      {"dump sample.dat -o Sample.Dat", "-o names the record file itself (sample.dat)"},
      {"stat sample.dat -o sub/../SAMPLE.dat", "-o names the record file itself"},
      {"verify sample.dat -o link.dat", "link.dat: -o names the record file itself"},
      {"dump sample.dat --format unload -o sub/hard.bin", "-o names the record file itself"},
      {"compact sample.dat -o SAMPLE.DAT", "-o names the record file itself"},
      // Any other record file.
      {"dump sample.dat -o OTHER.DAT", "OTHER.DAT: -o names a record file,"},
      {"stat sample.dat -o other.dat",
       "other.dat: -o names a record file (" /* its host name follows */},
      // What a command reads: its input, from a file or standard input, a description,
      // a collating sequence.
      {"load other.dat sample.unl -o sample.unl", "-o names the input itself (sample.unl)"},
      {"load other.dat - -o sample.unl", "-o names the input itself", "sample.unl"},
      {"load other.dat sample.unl -o SAMPLE.UNL", "-o names the input itself (sample.unl)"},
      {"dump sample.dat --desc layout.json --format csv -o layout.json",
       "-o names the description itself (layout.json)"},
      {"create new.dat --desc desc.json -o desc.json", "-o names the description itself"},
      {"create new.dat --record-length 40 --key 1:8:35 --collating-sequence upper.alt -o "
       "UPPER.ALT",
       "-o names the collating sequence file itself (upper.alt)"},
      // What a command makes, before it is there.
      {"create made.dat --desc desc.json -o MADE.DAT", "-o names the record file itself"},
      {"create made.dat --desc desc.json -o made.dat", "-o names the record file itself"},
      {"copy sample.dat made.dat -o Made.Dat", "-o names the new record file itself"},
      {"copy sample.dat made.dat -o sample.dat", "-o names the record file itself"},
      // Standard output sent to the file.
      {"stat sample.dat", "standard output is the record file (sample.dat)", "", "SAMPLE.DAT"},
      {"load other.dat sample.unl", "standard output is the input (sample.unl)", "", "sample.unl"},
  };
  for (const Case& C : Cases) {
    SCOPED_TRACE(C.Args);
    std::map<std::string, std::string> Before = Snapshot(Dir);
    ToolRun R;
    if (*C.Append) {
      std::string Command = "cd '" + Dir.Path().string() + "' && '" RECFILE_PATH "' " + C.Args +
                            " >>" + C.Append + " 2>.recfile-err";
      int Status = std::system(Command.c_str());
      R.Exit = WIFEXITED(Status) ? WEXITSTATUS(Status) : -1;
      R.Err = ReadFileBytes(Dir / ".recfile-err");
    } else {
      R = RunRecfile(Dir, C.Args, C.Input);
    }
    EXPECT_EQ(R.Exit, 2);
    EXPECT_TRUE(Contains(R.Err, "recfile: "));
    EXPECT_TRUE(Contains(R.Err, C.Says));
    EXPECT_TRUE(Snapshot(Dir) == Before) << "a file changed, came or went";
  }
  EXPECT_EQ(Run("verify sample.dat").Exit, 0);
}

// Runs SQL on a record file's database, as damage from outside would come.
void Damage(const std::string& Path, const char* Sql) {
  sqlite3* Db = nullptr;
  ASSERT_EQ(sqlite3_open(Path.c_str(), &Db), SQLITE_OK);
  ASSERT_EQ(sqlite3_exec(Db, Sql, nullptr, nullptr, nullptr), SQLITE_OK) << sqlite3_errmsg(Db);
  sqlite3_close(Db);
}

TEST_F(RecfileTool, ADumpThatFailsLeavesTheFileOfDashOAsItWas) {
  MakeSample();
  ASSERT_EQ(Run("copy sample.dat damaged.dat").Exit, 0);
  Damage(Dir / "DAMAGED.DAT", "UPDATE records SET sum = sum + 1 WHERE pos = 3");
  WriteFileBytes(Dir / "out.txt", "kept\n");
  struct Case {
    const char* Args;
    int Exit;
  } Cases[] = {
      {"dump damaged.dat --format csv", 1},                   // a damaged record, midway
      {"dump damaged.dat --key 1 --format unload", 1},        //
      {"dump sample.dat --format json --fields t:15:26", 1},  // text that is not ASCII
      {"dump sample.dat --key 7", 2},
      {"dump sample.dat --limit -1", 2},
      {"dump nosuch.dat", 1},
  };
  for (const Case& C : Cases) {
    SCOPED_TRACE(C.Args);
    std::map<std::string, std::string> Before = Snapshot(Dir);
    ToolRun R = Run(std::string(C.Args) + " -o out.txt");
    EXPECT_EQ(R.Exit, C.Exit) << R.Err;
    EXPECT_TRUE(Snapshot(Dir) == Before) << "a file changed, came or went";
  }
  EXPECT_EQ(ReadFileBytes(Dir / "out.txt"), "kept\n");
}

#endif

}  // namespace
