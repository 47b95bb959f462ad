// recfile's copy, compact, -o, --atomic and Ctrl-C, run as a user runs them in a
// temporary directory.
#include <gtest/gtest.h>
#include <signal.h>
#include <sqlite3.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

#include "protr/PROTR.h"
#include "recmgr/RecMgrCodes.h"
#include "recmgr/RecordManager.h"
#include "tests/tools/Sample.h"
#include "tests/tools/TestHelpers.h"

namespace {

#ifdef RECFILE_PATH

// Runs Sql on a record file's database, as damage from outside would come.
void SqliteExec(const std::string& Path, const char* Sql) {
  // The assertions end just this helper, not the test that calls it: a failure is recorded and the
  // test runs on.
  sqlite3* Db = nullptr;
  ASSERT_EQ(sqlite3_open(Path.c_str(), &Db), SQLITE_OK);
  ASSERT_EQ(sqlite3_exec(Db, Sql, nullptr, nullptr, nullptr), SQLITE_OK) << sqlite3_errmsg(Db);
  sqlite3_close(Db);
}

// A file that does not exist counts as 0 bytes too, so InterruptedLoad can poll for a log that has
// not been made yet.
uint64_t FileSize(const std::string& Path) {
  struct stat St {};
  return stat(Path.c_str(), &St) == 0 ? static_cast<uint64_t>(St.st_size) : 0;
}

// N records of the sample's layout, with unique codes and repeated names.
std::vector<std::string> ManyRecords(int N) {
  // The name repeats after 23 records and the code does not repeat: record 30, counted from 0,
  // gets "n7", "c30" and 390 % 97 = 2. The expected counts of distinct values further down rest on
  // this.
  std::vector<std::string> Out;
  for (int I = 0; I < N; ++I)
    Out.push_back(Rec("n" + std::to_string(I % 23), "c" + std::to_string(I), I * 13 % 97));
  return Out;
}

// Deletes every record along key 1 but each Keep-th, as a program does through the
// library; returns the records kept, in physical order.
std::vector<std::string> DeleteMost(const TempDir& Dir, const std::vector<std::string>& All,
                                    size_t Keep) {
  // The library is given the bare name sample.dat, so the directory of the test has to be the
  // current one while it works; the old one is put back at the end.
  std::filesystem::path Before = std::filesystem::current_path();
  std::filesystem::current_path(Dir.Path());
  BtrRestartLibrary();
  RecMgrLoad();
  std::string Name = "sample.dat", Key(255, ' '), NoOwner;
  std::vector<uint8_t> Data(40);
  int16_t DataLen = 0;
  BtrOpen(Name, OpenNormal, Data, 40, DataLen, NoOwner);
  EXPECT_EQ(BtrStatus, StOk);
  std::vector<std::string> Kept;
  for (size_t I = 0; I < All.size(); ++I) {
    // Counts from 0, so the first record is kept: with Keep 10 and 6000 records, those at 0, 10,
    // 20 and so on stay, 600 in all.
    if (I % Keep == 0) {
      Kept.push_back(All[I]);
      continue;
    }
    // Starts again from blanks, so that nothing of the previous key value is left behind the code,
    // which is the six bytes at offset 8 of the record.
    Key.assign(255, ' ');
    Key.replace(0, 6, All[I].substr(8, 6));
    // The delete below is given no key value: it takes the record that this read has just found,
    // so the two must stay together and on the same key.
    BtrGet(Name, 1, Data, Key, "", "EQ");
    EXPECT_EQ(BtrStatus, StOk);
    BtrDelete(Name, 1);
    EXPECT_EQ(BtrStatus, StOk);
  }
  BtrClose(Name);
  // Restarted on the way out as well as on the way in, before the recfile commands that follow
  // open the file in processes of their own.
  BtrRestartLibrary();
  std::filesystem::current_path(Before);
  return Kept;
}

// A file moves between the stores with copy, either way, keeping its records, keys and
// orders; stat names the store, and compact keeps it.
TEST_F(RecfileTool, CopyMovesAFileBetweenTheStores) {
  MakeSample();
  std::string Sample = Run("stat sample.dat").Out;
  ASSERT_EQ(Run("copy sample.dat onlmdb.dat --store lmdb").Exit, 0);
  // The second copy starts from the LMDB file, not from the sample, so back.dat has been through
  // both directions.
  ASSERT_EQ(Run("copy onlmdb.dat back.dat --store sqlite").Exit, 0);
  ExpectSameFiles("sample.dat", "onlmdb.dat", 3);
  ExpectSameFiles("sample.dat", "back.dat", 3);
  // The line breaks on both sides make this match the whole line, not a part of a longer one.
  EXPECT_TRUE(Contains(Run("stat onlmdb.dat").Out, "\nstore:           lmdb\n"));
  EXPECT_TRUE(Contains(Run("stat back.dat").Out, "\nstore:           sqlite\n"));
  // The JSON is the same for both files although their stores differ, so the store shows in the
  // text form of stat and not here.
  EXPECT_EQ(Run("stat onlmdb.dat --json").Out, Run("stat sample.dat --json").Out);
  EXPECT_EQ(Run("verify onlmdb.dat").Exit, 0);
  // Compact is given no --store here, so the store it ends up with has to come from the file
  // itself.
  ASSERT_EQ(Run("compact onlmdb.dat").Exit, 0);
  EXPECT_TRUE(Contains(Run("stat onlmdb.dat").Out, "\nstore:           lmdb\n"));
  ExpectSameFiles("sample.dat", "onlmdb.dat", 3);
  ASSERT_EQ(Run("create new.dat --record-length 40 --key 1:8:3 --store lmdb").Exit, 0);
  EXPECT_TRUE(Contains(Run("stat new.dat").Out, "\nstore:           lmdb\n"));
  ToolRun Bad = Run("create bad.dat --record-length 40 --key 1:8:3 --store paper");
  // Exit code 2 is for a command line that is refused as such; 1, as in the tests below, is for a
  // command that could not do all its work.
  EXPECT_EQ(Bad.Exit, 2);
  EXPECT_TRUE(Contains(Bad.Err, "--store: paper not in {lmdb,sqlite}"));
}

// Compares contents and description, then goes through the targets that copy refuses. The steps
// build on one another: the second copy is refused because the first one made copy.dat.
TEST_F(RecfileTool, CopyKeepsRecordsKeysAndOrders) {
  MakeSample();
  ToolRun Copy = Run("copy sample.dat copy.dat");
  ASSERT_EQ(Copy.Exit, 0) << Copy.Err;
  EXPECT_EQ(Copy.Out, "copied 4 records from sample.dat to copy.dat\n");
  ExpectSameFiles("sample.dat", "copy.dat", 3);
  EXPECT_EQ(Run("stat copy.dat --json").Out, Run("stat sample.dat --json").Out);
  EXPECT_EQ(Run("verify copy.dat").Exit, 0);

  // An existing target is kept unless --replace; a copy onto the file itself is compact.
  ToolRun Again = Run("copy sample.dat copy.dat");
  EXPECT_EQ(Again.Exit, 1);
  EXPECT_TRUE(Contains(Again.Err, "copy.dat: cannot copy to it: the file exists; give --replace"));
  // The target starts out empty and with a single key, so the comparison after the copy shows that
  // --replace takes over the layout of the source as well as its records.
  ASSERT_EQ(Run("create small.dat --record-length 40 --key 1:8:3").Exit, 0);
  ASSERT_EQ(Run("copy sample.dat small.dat --replace").Exit, 0);
  ExpectSameFiles("sample.dat", "small.dat", 3);
  // Another spelling of the same file: record files are on disk in upper case, whatever the case
  // on the command line. The tool has to notice this before it writes.
  ToolRun Self = Run("copy sample.dat ./SAMPLE.DAT");
  EXPECT_EQ(Self.Exit, 2);
  EXPECT_TRUE(Contains(Self.Err, "use `recfile compact sample.dat`"));
  ToolRun NoDir = Run("copy sample.dat nodir/copy.dat");
  EXPECT_EQ(NoDir.Exit, 1);
  EXPECT_TRUE(
      Contains(NoDir.Err, "nodir/copy.dat: cannot copy to it: its directory does not exist"));
  // Nothing of a copy is left behind beside it.
  std::vector<std::string> Names;
  // Names with a leading dot are passed over, since the test's own runs keep their output in such
  // files, except those with recfile-copy in them, which would be remains of a copy.
  for (const auto& Entry : std::filesystem::directory_iterator(Dir.Path()))
    if (Entry.path().filename().string()[0] != '.' ||
        Entry.path().filename().string().find("recfile-copy") != std::string::npos)
      Names.push_back(Entry.path().filename().string());
  // A directory is listed in no fixed order, so the names are sorted before they are compared.
  std::sort(Names.begin(), Names.end());
  EXPECT_EQ(Names, (std::vector<std::string>{"COPY.DAT", "SAMPLE.DAT", "SMALL.DAT", "sample.unl"}));
}

TEST_F(RecfileTool, CompactGivesBackTheRoomOfDeletedRecords) {
  ASSERT_EQ(Run(CreateSample).Exit, 0);
  std::vector<std::string> All = ManyRecords(6000);
  WriteFileBytes(Dir / "all.unl", UnloadOf(All));
  ASSERT_EQ(Run("load sample.dat all.unl").Exit, 0);
  // Leaves 600 of the 6000 records, spread evenly over the file and not in one block at its end.
  std::vector<std::string> Kept = DeleteMost(Dir, All, 10);
  // Taken after the deletions and before compact, so these dumps are what compact must reproduce
  // along the three keys, including the order among records with equal names.
  std::string Before[3];
  for (int K = 0; K < 3; ++K)
    Before[K] = Run("dump sample.dat --format unload --key " + std::to_string(K)).Out;
  uint64_t Size = FileSize(Dir / "SAMPLE.DAT");
  // A file others may not read stays so, and so does its copy.
  std::filesystem::permissions(Dir / "SAMPLE.DAT", std::filesystem::perms(0600));

  ToolRun Compact = Run("compact sample.dat");
  ASSERT_EQ(Compact.Exit, 0) << Compact.Err;
  EXPECT_TRUE(Contains(Compact.Out, "compacted sample.dat: 600 records, " + std::to_string(Size) +
                                        " bytes before, "));
  uint64_t After = FileSize(Dir / "SAMPLE.DAT");
  // A tenth of the records is left, but the file need only shrink below a third: pages and keys
  // take room of their own, so the size does not follow the record count exactly.
  EXPECT_LT(After * 3, Size);
  for (int K = 0; K < 3; ++K)
    EXPECT_EQ(Run("dump sample.dat --format unload --key " + std::to_string(K)).Out, Before[K]);
  // Kept is in the order of loading, so this checks that compact closes the gaps without
  // reordering the records.
  EXPECT_EQ(Run("dump sample.dat --physical --format unload").Out, UnloadOf(Kept));
  EXPECT_EQ(Run("verify sample.dat").Exit, 0);
  ASSERT_EQ(Run("copy sample.dat copy.dat").Exit, 0);
  for (const char* Name : {"SAMPLE.DAT", "COPY.DAT"})
    EXPECT_EQ(std::filesystem::status(Dir / Name).permissions(), std::filesystem::perms(0600))
        << Name;
}

// Damages two of 50 records, then takes the commands in turn: verify, dump and compact leave the
// file as it is, so the copy at the end still meets the same damage.
TEST_F(RecfileTool, DamagedRecordsAreNamedSavedByCopyAndNeverCompactedAway) {
  ASSERT_EQ(Run(CreateSample).Exit, 0);
  std::vector<std::string> All = ManyRecords(50);
  WriteFileBytes(Dir / "all.unl", UnloadOf(All));
  ASSERT_EQ(Run("load sample.dat all.unl").Exit, 0);
  // Two records whose bytes no longer match their checksum.
  SqliteExec(Dir / "SAMPLE.DAT", "UPDATE records SET sum = sum + 1 WHERE pos IN (7, 31)");

  ToolRun Verify = Run("verify sample.dat");
  EXPECT_EQ(Verify.Exit, 1);
  // The first line says what is wrong.
  EXPECT_EQ(Verify.Out.substr(0, Verify.Out.find('\n')),
            "FAILED the record manager's integrity and consistency checks: 2 damaged records, at "
            "position 7, 31 (I/O error (status 2): their bytes do not match their checksum)");
  EXPECT_TRUE(Contains(Verify.Out, "FAILED physical order: the record at position 7 is damaged"));
  // Positions 7 and 31 hold records 6 and 30 counted from 0, named n6 and n7. Records 29 and 7
  // bear these names too, so all 23 names are still found. The codes are unique, so key 1 loses
  // two of its 50 values and shows 48.
  EXPECT_TRUE(Contains(Verify.Out, "ok     key 0: 23 distinct values; Stat counts 23"));
  EXPECT_TRUE(Contains(Verify.Out,
                       "--     key 1: 48 distinct values; Stat counts 50: the "
                       "damaged records' values are not known"));
  EXPECT_TRUE(Contains(Verify.Out, "physical order: 50 records (2 damaged); Stat counts 50"));
  EXPECT_TRUE(Contains(Verify.Err, "verify FAILED: 2 damaged records at position 7, 31"));
  EXPECT_TRUE(Contains(Verify.Err, "`recfile copy sample.dat NEW` copies every record that reads"));
  // A dump names the damaged record as verify does, by its position, along any key.
  // (Along keys 1 and 2 the record at 31 comes first.)
  for (auto [Order, First] : std::vector<std::pair<std::string, int>>{
           {"--physical", 7}, {"--key 0", 7}, {"--key 1", 31}, {"--key 2", 31}}) {
    // Along key 0 the name n6 comes before n7, so position 7 is met first. Along key 1 the codes
    // compare as text and c30 comes before c6, so position 31 is.
    SCOPED_TRACE(Order);
    ToolRun Dump = Run("dump sample.dat --format unload " + Order);
    EXPECT_EQ(Dump.Exit, 1);
    EXPECT_TRUE(Contains(Dump.Err, "recfile: sample.dat: the record at position " +
                                       std::to_string(First) +
                                       " is damaged (I/O error (status 2): its bytes do not "
                                       "match their checksum); the dump stops there"));
  }

  // Compact puts its result in the place of the file, so leaving out damaged records would lose
  // them for good; copy may leave them out because its source stays.
  ToolRun Compact = Run("compact sample.dat");
  EXPECT_EQ(Compact.Exit, 1);
  EXPECT_TRUE(Contains(Compact.Err,
                       "sample.dat: not compacted: 2 damaged records (position 7, 31) cannot be "
                       "read; nothing was changed"));
  EXPECT_TRUE(Contains(Run("stat sample.dat").Out, "records:         50"));

  ToolRun Copy = Run("copy sample.dat saved.dat");
  // The copy is made and usable, yet the exit code is 1, so a script can tell that records are
  // missing from it.
  EXPECT_EQ(Copy.Exit, 1);
  EXPECT_TRUE(Contains(Copy.Out, "copied 48 records from sample.dat to saved.dat"));
  EXPECT_TRUE(Contains(Copy.Err, "2 damaged records left out of the copy (position 7, 31)"));
  std::vector<std::string> Good;
  // Indexes count from 0 and positions from 1, so positions 7 and 31 are indexes 6 and 30.
  for (size_t I = 0; I < All.size(); ++I)
    if (I != 6 && I != 30) Good.push_back(All[I]);
  EXPECT_EQ(Run("dump saved.dat --physical --format unload").Out, UnloadOf(Good));
  EXPECT_EQ(Run("verify saved.dat").Exit, 0);
}

// The cases run in the order of the table and depend on it: new.dat is created from desc.json,
// loaded, read and copied, and the copy is compacted.
TEST_F(RecfileTool, EveryCommandWritesToTheFileOfDashO) {
  MakeSample();
  ASSERT_EQ(Run("stat sample.dat --json -o desc.json").Exit, 0);
  struct Case {
    const char* Args;
    const char* Says;  // in the output file
  } Cases[] = {
      {"create new.dat --desc desc.json", "created new.dat: record length 40"},
      {"load new.dat sample.unl", "loaded 4 records into new.dat, refused 0"},
      {"dump new.dat --format csv --fields name:1:8", "name\nadams\njones\nsmith\nsmith\n"},
      {"stat new.dat", "records:         4"},
      {"verify new.dat", "new.dat: all checks hold"},
      {"copy new.dat other.dat", "copied 4 records from new.dat to other.dat"},
      {"compact other.dat", "compacted other.dat: 4 records"},
  };
  for (const Case& C : Cases) {
    SCOPED_TRACE(C.Args);
    ToolRun R = Run(std::string(C.Args) + " -o out.txt");
    // Stops the test at the first failure, since the later cases need the files of the earlier
    // ones.
    ASSERT_EQ(R.Exit, 0) << R.Err;
    EXPECT_EQ(R.Out, "");
    EXPECT_TRUE(Contains(ReadFileBytes(Dir / "out.txt"), C.Says));
  }
  EXPECT_EQ(Run("verify sample.dat").Exit, 0);
  ToolRun Dir2 = Run("stat sample.dat -o .");
  EXPECT_EQ(Dir2.Exit, 2);
  EXPECT_TRUE(Contains(Dir2.Err, ".: is a directory; -o takes the name of the file to write"));
}

TEST_F(RecfileTool, AtomicLoadsAllOrNothing) {
  ASSERT_EQ(Run(CreateSample).Exit, 0);
  std::vector<std::string> In = ManyRecords(300);
  // Index 200 is record 201 in the message below, and c5 is the code of index 5, the sixth record.
  In[200] = Rec("dup", "c5", 1);  // a code that record 6 holds: refused by the unique key
  WriteFileBytes(Dir / "in.unl", UnloadOf(In));
  ToolRun Atomic = Run("load sample.dat in.unl --atomic");
  EXPECT_EQ(Atomic.Exit, 1);
  EXPECT_TRUE(Contains(Atomic.Err, "in.unl: record 201 refused: duplicate key value (status 5)"));
  EXPECT_TRUE(Contains(Atomic.Out,
                       "loaded 0 records into sample.dat, refused 1 (undone: --atomic loads all "
                       "or nothing)"));
  // The 200 records ahead of the refused one are gone too. The file is empty again, so the next
  // load meets no duplicates but the same one.
  EXPECT_TRUE(Contains(Run("stat sample.dat").Out, "records:         0"));
  // Without it, in small batches, every other record goes in.
  ToolRun Batched = Run("load sample.dat in.unl --batch 7");
  EXPECT_EQ(Batched.Exit, 1);
  // 300 less the one refused gives 299: a refusal does not take the other records of its batch
  // with it.
  EXPECT_TRUE(Contains(Batched.Out, "loaded 299 records into sample.dat, refused 1\n"));
  EXPECT_TRUE(Contains(Run("stat sample.dat").Out, "records:         299"));
}

// Starts a load in the background, waits until its inserts have reached the file's
// log, and interrupts it as Ctrl-C does.
ToolRun InterruptedLoad(const TempDir& Dir, const std::string& Args) {
  // Both names start with a dot, which keeps them apart from the record files in the directory.
  std::string Out = Dir / ".load-out", Err = Dir / ".load-err";
  pid_t Child = fork();
  if (Child == 0) {
    if (chdir(Dir.Path().c_str()) != 0 || !freopen(Out.c_str(), "w", stdout) ||
        !freopen(Err.c_str(), "w", stderr))
      _exit(127);
    // A small cache, so that even one long transaction soon writes to the log.
    setenv("RECMGR_CACHE_MB", "1", 1);
    // With exec the tool takes the place of the shell and keeps its process number, so the signal
    // sent to Child reaches the tool itself and the exit code is the tool's.
    execl("/bin/sh", "sh", "-c", ("exec '" RECFILE_PATH "' " + Args).c_str(),
          static_cast<char*>(nullptr));
    // Reached when the shell cannot be started. _exit leaves without the exit handlers of the test
    // program, of which this child is a copy.
    _exit(127);
  }
  // Waits at most 1000 times 5 ms, about five seconds, and then goes on even if the log is still
  // empty, so a load that hangs at its start does not hang the test here.
  for (int I = 0; I < 1000 && FileSize(Dir / "SAMPLE.DAT-wal") == 0; ++I)
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  kill(Child, SIGINT);
  int Status = 0;
  waitpid(Child, &Status, 0);
  ToolRun Run;
  // -1 means that the signal killed the tool; a load that handles the interrupt ends by itself,
  // with a code of its own.
  Run.Exit = WIFEXITED(Status) ? WEXITSTATUS(Status) : -1;
  Run.Out = ReadFileBytes(Out);
  Run.Err = ReadFileBytes(Err);
  return Run;
}

TEST_F(RecfileTool, CtrlCReportsWhatTheFileHolds) {
  // Large enough that the load should still be running when the signal comes; the check against
  // Total below tells when it was not.
  constexpr int Total = 200000;
  WriteFileBytes(Dir / "in.unl", UnloadOf(ManyRecords(Total)));
  for (const char* Mode : {"--batch 500", "--atomic"}) {
    SCOPED_TRACE(Mode);
    // The second mode needs --replace, because the file of the first is still there; both start
    // from an empty file.
    ASSERT_EQ(Run(std::string(CreateSample) + " --replace").Exit, 0);
    ToolRun Load = InterruptedLoad(Dir, std::string("load sample.dat in.unl ") + Mode);
    EXPECT_EQ(Load.Exit, 1);
    ToolRun Stat = Run("stat sample.dat --json");
    ASSERT_EQ(Stat.Exit, 0) << Stat.Err;
    // Asked of the file by a separate run, so the numbers that the interrupted load printed are
    // checked against what is really stored.
    uint64_t Held = nlohmann::json::parse(Stat.Out)["records"];
    if (std::string(Mode) == "--atomic") {
      EXPECT_EQ(Held, 0u);
    } else {
      // The batches committed before the signal stay, so some records must be there, but not all
      // of them.
      EXPECT_GT(Held, 0u);
      EXPECT_LT(Held, static_cast<uint64_t>(Total)) << "the load ended before the interrupt";
    }
    std::string Holds = Held == 1 ? "1 record" : std::to_string(Held) + " records";
    EXPECT_TRUE(Contains(Load.Err, "sample.dat: load interrupted; the file now holds " + Holds));
    EXPECT_TRUE(
        Contains(Load.Out, "loaded " + Holds + " into sample.dat, refused 0 (interrupted)"));
    // An interrupted load has to leave a file whose records and keys still agree, in either mode.
    EXPECT_EQ(Run("verify sample.dat").Exit, 0);
  }
}

#endif

}  // namespace
