// One fault trial: a forked child arms a fault plan and runs a workload; the parent
// learns how the child ended and what each step of the workload answered.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "tests/support/FaultVfs.h"

constexpr int MaxSteps = 256;

// What the child hands back, in memory shared with the parent.
struct StepLog {
  int Ran = 0;  // steps that returned
  int16_t Status[MaxSteps] = {};
  int ExitCode = 0;  // what the workload asked to exit with
};

enum class Ending { Exited, FaultEnded, Signalled };

struct TrialResult {
  Ending End = Ending::Exited;
  int Code = 0;  // exit code, or the signal
  StepLog Log;
  FaultCounters Counts;
  std::string Text() const;
};

// Forks; the child chdirs to Dir, arms Plan and runs Workload, which records each
// step's status with LogStep and returns the exit code; the child then exits through
// exit(), so that what runs at program end runs under the fault too.
// ErrPath: where the child's standard error goes (empty: nowhere).
TrialResult RunTrial(const std::string& Dir, const FaultPlan& Plan,
                     const std::function<int()>& Workload, const std::string& ErrPath = "");
// In the child: step Step is about to run / answered Status.
void BeginStep(int Step);
void LogStep(int Step, int16_t Status);

// The plans of a sweep: for each call kind, every N up to what the clean run made, with
// each effect that fits that kind. Every Stride-th N only (1: all), always the first
// and last.
std::vector<FaultPlan> SweepPlans(const FaultCounters& Clean, FaultCall Kind, int Stride,
                                  const std::string& PathPart = "");
// Every N (under the sanitizers every fifth); QAV_SWEEP_STRIDE=K takes every K-th.
int SweepStride();

// The names in Dir, sorted.
std::vector<std::string> DirNames(const std::string& Dir);
