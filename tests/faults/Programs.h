// Runs one of our programs as a user would: in a directory, outputs into files outside
// it, optionally under a file-size limit set as `ulimit -f` sets it (the signal it
// raises left at its default).
#pragma once

#include <sys/resource.h>

#include <string>
#include <vector>

struct ProgramRun {
  int Code = -1;   // exit code; -1 when a signal ended it
  int Signal = 0;  // the signal that ended it, if one did
  std::string Out, Err;
};

ProgramRun RunProgramIn(const std::string& Dir, const std::string& Program,
                        std::vector<std::string> Args, rlim_t FileSize = RLIM_INFINITY,
                        const std::vector<std::pair<std::string, std::string>>& Env = {});
