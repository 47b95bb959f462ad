// The record manager under faults of the storage: a scripted workload (create, inserts,
// updates, deletes, a transaction, close) runs once per fault, for every read, write,
// sync, truncate and lock call the workload makes. After each trial the file must open
// with the verify mode and hold exactly the work acknowledged before the fault (or that
// and the call that met it); no call may crash, and none may answer 0 for work that is
// then missing.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <map>
#include <optional>

#include "recmgr/RecMgrCodes.h"
#include "tests/faults/ReadBack.h"
#include "tests/faults/Trial.h"
#include "tests/recmgr/RmTest.h"

namespace {

constexpr int RecLen = 32;
constexpr int IdLen = 8, TagLen = 8;
const std::string Name = "count.dat";

// Key 0: the id, a unique 8-byte integer; key 1: an 8-byte tag, duplicates allowed.
std::string Spec() {
  return FileSpecBytes(RecLen, 512, 2) + KeySpecBytes(1, IdLen, KfExtendedType, KtInteger) +
         KeySpecBytes(1 + IdLen, TagLen, KfDuplicates | KfModifiable);
}

std::string Record(int Id, const std::string& Tag) {
  std::string R(RecLen, '.');
  for (int I = 0; I < IdLen; ++I)
    R[static_cast<std::size_t>(I)] = static_cast<char>(I == 0 ? Id : 0);
  R.replace(IdLen, TagLen, (Tag + std::string(TagLen, ' ')).substr(0, TagLen));
  R.replace(IdLen + TagLen, 6, "id" + std::to_string(1000 + Id));
  return R;
}

enum class Kind { Create, Open, Insert, Update, Delete, Begin, End, Close };
struct Step {
  Kind K;
  int Id = 0;
  std::string Tag;
};

std::vector<Step> Script() {
  std::vector<Step> S = {{Kind::Create}, {Kind::Open}};
  const char* Tags[] = {"red", "green", "blue"};
  for (int Id = 1; Id <= 20; ++Id) S.push_back({Kind::Insert, Id, Tags[Id % 3]});
  for (int Id : {2, 5, 11, 17, 20}) S.push_back({Kind::Update, Id, "amber"});
  for (int Id : {3, 8, 13, 19}) S.push_back({Kind::Delete, Id});
  S.push_back({Kind::Begin});
  for (int Id : {21, 22, 23}) S.push_back({Kind::Insert, Id, "txn"});
  S.push_back({Kind::Update, 21, "txn2"});
  for (int Id : {1, 4}) S.push_back({Kind::Delete, Id});
  S.push_back({Kind::End});
  S.push_back({Kind::Insert, 24, "last"});
  S.push_back({Kind::Close});
  return S;
}

// The records in position order, by id.
using Model = std::vector<std::pair<int, std::string>>;

void Apply(Model& M, const Step& S) {
  auto It = std::find_if(M.begin(), M.end(), [&](const auto& P) { return P.first == S.Id; });
  switch (S.K) {
    case Kind::Insert:
      M.push_back({S.Id, Record(S.Id, S.Tag)});
      break;
    case Kind::Update:
      It->second = Record(S.Id, S.Tag);
      break;
    case Kind::Delete:
      M.erase(It);
      break;
    default:
      break;
  }
}

int16_t Locate(RmFile& F, int Id) {
  std::string Key = Record(Id, "").substr(0, IdLen), R;
  return F.Get(OpGetEqual, 0, Key, R);
}

int16_t Run(RmFile& F, const Step& S) {
  std::string Data(4, '\0'), Key(4, ' ');
  switch (S.K) {
    case Kind::Create:
      return RmCreate(Name, Spec());
    case Kind::Open:
      return F.Open(Name);
    case Kind::Insert:
      return F.Insert(Record(S.Id, S.Tag));
    case Kind::Update: {
      int16_t St = Locate(F, S.Id);
      return St != StOk ? St : F.Update(Record(S.Id, S.Tag));
    }
    case Kind::Delete: {
      int16_t St = Locate(F, S.Id);
      return St != StOk ? St : F.Delete();
    }
    case Kind::Begin:
      return F.Call(OpBeginTran, Data, Key, 0);
    case Kind::End:
      return F.Call(OpEndTran, Data, Key, 0);
    case Kind::Close:
      return F.Close();
  }
  return -1;
}

// Runs the script in the child until the first step that fails.
int Workload(bool Each) {
  setenv("RECMGR_BUSY_MS", "50", 1);  // a refused lock answers soon
  if (Each)
    setenv("RECMGR_COMMIT", "each", 1);
  else
    setenv("RECMGR_COMMIT_MS", "600000", 1);  // group: only Begin, End and Close commit
  RmFile F;
  std::vector<Step> S = Script();
  for (std::size_t I = 0; I < S.size(); ++I) {
    BeginStep(static_cast<int>(I));
    int16_t St = Run(F, S[I]);
    LogStep(static_cast<int>(I), St);
    if (St != StOk) return 1;
  }
  return 0;
}

bool InTransaction(const std::vector<Step>& S, std::size_t I) {
  bool In = false;
  for (std::size_t J = 0; J <= I; ++J) {
    if (S[J].K == Kind::Begin) In = true;
    if (S[J].K == Kind::End) In = false;
  }
  // Begin commits what came before it; End commits the transaction.
  return In && S[I].K != Kind::Begin && S[I].K != Kind::End;
}

bool CommitPoint(const std::vector<Step>& S, std::size_t I, bool Each) {
  if (InTransaction(S, I)) return false;
  switch (S[I].K) {
    case Kind::Create:
    case Kind::End:
    case Kind::Close:
    case Kind::Begin:
      return true;
    case Kind::Insert:
    case Kind::Update:
    case Kind::Delete:
      return Each;
    default:
      return false;
  }
}

// The states the file may be found in: what was acknowledged, and that plus the step
// that was running when the fault ended the work (if that step commits). nullopt: no
// file.
std::vector<std::optional<Model>> Allowed(const TrialResult& T, bool Each) {
  std::vector<Step> S = Script();
  std::optional<Model> Acked, Working;
  std::size_t I = 0;
  for (; I < S.size() && I < static_cast<std::size_t>(T.Log.Ran) && T.Log.Status[I] == StOk; ++I) {
    if (S[I].K == Kind::Create) Working = Model{};
    Apply(*Working, S[I]);
    if (CommitPoint(S, I, Each)) Acked = Working;
  }
  std::vector<std::optional<Model>> Out = {Acked};
  if (I < S.size() && CommitPoint(S, I, Each)) {
    // The step that failed or was cut short: its commit may have reached the file.
    if (S[I].K == Kind::Create) Working = Model{};
    Apply(*Working, S[I]);
    Out.push_back(Working);
  }
  // Program end commits what the policy still holds, but not an open transaction.
  if (I == S.size() || (!Each && !InTransaction(S, I))) Out.push_back(Working);
  return Out;
}

std::string Describe(const std::optional<Model>& M) {
  if (!M) return "no file";
  std::string T = std::to_string(M->size()) + " records:";
  for (const auto& [Id, R] : *M) T += " " + std::to_string(Id) + "/" + R.substr(IdLen, TagLen);
  return T;
}

struct Tally {
  int Trials = 0, Fired = 0, Absorbed = 0, Stray = 0;
  std::vector<std::string> Violations, StrayCases;
};

// One trial and its checks.
void Check(const FaultPlan& Plan, bool Each, Tally& Out) {
  TempDir Dir;
  TrialResult T = RunTrial(Dir.Path().string(), Plan, [Each] { return Workload(Each); });
  ++Out.Trials;
  if (T.Counts.Fired == 0) return;  // this run made fewer calls of that kind
  ++Out.Fired;
  std::string Answers;
  for (int I = 0; I < T.Log.Ran; ++I)
    if (T.Log.Status[I] != StOk)
      Answers += ", step " + std::to_string(I) + " answered " + std::to_string(T.Log.Status[I]);
  std::string Where = FaultPlanText(Plan) + " (met in step " + std::to_string(T.Counts.FiredStep) +
                      Answers + ", " + T.Text() + ")";
  if (T.End == Ending::Signalled) {
    Out.Violations.push_back(Where + ": the program crashed");
    return;
  }
  int Fs = T.Counts.FiredStep;
  if (Fs >= 0 && Fs < T.Log.Ran && T.Log.Status[Fs] == StOk) ++Out.Absorbed;

  std::string Path = Dir / "COUNT.DAT";
  bool Exists = std::filesystem::exists(Path);
  std::optional<Model> Found;
  FileContent C;
  if (Exists) {
    C = ReadBack(Dir.Path().string(), Name, {IdLen, TagLen});
    if (C.VerifyStatus != StOk) {
      Out.Violations.push_back(Where + ": the file is refused with status " +
                               std::to_string(C.VerifyStatus) +
                               (SqliteReadsIt(Path) ? " although SQLite reads it as sound" : ""));
      return;
    }
    Found = Model{};
    for (const std::string& R : C.Physical) Found->push_back({static_cast<uint8_t>(R[0]), R});
  }
  std::vector<std::optional<Model>> Ok = Allowed(T, Each);
  if (std::find(Ok.begin(), Ok.end(), Found) == Ok.end()) {
    std::string What = Where + ": the file holds " + Describe(Found) + "; allowed:";
    for (const auto& M : Ok) What += " [" + Describe(M) + "]";
    Out.Violations.push_back(What);
    return;
  }
  if (Found) {
    // Every key shows the same records.
    std::vector<std::string> Sorted = C.Physical;
    std::sort(Sorted.begin(), Sorted.end());
    for (auto& Walk : C.ByKey) {
      std::sort(Walk.begin(), Walk.end());
      if (Walk != Sorted) Out.Violations.push_back(Where + ": a key does not show every record");
    }
  }
  // A process that ends in the middle of a Create leaves its temporary file (and that
  // file's companions) beside the target: nothing is left to remove them. A fault that
  // the program lives through leaves nothing.
  for (const std::string& N : DirNames(Dir.Path().string())) {
    // The log of a file whose program could not fold it into the file holds what was
    // committed, and reading it back leaves it there for the next writer.
    if (N == "COUNT.DAT" || N == "COUNT.DAT-wal" || N == "COUNT.DAT-shm") continue;
    if (T.End == Ending::FaultEnded && N.starts_with(".COUNT.DAT.new-")) {
      ++Out.Stray;
      Out.StrayCases.push_back(Where + ": leaves " + N);
    } else {
      Out.Violations.push_back(Where + ": leaves " + N);
    }
  }
}

struct SweepCase {
  FaultCall Kind;
  bool Each;
};

class WorkloadSweep : public testing::TestWithParam<SweepCase> {
 protected:
  void SetUp() override { RecMgrLoad(); }
};

TEST_P(WorkloadSweep, EveryFaultLeavesAPrefixOfTheAcknowledgedWork) {
  const SweepCase P = GetParam();
  TempDir Clean;
  TrialResult Base = RunTrial(Clean.Path().string(), FaultPlan{}, [&] { return Workload(P.Each); });
  ASSERT_EQ(Base.End, Ending::Exited);
  ASSERT_EQ(Base.Code, 0) << "the workload fails without faults";
  ASSERT_EQ(Base.Log.Ran, static_cast<int>(Script().size()));

  auto Start = std::chrono::steady_clock::now();
  Tally Out;
  for (const FaultPlan& Plan : SweepPlans(Base.Counts, P.Kind, SweepStride()))
    Check(Plan, P.Each, Out);
  double Seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - Start).count();

  std::printf(
      "%s calls in a clean run: %llu; trials %d, faults met %d, absorbed %d, "
      "temporaries of a Create cut short %d, %.1f s\n",
      FaultCallName(P.Kind),
      static_cast<unsigned long long>(Base.Counts.Calls[static_cast<int>(P.Kind)]), Out.Trials,
      Out.Fired, Out.Absorbed, Out.Stray, Seconds);
  RecordProperty("trials", Out.Trials);
  for (const std::string& V : Out.Violations) ADD_FAILURE() << V;
}

std::string CaseName(const testing::TestParamInfo<SweepCase>& I) {
  return std::string(FaultCallName(I.param.Kind)) + (I.param.Each ? "_each" : "_group");
}

INSTANTIATE_TEST_SUITE_P(
    Calls, WorkloadSweep,
    testing::Values(SweepCase{FaultCall::Read, true}, SweepCase{FaultCall::Write, true},
                    SweepCase{FaultCall::Sync, true}, SweepCase{FaultCall::Truncate, true},
                    SweepCase{FaultCall::Lock, true}, SweepCase{FaultCall::Read, false},
                    SweepCase{FaultCall::Write, false}, SweepCase{FaultCall::Sync, false},
                    SweepCase{FaultCall::Truncate, false}, SweepCase{FaultCall::Lock, false}),
    CaseName);

}  // namespace
