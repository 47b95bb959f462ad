// A fault-injecting SQLite VFS for tests. It wraps the default (unix) VFS and is
// registered as the default itself, so the record manager uses it unchanged.
//
// Disarmed it passes every call through and counts the read, write, sync, truncate and
// lock calls. Armed with a plan, the Nth call of one kind (or every call from the Nth
// on) meets a fault instead: an I/O error, a full disk, a short write, or the end of the
// process there and then, either as a kill (what was written stays, as the kernel keeps
// it) or as a power cut (every write since the file's last sync is undone first).
//
// The counters live in memory shared with forked children: a test forks, arms the plan
// in the child, runs its workload there, and reads after the child ended how many calls
// it made and whether and where the fault fired.
#pragma once

#include <cstdint>
#include <string>

enum class FaultCall { Read, Write, Sync, Truncate, Lock, Kinds };
enum class FaultEffect { None, IoError, DiskFull, ShortWrite, Kill, PowerCut };

struct FaultPlan {
  FaultCall Call = FaultCall::Read;
  int Nth = 0;             // 1 the first call of that kind; 0 never
  bool FromNthOn = false;  // every call from the Nth on, not the Nth alone
  FaultEffect Effect = FaultEffect::None;
  std::string PathPart;  // only files whose path ends so (empty: every file)
};

// The exit code of a process ended by a Kill or PowerCut fault.
constexpr int FaultEndExitCode = 86;

struct FaultCounters {
  uint64_t Calls[static_cast<int>(FaultCall::Kinds)] = {};
  int Fired = 0;       // faults answered so far
  int FiredStep = -1;  // the workload step that met the first one
  int Step = -1;       // the step running now (FaultSetStep)
};

// Registers the VFS as the default, once per process; later calls do nothing.
void FaultVfsInstall();
// Resets the counters and arms the plan (a plan with Effect None only counts).
void FaultArm(const FaultPlan& Plan);
void FaultDisarm();
// Marks which step of a workload runs now; a fault notes it when it fires.
void FaultSetStep(int Step);
const FaultCounters& FaultCounts();

// The same plan for calls below other storage than SQLite (tests/faults/IoFaults.cpp):
// whether a file of this path is watched, and what the next call of this kind meets,
// counted as the VFS counts its own. A Kill or PowerCut ends the process there (a
// power cut there undoes nothing: it acts as a kill).
bool FaultWatchesPath(const char* Path);
FaultEffect FaultMeetCall(FaultCall Call);

const char* FaultCallName(FaultCall Call);
const char* FaultEffectName(FaultEffect Effect);
std::string FaultPlanText(const FaultPlan& Plan);
