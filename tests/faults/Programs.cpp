/*
 * Forks a child that redirects its standard streams, enters the directory and executes the
 * program, while the parent waits and then collects the exit status and both outputs.
 */
#include "tests/faults/Programs.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>

#include "tests/support/Exec.h"
#include "tests/support/TempDir.h"

ProgramRun RunProgramIn(const std::string& Dir, const std::string& Program,
                        std::vector<std::string> Args, rlim_t FileSize,
                        const std::vector<std::pair<std::string, std::string>>& Env) {
  TempDir Io;
  pid_t Pid = fork();
  if (Pid == 0) {
    int In = open("/dev/null", O_RDONLY);
    int Out = open((Io / "out").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    int Err = open((Io / "err").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    // A failed setup ends with 126; _exit runs no destructors, so the child leaves the parent's Io
    // directory alone.
    if (In < 0 || Out < 0 || Err < 0 || chdir(Dir.c_str()) != 0) _exit(126);
    dup2(In, 0), dup2(Out, 1), dup2(Err, 2);
    for (const auto& [Name, Value] : Env) setenv(Name.c_str(), Value.c_str(), 1);
    // An ignored signal stays ignored across exec, so the default is restored here for the limit
    // to take effect as a signal.
    signal(SIGXFSZ, SIG_DFL);
    if (FileSize != RLIM_INFINITY) {
      rlimit R{FileSize, FileSize};
      setrlimit(RLIMIT_FSIZE, &R);
    }
    ExecProgram(Program, std::move(Args));
  }
  int Status = 0;
  waitpid(Pid, &Status, 0);
  ProgramRun R;
  if (WIFSIGNALED(Status))
    R.Signal = WTERMSIG(Status);
  else
    R.Code = WEXITSTATUS(Status);
  R.Out = ReadFileBytes(Io / "out");
  R.Err = ReadFileBytes(Io / "err");
  return R;
}
