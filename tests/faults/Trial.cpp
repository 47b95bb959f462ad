/*
 * Runs a workload in a forked child under a fault plan and reports how it ended. The child's
 * ordinary memory is a private copy, so the step log lives in an anonymous shared mapping that
 * RunTrial clears before the fork and copies out after waitpid. SweepPlans turns the call counts
 * of a clean run into the plans for later trials, one for each sampled call number and effect.
 */
#include "tests/faults/Trial.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <new>

namespace {

StepLog* Log = nullptr;

StepLog& SharedLog() {
  // Mapped on first use. RunTrial makes that first use before fork, since a mapping made in the
  // child would not be visible to the parent.
  if (!Log) {
    void* P =
        mmap(nullptr, sizeof(StepLog), PROT_READ | PROT_WRITE, MAP_SHARED | MAP_ANONYMOUS, -1, 0);
    if (P == MAP_FAILED) std::abort();
    Log = new (P) StepLog;
  }
  return *Log;
}

// The effects that mean something for a call kind.
std::vector<std::pair<FaultEffect, bool>> EffectsFor(FaultCall Kind) {
  using E = FaultEffect;
  // The bool becomes the plan's FromOn. Read lists IoError with both settings, so it yields three
  // plans for each call number.
  switch (Kind) {
    case FaultCall::Write:
      return {{E::IoError, false},
              {E::DiskFull, true},
              {E::ShortWrite, false},
              {E::Kill, false},
              {E::PowerCut, false}};
    case FaultCall::Sync:
      return {{E::IoError, false}, {E::Kill, false}, {E::PowerCut, false}};
    case FaultCall::Truncate:
      return {{E::IoError, false}, {E::DiskFull, false}, {E::Kill, false}, {E::PowerCut, false}};
    case FaultCall::Read:
      return {{E::IoError, false}, {E::IoError, true}, {E::PowerCut, false}};
    default:
      return {{E::IoError, false}, {E::IoError, true}};
  }
}

}  // namespace

std::string TrialResult::Text() const {
  switch (End) {
    case Ending::Exited:
      return "exit " + std::to_string(Code);
    case Ending::FaultEnded:
      return "ended by the fault";
    default:
      return "killed by signal " + std::to_string(Code);
  }
}

void BeginStep(int Step) { FaultSetStep(Step); }

void LogStep(int Step, int16_t Status) {
  StepLog& L = SharedLog();
  if (Step >= 0 && Step < MaxSteps) L.Status[Step] = Status;
  // One past the highest step logged: after steps 0, 1 and 2 it is 3.
  L.Ran = std::max(L.Ran, Step + 1);
}

TrialResult RunTrial(const std::string& Dir, const FaultPlan& Plan,
                     const std::function<int()>& Workload, const std::string& ErrPath) {
  FaultVfsInstall();
  StepLog& L = SharedLog();
  // The mapping is reused by the next trial, so the previous statuses must go.
  L = StepLog{};
  // fork copies unflushed text, and the child's exit would flush its copy as well.
  std::fflush(stdout);
  std::fflush(stderr);
  pid_t Pid = fork();
  if (Pid == 0) {
    if (chdir(Dir.c_str()) != 0) _exit(120);
    int Null = open("/dev/null", O_WRONLY);
    dup2(Null, 1);
    int Err = ErrPath.empty() ? Null : open(ErrPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    dup2(Err, 2);
    FaultArm(Plan);
    int Code = Workload();
    // Program end runs under the fault as well: its commits are calls too.
    FaultSetStep(MaxSteps - 1);
    // Stored before exit, so the workload's answer is known even if a fault ends the process in
    // its exit handlers.
    L.ExitCode = Code;
    std::exit(Code);
  }
  int Status = 0;
  waitpid(Pid, &Status, 0);
  TrialResult R;
  if (WIFSIGNALED(Status)) {
    R.End = Ending::Signalled;
    R.Code = WTERMSIG(Status);
  } else if (WEXITSTATUS(Status) == FaultEndExitCode) {
    R.End = Ending::FaultEnded;
  } else {
    R.Code = WEXITSTATUS(Status);
  }
  R.Log = L;
  R.Counts = FaultCounts();
  FaultDisarm();
  return R;
}

std::vector<FaultPlan> SweepPlans(const FaultCounters& Clean, FaultCall Kind, int Stride,
                                  const std::string& PathPart) {
  std::vector<FaultPlan> Plans;
  int Count = static_cast<int>(Clean.Calls[static_cast<int>(Kind)]);
  for (int N = 1; N <= Count; ++N) {
    // With 12 calls and a stride of 5, N takes 1, 5, 10 and 12. A count of 0 gives no plans.
    if (N != 1 && N != Count && N % Stride != 0) continue;
    for (auto [Effect, FromOn] : EffectsFor(Kind))
      Plans.push_back(FaultPlan{Kind, N, FromOn, Effect, PathPart});
  }
  return Plans;
}

int SweepStride() {
#ifdef QAV_SANITIZE_SWEEP_STRIDE
  // Under the sanitizers every trial costs some eight times as much: a sample.
  constexpr int Default = QAV_SANITIZE_SWEEP_STRIDE;
#else
  constexpr int Default = 1;
#endif
  const char* V = std::getenv("QAV_SWEEP_STRIDE");
  int K = V ? std::atoi(V) : Default;
  // atoi gives 0 for text without a number; falling back to 1 keeps the modulo in SweepPlans from
  // dividing by zero.
  return K > 0 ? K : 1;
}

std::vector<std::string> DirNames(const std::string& Dir) {
  std::vector<std::string> Names;
  for (const auto& E : std::filesystem::directory_iterator(Dir))
    Names.push_back(E.path().filename().string());
  // directory_iterator promises no order.
  std::sort(Names.begin(), Names.end());
  return Names;
}
