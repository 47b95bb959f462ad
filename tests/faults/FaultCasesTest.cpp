// Single faults met the way a user meets them: a checkpoint cut short, a full disk at the
// new file's close, records damaged on disk, a refused open, a file-size limit, a Create
// under faults. Each must end with a status and a file that opens (or nothing changed),
// never a crash, a silent kill or 0 for lost work.
#include <gtest/gtest.h>

#include <sqlite3.h>

#include <filesystem>

#include "recmgr/RecMgrCodes.h"
#include "tests/faults/History.h"
#include "tests/faults/Programs.h"
#include "tests/faults/ReadBack.h"
#include "tests/faults/Trial.h"
#include "tests/recmgr/RmTest.h"

namespace fs = std::filesystem;

namespace {

const std::vector<int> HistoryKeyLens = {12, 30, 30, 16};
const std::string Fixture = std::string(SOURCE_ROOT) + "/tests/fixtures/format1/FMT1.REC";

class FaultCase : public testing::Test {
 protected:
  void SetUp() override { RecMgrLoad(); }
};

// Runs SQL on a record file directly, as a damaged disk or another program would.
void RawSql(const std::string& Path, const std::string& Sql) {
  sqlite3* Db = nullptr;
  ASSERT_EQ(sqlite3_open(Path.c_str(), &Db), SQLITE_OK);
  char* Err = nullptr;
  int Rc = sqlite3_exec(Db, Sql.c_str(), nullptr, nullptr, &Err);
  std::string Why = Err ? Err : "";
  sqlite3_free(Err);
  sqlite3_close(Db);
  ASSERT_EQ(Rc, SQLITE_OK) << Why << " (a table records(pos, data) is assumed)";
}

std::string HistoryRecordNew(int I) { return Rec("N" + std::to_string(10000 + I), 245); }

// A history-layout file holding Count records, committed; then a child closes it
// again after more inserts under Plan.
void FillAndCloseUnder(const std::string& D, int Count, const FaultPlan& Plan, TrialResult& T) {
  T = RunTrial(D, Plan, [Count] {
    setenv("RECMGR_COMMIT_MS", "600000", 1);
    RmFile F;
    if (RmCreate("count.dat", HistorySpec()) != StOk || F.Open("count.dat") != StOk) return 2;
    // Only the main file is watched: its first write is the checkpoint of the close.
    for (int I = 1; I <= Count; ++I)
      if (F.Insert(HistoryRecordNew(I)) != StOk) return 3;
    BeginStep(1);
    LogStep(1, F.Close());
    return 0;
  });
}

}  // namespace

// A file whose checkpoint stopped part-way (kill, full disk) must open and show every
// committed record.
TEST_F(FaultCase, CheckpointCutShort) {
  struct Case {
    const char* What;
    FaultPlan Plan;
  };
  std::vector<Case> Cases = {
      {"killed after the first page",
       {FaultCall::Write, 2, false, FaultEffect::Kill, "/COUNT.DAT"}},
      {"killed half-way", {FaultCall::Write, 40, false, FaultEffect::Kill, "/COUNT.DAT"}},
      {"disk full after the first page",
       {FaultCall::Write, 2, true, FaultEffect::DiskFull, "/COUNT.DAT"}},
      {"I/O error half-way", {FaultCall::Write, 40, true, FaultEffect::IoError, "/COUNT.DAT"}},
  };
  for (const Case& C : Cases) {
    SCOPED_TRACE(C.What);
    TempDir D;
    TrialResult T;
    FillAndCloseUnder(D.Path().string(), 1500, C.Plan, T);
    ASSERT_GT(T.Counts.Fired, 0) << "the checkpoint wrote too little to meet the fault";
    ASSERT_NE(T.End, Ending::Signalled);
    FileContent Got = ReadBack(D.Path().string(), "count.dat", HistoryKeyLens);
    EXPECT_EQ(Got.VerifyStatus, StOk);
    EXPECT_EQ(Got.Physical.size(), 1500u);
  }
}

// histconv must not end with 0 leaving a new file that does not open.
TEST_F(FaultCase, ConversionCheckpointOnAFullDisk) {
  const std::string History = OldHistoryBytes(1500);
  TempDir D;
  WriteFileBytes(D / "QAVHIST.DAT", History);
  // The new file's first own write is the checkpoint at its close.
  TrialResult T = RunTrial(D.Path().string(),
                           {FaultCall::Write, 2, true, FaultEffect::DiskFull, "/QAVHIST.DAT"},
                           ConvertInProcess);
  ASSERT_GT(T.Counts.Fired, 0);
  ASSERT_EQ(T.End, Ending::Exited);
  if (T.Code == 0) {
    FileContent Got = ReadBack(D.Path().string(), "qavhist.dat", HistoryKeyLens);
    EXPECT_EQ(Got.VerifyStatus, StOk) << "histconv ended with 0";
    EXPECT_EQ(Got.Physical.size(), 1499u);
    EXPECT_EQ(DirNames(D.Path().string()),
              (std::vector<std::string>{"OLDHIST.DAT", "QAVHIST.DAT"}));
  } else {
    EXPECT_EQ(T.Code, 1);
    EXPECT_TRUE(ReadFileBytes(D / "QAVHIST.DAT") == History) << "the file changed";
  }
}

// A record whose stored bytes are empty or shorter than its key must give a status, never a
// crash or its bytes.
TEST_F(FaultCase, DamagedStoredRecord) {
  for (const char* Bytes : {"x''", "x'4142'"}) {
    SCOPED_TRACE(Bytes);
    TempDir D;
    fs::copy_file(Fixture, D / "FMT1.REC");
    RawSql(D / "FMT1.REC", std::string("UPDATE records SET data = ") + Bytes + " WHERE pos = 5");
    for (std::vector<std::string> Args :
         {std::vector<std::string>{"dump", "FMT1.REC", "--physical"},
          {"dump", "FMT1.REC", "--key", "0"},
          {"dump", "FMT1.REC", "--key", "3"}}) {
      ProgramRun R = RunProgramIn(D.Path().string(), RECFILE_PATH, Args);
      EXPECT_EQ(R.Signal, 0) << Args.back();
      EXPECT_EQ(R.Code, 1) << Args.back() << ": the damaged record must not be handed out";
    }
  }
  // The converter meets such a record in the old history.
  TempDir D;
  WriteFileBytes(D / "QAVHIST.DAT", OldHistoryBytes(20));
  RawSql(D / "QAVHIST.DAT", "UPDATE records SET data = x'' WHERE pos = 5");
  const std::string Damaged = ReadFileBytes(D / "QAVHIST.DAT");
  ProgramRun R = RunProgramIn(D.Path().string(), HISTCONV_PATH, {});
  EXPECT_EQ(R.Signal, 0);
  EXPECT_EQ(R.Code, 1) << R.Err;
  EXPECT_TRUE(ReadFileBytes(D / "QAVHIST.DAT") == Damaged) << "the file changed";
  EXPECT_EQ(DirNames(D.Path().string()), std::vector<std::string>{"QAVHIST.DAT"});
}

// Refusing a damaged file must leave it alone, with no -wal or -shm beside it.
TEST_F(FaultCase, RefusedFileLeavesNoCompanions) {
  struct Case {
    const char* What;
    std::string Sql;
    int16_t Mode;
  };
  std::vector<Case> Cases = {
      {"a foreign schema version", "UPDATE recfile SET version = 99", OpenNormal},
      {"a record that does not match its keys", "UPDATE records SET data = x'' WHERE pos = 5",
       OpenVerify},
      {"a key column out of step", "UPDATE records SET k1 = x'00' WHERE pos = 7", OpenVerify},
  };
  for (const Case& C : Cases) {
    SCOPED_TRACE(C.What);
    TempDir D(true);
    fs::copy_file(Fixture, "FMT1.REC");
    RawSql("FMT1.REC", C.Sql);
    const std::string Before = ReadFileBytes("FMT1.REC");
    RmFile F;
    EXPECT_NE(F.Open("FMT1.REC", C.Mode), StOk);
    EXPECT_EQ(DirNames("."), std::vector<std::string>{"FMT1.REC"});
    EXPECT_TRUE(ReadFileBytes("FMT1.REC") == Before) << "the file changed";
  }
}

// Under ulimit -f the programs must report the failure and undo, not die by SIGXFSZ.
TEST_F(FaultCase, FileSizeLimit) {
  std::string Flat;
  for (int I = 1; I <= 600; ++I) Flat += OldHistoryRecord(I);
  {
    TempDir D;
    WriteFileBytes(D / "in.flat", Flat);
    ASSERT_EQ(RunProgramIn(D.Path().string(), RECFILE_PATH,
                           {"create", "LOAD.DAT", "--record-length", "246", "--key", "1:11:3"})
                  .Code,
              0);
    ProgramRun R = RunProgramIn(D.Path().string(), RECFILE_PATH,
                                {"load", "LOAD.DAT", "in.flat", "--format", "flat"}, 96 * 1024);
    EXPECT_EQ(R.Signal, 0) << "recfile load";
    EXPECT_EQ(R.Code, 1);
    EXPECT_FALSE(R.Err.empty());
  }
  TempDir D;
  const std::string History = OldHistoryBytes(600);
  WriteFileBytes(D / "QAVHIST.DAT", History);
  ProgramRun R = RunProgramIn(D.Path().string(), HISTCONV_PATH, {}, History.size() + 16 * 1024);
  EXPECT_EQ(R.Signal, 0) << "histconv";
  EXPECT_EQ(R.Code, 1);
  EXPECT_NE(R.Err.find("is as it was"), std::string::npos) << R.Err;
  EXPECT_TRUE(ReadFileBytes(D / "QAVHIST.DAT") == History) << "the file changed";
  EXPECT_EQ(DirNames(D.Path().string()), std::vector<std::string>{"QAVHIST.DAT"});
}

// A Create whose database could not be finished must not answer 0; a failed one must leave
// nothing behind.
TEST_F(FaultCase, CreateAnswersZeroOnlyForAFileThatOpens) {
  auto CreateOnly = [] {
    BeginStep(0);
    LogStep(0, RmCreate("count.dat", HistorySpec()));
    return 0;
  };
  TempDir Clean;
  TrialResult Base = RunTrial(Clean.Path().string(), FaultPlan{}, CreateOnly);
  ASSERT_EQ(Base.Log.Status[0], StOk);
  for (FaultCall Kind : {FaultCall::Read, FaultCall::Write, FaultCall::Sync, FaultCall::Lock}) {
    for (const FaultPlan& Plan : SweepPlans(Base.Counts, Kind, 1)) {
      if (Plan.Effect == FaultEffect::Kill || Plan.Effect == FaultEffect::PowerCut) continue;
      TempDir D;
      TrialResult T = RunTrial(D.Path().string(), Plan, CreateOnly);
      if (T.Counts.Fired == 0) continue;
      std::vector<std::string> Names = DirNames(D.Path().string());
      if (T.Log.Status[0] == StOk) {
        EXPECT_EQ(ReadBack(D.Path().string(), "count.dat", HistoryKeyLens).VerifyStatus, StOk)
            << FaultPlanText(Plan) << ": Create answered 0";
        EXPECT_EQ(Names, std::vector<std::string>{"COUNT.DAT"}) << FaultPlanText(Plan);
      } else {
        EXPECT_TRUE(Names.empty()) << FaultPlanText(Plan) << ": Create answered " << T.Log.Status[0]
                                   << " and left " << Names.front();
      }
    }
  }
}
