/*
 * Forks a child that reports a successful Hold through one pipe, then waits until the parent
 * closes the other.
 */
#include "tests/support/ChildHold.h"

#include <sys/wait.h>
#include <unistd.h>

ChildHold::ChildHold(const std::function<bool()>& Hold) {
  int Ready[2], Go[2];
  if (pipe(Ready) != 0 || pipe(Go) != 0) return;
  Pid = fork();
  if (Pid == 0) {
    close(Ready[0]);
    close(Go[1]);
    if (!Hold()) _exit(1);
    if (write(Ready[1], "1", 1) != 1) _exit(1);
    char Byte = 0;
    while (read(Go[0], &Byte, 1) > 0) {
    }
    _exit(0);
  }
  // With this copy closed, a child that exits early ends the read below, leaving Holding false.
  close(Ready[1]);
  close(Go[0]);
  GoFd = Go[1];
  char Byte = 0;
  Holding = read(Ready[0], &Byte, 1) == 1;
  close(Ready[0]);
}

void ChildHold::Release() {
  if (GoFd >= 0) close(GoFd);
  GoFd = -1;
  if (Pid > 0) waitpid(Pid, nullptr, 0);
  Pid = -1;
}
