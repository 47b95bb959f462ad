#include <gtest/gtest.h>

#include "dos/RunError.h"

namespace {

int Fails(int, char**) { RunError("File already exists"); }
int Succeeds(int argc, char**) { return argc; }

TEST(RunError, ProgramEntryTurnsTheErrorIntoTheReportAndExitCode255) {
  testing::internal::CaptureStderr();
  int Code = RunProgram(Fails, 0, nullptr);
  std::string Err = testing::internal::GetCapturedStderr();
  EXPECT_EQ(Code, 255);
  EXPECT_NE(Err.find("File already exists"), std::string::npos);
  EXPECT_NE(Err.find("Fails"), std::string::npos);  // the place of the failure
  EXPECT_NE(Err.find("RunErrorTest.cpp:"), std::string::npos);
  EXPECT_EQ(Err.back(), '\n');
  EXPECT_EQ(Err.find('\n'), Err.size() - 1);  // one line
}

TEST(RunError, NormalEndKeepsTheBodysExitCode) {
  EXPECT_EQ(RunProgram(Succeeds, 3, nullptr), 3);
}

}  // namespace
