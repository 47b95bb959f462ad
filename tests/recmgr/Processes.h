// Helpers for tests with several processes: forking a child that reports through its
// exit code, waiting for it, and one-byte signals over a pipe.
#pragma once

#include <sys/wait.h>
#include <unistd.h>

#include <functional>

// Runs Child in a forked process, which ends with _exit(0) when Child returns.
inline pid_t Fork(const std::function<void()>& Child) {
  pid_t Pid = fork();
  if (Pid == 0) {
    Child();
    _exit(0);
  }
  return Pid;
}

// Runs Work in a forked process; its exit code is what Work returns (-1 when it did
// not exit).
inline int InChild(const std::function<int()>& Work) {
  pid_t Pid = fork();
  if (Pid == 0) _exit(Work());
  int Status = 0;
  waitpid(Pid, &Status, 0);
  return WIFEXITED(Status) ? WEXITSTATUS(Status) : -1;
}

// The wait status of Pid.
inline int Wait(pid_t Pid) {
  int Status = 0;
  waitpid(Pid, &Status, 0);
  return Status;
}

// The exit code of Pid, or -1 when it did not exit (killed).
inline int ExitCode(pid_t Pid) {
  int Status = Wait(Pid);
  return WIFEXITED(Status) ? WEXITSTATUS(Status) : -1;
}

// A pipe that carries one byte per signal, one way.
struct Signal {
  int Fd[2] = {-1, -1};
  Signal() { (void)!pipe(Fd); }
  ~Signal() {
    for (int F : Fd)
      if (F >= 0) close(F);
  }
  Signal(const Signal&) = delete;
  Signal& operator=(const Signal&) = delete;
  void Send(char B = 'y') { (void)!write(Fd[1], &B, 1); }
  // The byte sent, or 0 when the other end closed.
  char Receive() {
    char B = 0;
    return read(Fd[0], &B, 1) == 1 ? B : 0;
  }
};
