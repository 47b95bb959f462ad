// The console: lines go out byte for byte; the screen is cleared only on a terminal.
#include <gtest/gtest.h>

#include <pty.h>
#include <unistd.h>

#include <cstdio>

#include "dos/Console.h"

namespace {

using namespace dos;

TEST(Console, RedirectedOutputHoldsExactlyTheBytesAndLineEnds) {
  // The explicit length of 10 keeps the zero byte and all that follows it; built from the bare
  // literal, the string would end after "AB".
  const std::string Record("AB\0\xff\x80 \x1b[2J", 10);
  testing::internal::CaptureStdout();
  ClearScreen();
  PrintLine(Record);
  PrintLine("");
  PrintLine("x");
  std::fflush(stdout);
  std::string Out = testing::internal::GetCapturedStdout();
  // Nothing stands before Record, so ClearScreen wrote nothing to the redirected output.
  EXPECT_EQ(Out, Record + "\n\nx\n");
}

TEST(Console, ClearsTheScreenOfATerminal) {
  int Master = -1, Slave = -1;
  ASSERT_EQ(openpty(&Master, &Slave, nullptr, nullptr, nullptr), 0);
  std::fflush(stdout);
  int Saved = dup(STDOUT_FILENO);
  dup2(Slave, STDOUT_FILENO);
  ClearScreen();
  // The flush must come before stdout is put back, or the buffered sequence would miss the
  // terminal.
  std::fflush(stdout);
  dup2(Saved, STDOUT_FILENO);
  close(Saved);
  close(Slave);
  char Buf[64];
  ssize_t N = read(Master, Buf, sizeof Buf);
  close(Master);
  ASSERT_GT(N, 0);
  EXPECT_EQ(std::string(Buf, static_cast<size_t>(N)), "\033[H\033[2J");
}

}  // namespace
