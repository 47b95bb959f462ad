// Running the built recfile as a user would, in a temporary directory.
#pragma once

#include <string>
#include <vector>

#include "tests/support/TempDir.h"

struct ToolRun {
  int Exit = -1;
  std::string Out;  // standard output
  std::string Err;  // standard error
};

// Runs recfile with Args (a shell word list, written by the test) in Dir, with
// standard input from the file Input in Dir (or /dev/null) and the environment
// settings Env ("NAME=value ...") added.
ToolRun RunRecfile(const TempDir& Dir, const std::string& Args, const std::string& Input = "",
                   const std::string& Env = "");
// The same with the recfile program at Program (a copy that another user may run).
ToolRun RunRecfileAt(const std::string& Program, const TempDir& Dir, const std::string& Args,
                     const std::string& Input = "", const std::string& Env = "");

// Unload-format bytes of the given records.
std::string UnloadOf(const std::vector<std::string>& Records);
