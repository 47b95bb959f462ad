// A second process that holds something (a file open, a lock, a transaction) until the
// test lets it go: Hold runs in a forked child, which then waits; the child ends with
// _exit when the test releases it, so whatever it held goes with it, uncommitted.
#pragma once

#include <sys/types.h>

#include <functional>

class ChildHold {
 public:
  // Hold runs in the child; true when it holds what it should.
  explicit ChildHold(const std::function<bool()>& Hold);
  ~ChildHold() { Release(); }
  ChildHold(const ChildHold&) = delete;
  ChildHold& operator=(const ChildHold&) = delete;
  void Release();  // lets the child end and waits for it
  bool Holding = false;

 private:
  pid_t Pid = -1;
  int GoFd = -1;
};
