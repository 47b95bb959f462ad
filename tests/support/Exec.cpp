/*
 * Forks a child to run a program and ties its output to files in a temporary directory or to a
 * pipe that is left unread. RunProgram waits for the child and collects its result, and
 * RunKilledAfter is the same run with a hook that kills the child before that wait. StartBlocked
 * returns while the child still runs, so its pid and read end must go on to FinishBlocked or
 * KillBlocked, which reap the child and close the pipe.
 */
#include "tests/support/Exec.h"

#include <fcntl.h>
#include <sys/ioctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <csignal>
#include <thread>

#include "tests/support/TempDir.h"

void ExecProgram(const std::string& Program, std::vector<std::string> Args) {
  std::vector<char*> Argv{const_cast<char*>(Program.c_str())};
  for (auto& A : Args) Argv.push_back(A.data());
  Argv.push_back(nullptr);
  execv(Program.c_str(), Argv.data());
  _exit(127);
}

ProgramResult RunProgram(const std::string& Program, std::vector<std::string> Args,
                         const std::string& Input, const RunHooks& Hooks) {
  TempDir Io;
  WriteFileBytes(Io / "in", Input);
  // Everything the child needs is made before the fork: a child of a process with
  // threads (the record manager's) must not allocate before it runs the program.
  std::string InPath = Io / "in", OutPath = Io / "out", ErrPath = Io / "err";
  std::vector<char*> Argv{const_cast<char*>(Program.c_str())};
  for (auto& A : Args) Argv.push_back(A.data());
  Argv.push_back(nullptr);
  pid_t Pid = fork();
  if (Pid == 0) {
    int In = open(InPath.c_str(), O_RDONLY);
    int Out = open(OutPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    int Err = open(ErrPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    if (In < 0 || Out < 0 || Err < 0) _exit(126);
    // The three files are already open here, so a hook that changes directory, limits or user
    // cannot keep them from opening.
    if (Hooks.InChild)
      if (int Code = Hooks.InChild(); Code != 0) _exit(Code);
    dup2(In, 0), dup2(Out, 1), dup2(Err, 2);
    execv(Program.c_str(), Argv.data());
    _exit(127);
  }
  if (Hooks.Started) Hooks.Started(Pid);
  int Status = 0;
  waitpid(Pid, &Status, 0);
  ProgramResult R;
  R.Code = WIFEXITED(Status) ? WEXITSTATUS(Status) : 128 + WTERMSIG(Status);
  R.Out = ReadFileBytes(Io / "out");
  R.Err = ReadFileBytes(Io / "err");
  return R;
}

void RunKilledAfter(const std::string& Program, int DelayUs, const std::function<int()>& InChild) {
  RunHooks Hooks;
  Hooks.InChild = InChild;
  Hooks.Started = [DelayUs](pid_t Pid) {
    // Runs between fork and waitpid: a child that has already ended is still unreaped, so the pid
    // cannot belong to another process.
    usleep(static_cast<useconds_t>(DelayUs));
    kill(Pid, SIGKILL);
  };
  (void)RunProgram(Program, {}, "", Hooks);
}

pid_t StartBlocked(const std::string& Program, int& ReadEnd, const std::function<int()>& InChild) {
  int P[2];
  if (pipe(P) != 0) return -1;
  pid_t Pid = fork();
  if (Pid == 0) {
    if (InChild)
      if (int Code = InChild(); Code != 0) _exit(Code);
    dup2(P[1], 1);
    close(P[0]);
    ExecProgram(Program, {});
  }
  // While the parent held a write end, the read loop in FinishBlocked would never see end of file.
  close(P[1]);
  ReadEnd = P[0];
  return Pid;
}

int QueuedOnceFull(int ReadEnd) {
  int Queued = 0;
  for (int Wait = 0; Wait < 2000 && Queued < 60000; ++Wait) {
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
    ioctl(ReadEnd, FIONREAD, &Queued);
  }
  return Queued;
}

// Reading comes before waitpid, since a child blocked on the full pipe could not end otherwise.
int FinishBlocked(pid_t Pid, int ReadEnd, std::string& Out) {
  char Buf[65536];
  ssize_t N;
  while ((N = read(ReadEnd, Buf, sizeof Buf)) > 0) Out.append(Buf, static_cast<std::size_t>(N));
  close(ReadEnd);
  int Status = 0;
  waitpid(Pid, &Status, 0);
  return Status;
}

void KillBlocked(pid_t Pid, int ReadEnd) {
  kill(Pid, SIGKILL);
  waitpid(Pid, nullptr, 0);
  close(ReadEnd);
}
