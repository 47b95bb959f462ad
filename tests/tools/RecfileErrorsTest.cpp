// recfile's failures as a new user meets them: each says what failed, which file, why,
// and what to do next.
#include <gtest/gtest.h>
#include <sqlite3.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <string>

#include "tests/support/Nobody.h"
#include "tests/tools/Sample.h"
#include "tests/tools/TestHelpers.h"

namespace {

#ifdef RECFILE_PATH

// Adds to RecfileTool a run that file permissions really bind, which root would otherwise bypass;
// the permission test below depends on it.
class RecfileErrors : public RecfileTool {
 protected:
  // Runs recfile as a user without root's rights over files: as root, the user nobody
  // (from a copy of the program when nobody cannot reach the build).
  ToolRun RunUnprivileged(const std::string& Args) {
    // Permission bits already bind an ordinary user, so the plain run will do.
    if (geteuid() != 0) return Run(Args);
    OpenToNobody(Dir.Path());
    // The setpriv words travel as Env, which RunRecfileAt puts unquoted right before the program's
    // path, so they become the command that starts it. The shell has done the cd and opened the
    // output files as root by then; only recfile itself runs as 65534. Clearing the groups keeps
    // root's supplementary groups from still granting access.
    return RunRecfileAt(ProgramForNobody(RECFILE_PATH), Dir, Args, "",
                        "setpriv --reuid=65534 --regid=65534 --clear-groups");
  }
};

// Starts and ends with a line end, so it is found only as a whole line that follows an earlier
// one.
const char* const Advice =
    "\nrecfile: such a file (one still in the DOS system's own format, for instance) is "
    "unloaded on the system that wrote it, in the unload format (each record as its length, "
    "a comma, its bytes and CR LF), and loaded here with `recfile load` into a file made "
    "with `recfile create`; see recfile(1)\n";

TEST_F(RecfileErrors, FilesThatAreNoRecordFilesSayWhatTheyHold) {
  // Fifteen bytes with the line end, the count the messages give. The commands ask for text.dat
  // and must find TEXT.DAT.
  WriteFileBytes(Dir / "TEXT.DAT", "just some text\n");
  WriteFileBytes(Dir / "EMPTY.DAT", "");
  // These 8 bytes and 2040 zeros make the 2048 reported; of the eight only 46 43 are printable,
  // hence "......FC".
  WriteFileBytes(Dir / "DOS.DAT",
                 Bytes({0x00, 0x00, 0x01, 0x00, 0x00, 0x04, 0x46, 0x43}) + std::string(2040, '\0'));
  sqlite3* Db = nullptr;
  ASSERT_EQ(sqlite3_open((Dir / "OTHER.DAT").c_str(), &Db), SQLITE_OK);
  // The id 7 must come back in the message as 0x00000007.
  sqlite3_exec(Db, "PRAGMA application_id = 7; CREATE TABLE t(a)", nullptr, nullptr, nullptr);
  sqlite3_close(Db);
  std::filesystem::create_directory(Dir / "folder.dat");
  struct Case {
    const char* Args;
    const char* Says;
    bool Foreign;  // followed by the line on how such a file comes in
  } Cases[] = {
      {"stat text.dat",
       "recfile: text.dat: cannot open: not a record file (status 30): it is no record file of "
       "this system: its 15 bytes start with 6a 75 73 74 20 73 6f 6d (\"just som\"), not with "
       "the header of one",
       true},
      {"dump dos.dat",
       "dos.dat: cannot open: not a record file (status 30): it is no record file of this "
       "system: its 2048 bytes start with 00 00 01 00 00 04 46 43 (\"......FC\")",
       true},
      {"verify text.dat",
       "recfile: text.dat: verify FAILED: cannot open it: not a record file (status 30): it is "
       "no record file of this system: its 15 bytes start with",
       true},
      {"load other.dat text.dat",
       "other.dat: cannot open: not a record file (status 30): it is an SQLite database of "
       "another program (application id 0x00000007), no record file of this system",
       true},
      {"stat empty.dat",
       "empty.dat: cannot open: not a record file (status 30): the file is empty; a record file "
       "is made with `recfile create`",
       false},
      {"stat folder.dat",
       "folder.dat: cannot open: it is a directory, not a record file; give the name of a "
       "record file",
       false},
  };
  for (const Case& C : Cases) {
    SCOPED_TRACE(C.Args);
    ToolRun R = Run(C.Args);
    EXPECT_EQ(R.Exit, 1);
    EXPECT_TRUE(Contains(R.Err, C.Says));
    // Checked both ways: the advice must follow a foreign file's failure, and must be missing for
    // the empty file and the directory, which hold no records to unload.
    EXPECT_EQ(R.Err.find(Advice) != std::string::npos, C.Foreign) << R.Err;
  }
  // What verify found goes into its report as well.
  EXPECT_TRUE(Contains(
      Run("verify text.dat -o report.txt").Exit == 1 ? ReadFileBytes(Dir / "report.txt") : "",
      "FAILED the record manager's integrity and consistency checks: the file "
      "cannot be opened to read it: not a record file (status 30): it is no "
      "record file of this system: its 15 bytes"));
}

TEST_F(RecfileErrors, NamesInputsDrivesAndDescriptionsThatCannotBeUsed) {
  MakeSample();
  std::filesystem::create_directory(Dir / "folder");
  // The parser notices the error at the bracket that cuts `true` short: in the second line the
  // blank is column 1, the t column 11 and the ] column 14.
  WriteFileBytes(Dir / "bad.json", "{\"record_length\": 20,\n \"keys\": [tru]}\n");
  // Well-formed JSON, but the value is beyond a double. The same file serves as a description
  // (exit 2) and as JSON input to load (exit 1).
  WriteFileBytes(Dir / "huge.json", "{\"record_length\": 1E99999}\n");
  struct Case {
    // Args passes through the shell: four backslashes here are two in the string, and one reaches
    // recfile.
    const char* Args;
    int Exit;
    const char* Says;
  } Cases[] = {
      {"load sample.dat folder", 1,
       "folder: cannot read the input: it is a directory; give the file of records to load"},
      {"load sample.dat nosuch.unl", 1,
       "nosuch.unl: cannot read the input: No such file or directory; check the name and the "
       "current directory"},
      {"create new.dat --desc bad.json", 2,
       "bad.json: line 2, column 14: this is not valid JSON (invalid literal"},
      {"create new.dat --desc huge.json", 2,
       "huge.json: a number too large to read (number overflow parsing '1E99999')"},
      {"load sample.dat huge.json --format json", 1,
       "huge.json: record 1 (line 1) refused: line 1: a number too large to read"},
      {"stat c:\\\\data\\\\sample.dat", 1,
       "c:\\data\\sample.dat: cannot open: the drive C: stands for no directory; set the "
       "environment variable RECMGR_DRIVE_C to the directory it stands for (for example "
       "RECMGR_DRIVE_C=/srv/dos/c)"},
      {"dump q:sample.dat", 1,
       "q:sample.dat: cannot open: the drive Q: stands for no directory; set the environment "
       "variable RECMGR_DRIVE_Q"},
      {"stat nodir/sample.dat", 1,
       "nodir/sample.dat: cannot open: file not found (status 12): a directory on the way to it "
       "does not exist"},
      {"stat nosuch.dat", 1,
       "nosuch.dat: cannot open: file not found (status 12): there is no such file (names match "
       "without regard to letter case); check the name and the current directory"},
  };
  for (const Case& C : Cases) {
    SCOPED_TRACE(C.Args);
    // Unsets both drive variables for this run, so that a setting in the tester's own environment
    // cannot map C: or Q: and make those cases fail.
    ToolRun R = RunRecfile(Dir, C.Args, "", "env -u RECMGR_DRIVE_C -u RECMGR_DRIVE_Q");
    EXPECT_EQ(R.Exit, C.Exit);
    EXPECT_TRUE(Contains(R.Err, "recfile: " + std::string(C.Says)));
  }
  // With the drive set, the same name reaches the file.
  ToolRun Mapped =
      RunRecfile(Dir, "stat c:\\\\sample.dat", "", "RECMGR_DRIVE_C='" + Dir.Path().string() + "'");
  EXPECT_EQ(Mapped.Exit, 0) << Mapped.Err;
}

TEST_F(RecfileErrors, FilesTheUserMayNotReadOrWrite) {
  MakeSample();
  ASSERT_EQ(Run("copy sample.dat locked.dat").Exit, 0);
  std::filesystem::permissions(Dir / "LOCKED.DAT", std::filesystem::perms(0600));
  // Readable by everyone, writable by no ordinary user: the load gets as far as its first insert
  // before it is refused.
  std::filesystem::permissions(Dir / "SAMPLE.DAT", std::filesystem::perms(0444));
  // An ordinary user owns the copy, and 0600 would still let it read; with no bits set even the
  // owner is refused. Under root 0600 is enough, since recfile then runs as nobody.
  if (geteuid() != 0) std::filesystem::permissions(Dir / "LOCKED.DAT", std::filesystem::perms(0));

  ToolRun Read = RunUnprivileged("stat locked.dat");
  EXPECT_EQ(Read.Exit, 1);
  EXPECT_TRUE(Contains(Read.Err,
                       "locked.dat: cannot open: access to file denied (status 46): you "
                       "may not read "));
  EXPECT_TRUE(Contains(Read.Err,
                       "; ask its owner for read access, or run recfile as a user who "
                       "may read it"));
  // A refused read must not be reported as damage to the file.
  EXPECT_EQ(Read.Err.find("damaged"), std::string::npos) << Read.Err;

  WriteFileBytes(Dir / "new.unl", UnloadOf({Rec("new", "N1", 1)}));
  ToolRun Write = RunUnprivileged("load sample.dat new.unl");
  EXPECT_EQ(Write.Exit, 1);
  EXPECT_TRUE(Contains(Write.Err,
                       "sample.dat: cannot insert record 1: access to file denied "
                       "(status 46): you may not write "));
  EXPECT_TRUE(Contains(Write.Err, "ask its owner for write access"));
  // The very first insert was refused, so the count is still the sample's four.
  EXPECT_TRUE(Contains(Write.Err, "sample.dat: load stopped; the file now holds 4 records"));
  // What may be read still is.
  EXPECT_EQ(RunUnprivileged("verify sample.dat").Exit, 0);
}

#endif

}  // namespace
