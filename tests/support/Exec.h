// Running the built programs from tests, as a user runs them.
#pragma once

#include <sys/types.h>

#include <functional>
#include <string>
#include <vector>

// In a forked child: runs Program with Args in place of the child.
// Does not return; exit code 127 when the program cannot be run.
[[noreturn]] void ExecProgram(const std::string& Program, std::vector<std::string> Args);

struct ProgramResult {
  int Code = -1;  // the exit code, or 128 + the signal that ended it
  std::string Out, Err;
};

// What a run may do besides the program itself. InChild runs in the child before the
// program starts (a directory, limits, settings); an answer other than 0 ends the child
// with that exit code instead. Started runs in the test once the child is running.
struct RunHooks {
  std::function<int()> InChild;
  std::function<void(pid_t)> Started;
};

// Runs Program with Args, Input on standard input; its outputs go to files of a
// directory of their own, so that the program's own directory holds only what it leaves.
ProgramResult RunProgram(const std::string& Program, std::vector<std::string> Args,
                         const std::string& Input = "", const RunHooks& Hooks = {});

// Runs Program and kills it (SIGKILL) DelayUs microseconds after it started; what it
// printed is dropped. InChild as above.
void RunKilledAfter(const std::string& Program, int DelayUs,
                    const std::function<int()>& InChild = {});

// Starts Program with its standard output into a pipe that nobody reads (ReadEnd): it
// stops at a write once the pipe is full, histconv in the middle of its copy. InChild as
// above (it may point standard error somewhere). The child's pid, or -1.
pid_t StartBlocked(const std::string& Program, int& ReadEnd,
                   const std::function<int()>& InChild = {});
// The bytes waiting in that pipe once it is full (or after ten seconds).
int QueuedOnceFull(int ReadEnd);
// Lets a blocked run go on to its end, reading what it writes into Out; its wait status.
int FinishBlocked(pid_t Pid, int ReadEnd, std::string& Out);
// Ends a blocked run with SIGKILL.
void KillBlocked(pid_t Pid, int ReadEnd);
