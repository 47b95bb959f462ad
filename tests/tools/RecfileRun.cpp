/*
 * Builds one shell command that runs recfile inside the test's directory, waits for it, and reads
 * back its exit code and both output files, which the next run there overwrites.
 */
#include "tests/tools/RecfileRun.h"

#include <sys/wait.h>

#include <cstdlib>
#include <vector>

ToolRun RunRecfileAt(const std::string& Program, const TempDir& Dir, const std::string& Args,
                     const std::string& Input, const std::string& Env) {
  std::string Quoted = "'" + Dir.Path().string() + "'";
  std::string In = Input.empty() ? "/dev/null" : Input;
  std::string Command = "cd " + Quoted + " && " + Env + " '" + Program + "' " + Args + " <" + In +
                        " >.recfile-out 2>.recfile-err";
  int Status = std::system(Command.c_str());
  ToolRun Run;
  // Stays -1, which no real exit code equals, when the shell did not end normally.
  Run.Exit = WIFEXITED(Status) ? WEXITSTATUS(Status) : -1;
  Run.Out = ReadFileBytes(Dir / ".recfile-out");
  Run.Err = ReadFileBytes(Dir / ".recfile-err");
  return Run;
}

#ifdef RECFILE_PATH
ToolRun RunRecfile(const TempDir& Dir, const std::string& Args, const std::string& Input,
                   const std::string& Env) {
  return RunRecfileAt(RECFILE_PATH, Dir, Args, Input, Env);
}
#endif

std::string UnloadOf(const std::vector<std::string>& Records) {
  std::string Out;
  // The length counts the record's bytes alone: "ab" becomes 2,ab and CR LF.
  for (const std::string& R : Records) Out += std::to_string(R.size()) + "," + R + "\r\n";
  return Out + "\x1A";
}
