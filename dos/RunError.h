// The run-time error report: an error outside the record manager ends the program
// with the error's message, the place of the failure and exit code 255.
#pragma once

#include <source_location>
#include <stdexcept>
#include <string>
#include <string_view>

// Thrown by RunError; only the program's entry (RunProgram) turns it into the report,
// so tests can catch it without ending the test process.
struct RunTimeError : std::runtime_error {
  std::string Place;
  RunTimeError(const std::string& Message, std::string Where)
      : std::runtime_error(Message), Place(std::move(Where)) {}
};

constexpr int RunErrorExitCode = 255;

// Raises the run-time error with the system's own message ("Illegal function call",
// "File already exists", ...). Does not return.
[[noreturn]] void RunError(std::string_view Message,
                           std::source_location Where = std::source_location::current());

// The report line written to standard error for Err.
std::string RunErrorReport(const RunTimeError& Err);

// Runs a program's main body. A RunTimeError escaping from it is reported on standard
// error and gives exit code 255; otherwise the body's own exit code is returned.
// Returning (rather than calling _exit) lets the record manager commit at program end.
int RunProgram(int (*Body)(int, char**), int argc, char** argv);
