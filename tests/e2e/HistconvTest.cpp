// histconv run as a user runs it: in a directory holding a history file made through
// the record file library, with its output redirected.
#include <sqlite3.h>

#include "tests/e2e/HistconvRun.h"

namespace {

using namespace histconv_e2e;

TEST_F(HistconvTest, NoHistoryFileNoOutputNothingTouched) {
  fs::create_directory(Dir.Path() / "sub");
  WriteFileBytes(Dir / "OLDHIST.DAT", "not ours");
  for (bool WithDirectory : {false, true}) {
    if (WithDirectory) fs::create_directory(Dir.Path() / "qavhist.dat");
    auto Before = Listing(Dir.Path());
    Result R = Convert();
    EXPECT_EQ(R.Code, 0);
    EXPECT_EQ(R.Out, "");
    EXPECT_EQ(R.Err, "");
    EXPECT_EQ(Listing(Dir.Path()), Before);
    EXPECT_EQ(RunOnTerminal(Dir.Path(), HISTCONV_PATH), "");  // not even a cleared screen
  }
}

TEST_F(HistconvFileTest, ConvertsThreeRecordsInKeyOrderByteForByte) {
  // Zero bytes and bytes above 127 in the key; keys 1 and 2 order the records otherwise.
  std::string A = OldRecord(std::string("ALPHA\0\xff\x80  1", 11), 3),
              B = OldRecord("BRAVO      ", 1), C = OldRecord("CHARLIE    ", 2);
  A[41] = 'm', B[41] = 'z', C[41] = 'a';
  // Stored out of order: the copy follows key 0.
  MakeOld(C + A + B);
  std::string OldBytes = ReadFileBytes(Dir / "QAVHIST.DAT");
  Result R = Convert();
  ASSERT_EQ(R.Code, 0) << R.Err;
  EXPECT_EQ(R.Err, "");
  EXPECT_EQ(R.Out, A.substr(0, 11) + "\n" + B.substr(0, 11) + "\n" + C.substr(0, 11) + "\n");
  EXPECT_EQ(Dump("qavhist.dat"), MappedHistBytes(A) + MappedHistBytes(B) + MappedHistBytes(C));
  EXPECT_EQ(Dump("OLDHist.DAT", 0, OldHistLen), A + B + C);  // the old file is kept
  // The new file's keys 1 to 3 order the records by their own bytes.
  struct Key {
    int Num, At, Len;
  };
  for (Key K : {Key{1, 16, 30}, Key{2, 46, 30}, Key{3, 0, 16}}) {
    std::vector<std::string> New = {MappedHistBytes(A), MappedHistBytes(B), MappedHistBytes(C)};
    std::stable_sort(New.begin(), New.end(), [K](const std::string& X, const std::string& Y) {
      return X.compare(K.At, K.Len, Y, K.At, K.Len) < 0;  // unsigned bytes, as char_traits
    });
    EXPECT_EQ(Dump("qavhist.dat", K.Num), New[0] + New[1] + New[2]) << "key " << K.Num;
  }
  auto After = Listing(Dir.Path());
  EXPECT_EQ(After.size(), 2u) << "companion files left behind";
  EXPECT_TRUE(After.count("OLDHIST.DAT"));
  EXPECT_TRUE(After.count("QAVHIST.DAT"));
}

TEST_F(HistconvFileTest, RecordsWithTheSameFirstElevenBytesArePrintedButStoredOnce) {
  std::string First = OldRecord("SAME       ", 1), Second = OldRecord("SAME       ", 2),
              Other = OldRecord("OTHER      ", 3);
  MakeOld(First + Other + Second);
  Result R = Convert();
  ASSERT_EQ(R.Code, 0) << R.Err;
  EXPECT_EQ(R.Out, "OTHER      \nSAME       \nSAME       \n");
  EXPECT_EQ(Dump("qavhist.dat"), MappedHistBytes(Other) + MappedHistBytes(First));
  EXPECT_EQ(Lines(R.Err), 1u);
  EXPECT_NE(R.Err.find("1 record was not stored"), std::string::npos) << R.Err;
}

TEST_F(HistconvFileTest, EmptyOldFileGivesAnEmptyNewFile) {
  MakeOld("");
  Result R = Convert();
  EXPECT_EQ(R.Code, 0) << R.Err;
  EXPECT_EQ(R.Out, "");
  EXPECT_EQ(R.Err, "");
  EXPECT_EQ(Dump("qavhist.dat"), "");
  EXPECT_EQ(Dump("oldhist.dat", 0, OldHistLen), "");
}

TEST_F(HistconvFileTest, ReadOnlyHistoryFileIsConverted) {
  std::string A = OldRecord("READ ONLY  ");
  MakeOld(A);
  fs::rename(Dir / "QAVHIST.DAT", Dir / "QavHist.Dat");
  chmod((Dir / "QavHist.Dat").c_str(), 0444);
  Result R = Convert();
  ASSERT_EQ(R.Code, 0) << R.Err;
  EXPECT_EQ(R.Out, "READ ONLY  \n");
  EXPECT_EQ(Dump("qavhist.dat"), MappedHistBytes(A));
}

TEST_F(HistconvFileTest, ClearsTheScreenOfATerminalBeforeTheCopy) {
  MakeOld(OldRecord("ON SCREEN  "));
  // The terminal turns each line end into a carriage return and a line feed.
  EXPECT_EQ(RunOnTerminal(Dir.Path(), HISTCONV_PATH), "\033[H\033[2JON SCREEN  \r\n");
}

TEST_F(HistconvFileTest, ExistingOldNameStopsAtTheRenameAndASecondRunToo) {
  MakeOld(OldRecord("ONE        "));
  WriteFileBytes(Dir / "OldHist.Dat", "earlier");
  auto Before = Listing(Dir.Path());
  Result R = Convert();
  EXPECT_EQ(R.Code, 255);
  EXPECT_EQ(R.Out, "");
  EXPECT_NE(R.Err.find("File already exists"), std::string::npos) << R.Err;
  EXPECT_EQ(Lines(R.Err), 1u);
  EXPECT_EQ(Listing(Dir.Path()), Before);

  // After a conversion, the next run finds the new file and stops in the same way.
  fs::remove(Dir / "OldHist.Dat");
  ASSERT_EQ(Convert().Code, 0);
  Before = Listing(Dir.Path());
  R = Convert();
  EXPECT_EQ(R.Code, 255);
  EXPECT_NE(R.Err.find("File already exists"), std::string::npos) << R.Err;
  EXPECT_EQ(Listing(Dir.Path()), Before);
}

// Failures that the run used to report as success: the history comes back under its
// name byte for byte, no new file is left, one line says why, exit code 1.
TEST_F(HistconvFileTest, AFailedConversionPutsTheHistoryBack) {
  struct Case {
    const char* What;
    std::function<void(HistconvTest&)> Make;
    Limits Lim;
    const char* Says;
    const char* Then = nullptr;  // a second line, on what to do
  } Cases[] = {
      {"not a record file",
       [](HistconvTest& T) { WriteFileBytes(T.Dir / "qavhist.dat", "plain text\n"); },
       {},
       "status 30",
       "histconv: qavhist.dat is no record file of this system; such a file (one still in the "
       "DOS system's own format, for instance) is unloaded on the system that wrote it, in the "
       "unload format (each record as its length, a comma, its bytes and CR LF), and loaded "
       "here with `recfile load` into a file made with `recfile create` (see recfile(1)); then "
       "run histconv again\n"},
      {"records longer than the old layout",
       [](HistconvTest& T) { T.MakeOld(std::string(300, 'L'), 300); },
       {},
       "status 22"},
      {"key 0 longer than the reads' key buffer",
       [](HistconvTest& T) { T.MakeOld(OldRecord("KEY"), OldHistLen, 12); },
       {},
       "status 21"},
      // Room for the new file, not for all its records: the records go out when they
      // are committed, at each insert or in groups up to the close.
      {"no room for the records, committed each",
       [](HistconvTest& T) { T.MakeOld(ManyRecords(400)); },
       {.FileSize = 64 * 1024, .Commit = "each"},
       "storing record"},
      {"no room for the records, committed in groups",
       [](HistconvTest& T) { T.MakeOld(ManyRecords(400)); },
       {.FileSize = 64 * 1024, .Commit = "group"},
       "failed with status"},
      {"no room for the new file",
       [](HistconvTest& T) { T.MakeOld(ManyRecords(400)); },
       {.FileSize = 16 * 1024},
       "creating qavhist.dat failed"},
  };
  for (const Case& C : Cases) {
    SCOPED_TRACE(C.What);
    for (const auto& E : fs::directory_iterator(Dir.Path())) fs::remove_all(E.path());
    C.Make(*this);
    if (HasFatalFailure()) return;
    auto Before = Listing(Dir.Path());
    Result R = Convert({}, C.Lim);
    EXPECT_EQ(R.Code, 1) << R.Err;
    EXPECT_NE(R.Err.find(C.Says), std::string::npos) << R.Err;
    EXPECT_NE(R.Err.find("is as it was"), std::string::npos) << R.Err;
    EXPECT_EQ(Lines(R.Err), C.Then ? 2u : 1u) << R.Err;
    if (C.Then) {
      EXPECT_NE(R.Err.find(std::string("\n") + C.Then), std::string::npos) << R.Err;
    }
    EXPECT_EQ(Listing(Dir.Path()), Before);
  }
}

// The history in the layout of the first file format: the key's value kept in the row,
// indexed with its sequence (see tests/fixtures/format1). Made from a file of the
// current format by SQL, as that version would have written it.
bool ToFormat1(const std::string& Path) {
  sqlite3* Db = nullptr;
  bool Ok = sqlite3_open(Path.c_str(), &Db) == SQLITE_OK &&
            sqlite3_exec(Db,
                         "BEGIN; ALTER TABLE records RENAME TO current; "
                         "CREATE TABLE records(pos INTEGER PRIMARY KEY, data BLOB NOT NULL, "
                         "k0 BLOB, s0 INTEGER); "
                         "INSERT INTO records SELECT pos, data, substr(data, 1, 11), s0 FROM "
                         "current; DROP TABLE current; CREATE INDEX key0 ON records(k0, s0); "
                         "UPDATE recfile SET version = 1; PRAGMA user_version = 1; COMMIT; "
                         "VACUUM;",
                         nullptr, nullptr, nullptr) == SQLITE_OK;
  sqlite3_close(Db);
  return Ok;
}

TEST_F(HistconvFileTest, AHistoryOfFormat1KeepsItsFormatAndBytesWhetherTheRunSucceedsOrFails) {
  std::string Expected;
  for (int I = 0; I < 400; ++I)
    Expected += MappedHistBytes(OldRecord("R" + std::to_string(1000 + I), I));
  std::string Records;
  for (int I = 0; I < 400; ++I) Records += OldRecord("R" + std::to_string(1000 + I), I);
  MakeOld(Records);
  ASSERT_TRUE(ToFormat1(Dir / "QAVHIST.DAT"));
  Result Check = RunIn(Dir.Path(), RECFILE_PATH, {"verify", "qavhist.dat"});
  ASSERT_EQ(Check.Code, 0) << Check.Out << Check.Err;
  const std::string History = ReadFileBytes(Dir / "QAVHIST.DAT");
  ASSERT_EQ(Listing(Dir.Path()), (std::map<std::string, std::string>{{"QAVHIST.DAT", History}}));

  // A run that fails puts the history back as it was, format and bytes.
  Result R = Convert({}, {.FileSize = 64 * 1024, .Commit = "each"});
  EXPECT_EQ(R.Code, 1) << R.Err;
  EXPECT_NE(R.Err.find("is as it was"), std::string::npos) << R.Err;
  EXPECT_EQ(Listing(Dir.Path()), (std::map<std::string, std::string>{{"QAVHIST.DAT", History}}));

  // A run that converts keeps it as OLDHIST.DAT, byte for byte.
  R = Convert();
  ASSERT_EQ(R.Code, 0) << R.Err;
  EXPECT_TRUE(ReadFileBytes(Dir / "OLDHIST.DAT") == History);
  EXPECT_EQ(Dump("qavhist.dat"), Expected);
}

TEST_F(HistconvFileTest, AnInterruptLeavesTheHistoryAsItWasOrWhollyConverted) {
  std::string Records, Expected;
  for (int I = 0; I < 3000; ++I) {
    char Key[12];
    std::snprintf(Key, sizeof Key, "R%010d", I);
    Records += OldRecord(Key, I);
    Expected += MappedHistBytes(OldRecord(Key, I));
  }
  MakeOld(Records);
  const std::string History = ReadFileBytes(Dir / "QAVHIST.DAT");
  std::set<int> Codes;
  for (int Delay : {0, 1000, 5000, 15000, 30000, 60000, 120000}) {
    SCOPED_TRACE(Delay);
    for (const auto& E : fs::directory_iterator(Dir.Path())) fs::remove_all(E.path());
    WriteFileBytes(Dir / "QAVHIST.DAT", History);
    Result R = Convert({}, {.InterruptAfterUs = Delay});
    Codes.insert(R.Code);
    if (R.Code == 0) {
      EXPECT_EQ(Dump("qavhist.dat"), Expected);
      EXPECT_EQ(ReadFileBytes(Dir / "OLDHIST.DAT"), History);
    } else {
      EXPECT_TRUE(R.Code == 1 || R.Code == 128 + SIGINT) << R.Code << " " << R.Err;
      EXPECT_EQ(Listing(Dir.Path()),
                (std::map<std::string, std::string>{{"QAVHIST.DAT", History}}));
    }
  }
  RecordProperty("exit codes seen", testing::PrintToString(Codes));
}

TEST_F(HistconvFileTest, ReadOnlyDirectoryLeavesTheHistoryAsItWas) {
  MakeOld(OldRecord("ONE        "));
  auto Before = Listing(Dir.Path());
  chmod(Dir.Path().c_str(), 0555);
  // Permissions bind every user but root: as root, the program runs as user nobody.
  Limits Lim;
  Lim.AsNobody = true;
  Result R = Convert({}, Lim);
  chmod(Dir.Path().c_str(), 0755);
  EXPECT_EQ(R.Code, 255);
  EXPECT_NE(R.Err.find("File already exists"), std::string::npos) << R.Err;
  EXPECT_EQ(Listing(Dir.Path()), Before);
}

TEST_F(HistconvTest, HelpVersionAndUsageErrorsTouchNoFile) {
  WriteFileBytes(Dir / "qavhist.dat", OldRecord("ONE        "));
  auto Before = Listing(Dir.Path());
  struct Case {
    std::vector<std::string> Args;
    int Code;
    const char* Out;
    const char* Err;
  } Cases[] = {
      {{"--help"}, 0, "Usage", ""},
      {{"-h"}, 0, "qavhist.dat", ""},
      {{"--version"}, 0, "histconv 1.", ""},
      {{"qavhist.dat"}, 2, "", "qavhist.dat"},
  };
  for (const Case& C : Cases) {
    Result R = Convert(C.Args);
    SCOPED_TRACE(C.Args[0]);
    EXPECT_EQ(R.Code, C.Code) << R.Err;
    EXPECT_NE(R.Out.find(C.Out), std::string::npos) << R.Out;
    EXPECT_NE(R.Err.find(C.Err), std::string::npos) << R.Err;
    EXPECT_EQ(Listing(Dir.Path()), Before);
  }
}

}  // namespace
