#include <gtest/gtest.h>

#include <stdexcept>

#include "dos/RunError.h"

namespace {

using namespace dos;

int Fails(int, char**) { RunError("File already exists"); }
int Succeeds(int argc, char**) { return argc; }

TEST(RunError, ProgramEntryTurnsTheErrorIntoTheReportAndExitCode255) {
  testing::internal::CaptureStderr();
  int Code = RunProgram(Fails, 0, nullptr);
  std::string Err = testing::internal::GetCapturedStderr();
  EXPECT_EQ(Code, 255);
  EXPECT_NE(Err.find("File already exists"), std::string::npos);
  // The place is the procedure's name, no signature and no source line.
  EXPECT_NE(Err.find("File already exists in Fails"), std::string::npos) << Err;
  EXPECT_EQ(Err.find("RunErrorTest.cpp"), std::string::npos) << Err;
  EXPECT_EQ(Err.find("("), std::string::npos) << Err;
  EXPECT_EQ(Err.back(), '\n');
  EXPECT_EQ(Err.find('\n'), Err.size() - 1);  // one line
}

TEST(RunError, NormalEndKeepsTheBodysExitCode) { EXPECT_EQ(RunProgram(Succeeds, 3, nullptr), 3); }

TEST(RunError, TheReportNamesTheFilesAndTheRealCauseAfterTheMessage) {
  try {
    RunError("File already exists", "renaming A.DAT to B.DAT: the directory may not be changed");
    FAIL() << "no run-time error";
  } catch (const RunTimeError& Err) {
    EXPECT_STREQ(Err.what(), "File already exists");  // the message text stays as it is
    EXPECT_EQ(Err.Place, "TestBody");
    EXPECT_EQ(RunErrorReport(Err),
              "Run-time error: File already exists in TestBody: renaming A.DAT to B.DAT: the "
              "directory may not be changed");
  }
}

TEST(RunError, PlaceIsTheBareProcedureName) {
  struct Case {
    const char *Signature, *Name;
  } Cases[] = {
      {"int ConvertHistory()", "ConvertHistory"},
      {"int {anonymous}::Body(int, char**)", "Body"},
      {"void RecMgrCall(int16_t, int16_t&, std::string&, uint8_t*, std::size_t)", "RecMgrCall"},
      {"char {anonymous}::OneByte(int16_t)", "OneByte"},
      {"{anonymous}::Test::TestBody()::<lambda(int, char**)>", "TestBody"},
      {"std::vector<std::basic_string<char> > dos::DosMatches(const std::string&)", "DosMatches"},
      {"main", "main"},
  };
  for (const Case& C : Cases) EXPECT_EQ(ProcedureName(C.Signature), C.Name) << C.Signature;
}

// A run-time error that no one catches still ends the program with the one-line report
// and exit code 255, never with the runtime's own words about a terminate.
void ThrowRunTimeError() {
  throw RunTimeError("Illegal function call", "Somewhere", "a key buffer of 300 bytes");
}
void ThrowLogicError() { throw std::logic_error("not ours"); }

// Calls Throw where no handler can catch what it throws.
void Uncaught(void (*Throw)()) noexcept {
  void (*volatile Call)() = Throw;
  Call();
}

TEST(RunErrorDeathTest, AnUncaughtRunTimeErrorGivesTheReportAndExitCode255) {
  EXPECT_EXIT(Uncaught(ThrowRunTimeError), testing::ExitedWithCode(255),
              "^Run-time error: Illegal function call in Somewhere: a key buffer of 300 "
              "bytes\n$");
}

TEST(RunErrorDeathTest, OtherUncaughtExceptionsStillAbort) {
  EXPECT_DEATH(Uncaught(ThrowLogicError), "not ours");
}

}  // namespace
