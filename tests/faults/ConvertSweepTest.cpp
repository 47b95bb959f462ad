// The conversion under faults of the storage: histconv's run (in process, in a forked
// child) once per fault, for every read, write, sync, truncate and lock call a clean
// conversion makes. After each trial: a run that answered 0 left the new file complete
// and the old one unchanged; a run that answered 1 left the history byte for byte as it
// was, under its own name and alone; a run cut short left the old history intact.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <filesystem>

#include "recmgr/RecMgrCodes.h"
#include "tests/faults/History.h"
#include "tests/faults/ReadBack.h"
#include "tests/faults/Trial.h"
#include "tests/recmgr/RmTest.h"

namespace fs = std::filesystem;

namespace {

constexpr int Records = 300;
const std::string HistHost = "QAVHIST.DAT", OldHost = "OLDHIST.DAT";
const std::vector<int> NewKeyLens = {12, 30, 30, 16};

struct Tally {
  int Trials = 0, Fired = 0, Converted = 0, Undone = 0, Cut = 0;
  std::vector<std::string> Violations;
};

class ConvertSweep : public testing::TestWithParam<FaultCall> {
 protected:
  void SetUp() override { RecMgrLoad(); }
};

TEST_P(ConvertSweep, EveryFaultConvertsOrLeavesTheHistoryAsItWas) {
  const std::string History = OldHistoryBytes(Records);
  ASSERT_FALSE(History.empty());

  auto Prepare = [&](const TempDir& D) { WriteFileBytes(D / HistHost, History); };
  TempDir Clean;
  Prepare(Clean);
  TrialResult Base = RunTrial(Clean.Path().string(), FaultPlan{}, ConvertInProcess);
  ASSERT_EQ(Base.End, Ending::Exited);
  ASSERT_EQ(Base.Log.ExitCode, 0) << "the conversion fails without faults";
  FileContent Expected = ReadBack(Clean.Path().string(), "qavhist.dat", NewKeyLens);
  ASSERT_EQ(Expected.VerifyStatus, StOk);
  ASSERT_EQ(Expected.Physical.size(), static_cast<std::size_t>(Records - 1));

  auto Start = std::chrono::steady_clock::now();
  Tally Out;
  for (const FaultPlan& Plan : SweepPlans(Base.Counts, GetParam(), SweepStride())) {
    TempDir D;
    Prepare(D);
    TrialResult T = RunTrial(D.Path().string(), Plan, ConvertInProcess);
    ++Out.Trials;
    if (T.Counts.Fired == 0) continue;
    ++Out.Fired;
    std::string Where = FaultPlanText(Plan) + " (" + T.Text() + ")";
    std::vector<std::string> Names = DirNames(D.Path().string());
    auto Has = [&](const std::string& N) { return fs::exists(D / N); };
    bool OldIntact = Has(OldHost) && ReadFileBytes(D / OldHost) == History;
    bool HistoryBack = Has(HistHost) && ReadFileBytes(D / HistHost) == History;

    if (T.End == Ending::Signalled) {
      Out.Violations.push_back(Where + ": the converter crashed");
    } else if (T.End == Ending::FaultEnded) {
      ++Out.Cut;
      if (!(OldIntact || (HistoryBack && !Has(OldHost))))
        Out.Violations.push_back(Where + ": cut short, the old history is not intact");
    } else if (T.Code == 0) {
      ++Out.Converted;
      FileContent Got = ReadBack(D.Path().string(), "qavhist.dat", NewKeyLens);
      if (!OldIntact) Out.Violations.push_back(Where + ": converted, but the old file changed");
      if (Got.VerifyStatus != StOk) {
        Out.Violations.push_back(
            Where + ": converted, but the new file is refused with status " +
            std::to_string(Got.VerifyStatus) +
            (SqliteReadsIt(D / HistHost) ? " although SQLite reads it as sound" : ""));
      } else if (Got.Physical != Expected.Physical || Got.ByKey != Expected.ByKey) {
        Out.Violations.push_back(Where + ": converted, but the new file holds " +
                                 std::to_string(Got.Physical.size()) + " records");
      }
    } else if (T.Code == 1) {
      ++Out.Undone;
      // Beside the history at most an empty log and its index may stay: the old file's,
      // when the storage refused even the unlocking of its close.
      bool OnlyHistory = std::all_of(Names.begin(), Names.end(), [&](const std::string& N) {
        return N == HistHost || N == HistHost + "-shm" ||
               (N == HistHost + "-wal" && fs::file_size(D / N) == 0);
      });
      if (!HistoryBack || !OnlyHistory) {
        std::string L;
        for (const auto& N : Names) L += " " + N;
        Out.Violations.push_back(Where + ": undone, but the directory holds" + L +
                                 (HistoryBack ? "" : " and the history changed"));
      }
    } else {
      Out.Violations.push_back(Where + ": unexpected exit code");
    }
  }
  double Seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - Start).count();
  std::printf(
      "%s calls in a clean conversion: %llu; trials %d, faults met %d: converted %d, "
      "undone %d, cut short %d, %.1f s\n",
      FaultCallName(GetParam()),
      static_cast<unsigned long long>(Base.Counts.Calls[static_cast<int>(GetParam())]), Out.Trials,
      Out.Fired, Out.Converted, Out.Undone, Out.Cut, Seconds);
  RecordProperty("trials", Out.Trials);
  for (const std::string& V : Out.Violations) ADD_FAILURE() << V;
}

INSTANTIATE_TEST_SUITE_P(Calls, ConvertSweep,
                         testing::Values(FaultCall::Read, FaultCall::Write, FaultCall::Sync,
                                         FaultCall::Truncate, FaultCall::Lock),
                         [](const testing::TestParamInfo<FaultCall>& I) {
                           return std::string(FaultCallName(I.param));
                         });

}  // namespace
