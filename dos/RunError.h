// The run-time error: an error outside the record manager (a refused rename, a value
// too large for a one-byte field, a key buffer over 255 bytes) ends a DOS program with
// a one-line report and exit code 255.
//
// Here it is an exception that a program may catch. One that nobody catches still ends
// the program with the same one-line report on standard error and exit code 255.
#pragma once

#include <source_location>
#include <stdexcept>
#include <string>
#include <string_view>

namespace dos {

inline constexpr int RunErrorExitCode = 255;

struct RunTimeError : std::runtime_error {
  std::string Place;   // the procedure in which the error happened ("ConvertHistory")
  std::string Detail;  // the files involved and the real cause; may be empty
  RunTimeError(const std::string& Message, std::string Where, std::string Why = "")
      : std::runtime_error(Message), Place(std::move(Where)), Detail(std::move(Why)) {}
};

// Raises the run-time error with the system's own message ("Illegal function call",
// "File already exists", ...) and, in Detail, what a user needs besides: the files
// involved and the real cause. The place is the name of the calling procedure.
// Does not return.
[[noreturn]] void RunError(std::string_view Message, std::string_view Detail = {},
                           std::source_location Where = std::source_location::current());

// The report line: "Run-time error: MESSAGE in PLACE", then ": DETAIL" when there is one.
std::string RunErrorReport(const RunTimeError& Err);

// Runs a program's main body. A RunTimeError escaping from it is reported on standard
// error and gives exit code 255; otherwise the body's own exit code is returned.
// Returning (rather than calling _exit) lets the record manager commit at program end.
int RunProgram(int (*Body)(int, char**), int argc, char** argv);

// Makes an uncaught RunTimeError end the program with its report and exit code 255;
// any other uncaught exception goes on to the handler that was in place. Done once
// before main by every program that includes this header; calling it again does nothing.
bool ReportUncaughtRunErrors();
inline const bool UncaughtRunErrorsReported = ReportUncaughtRunErrors();

// The bare name of a procedure from a compiler's signature of it:
// "int {anonymous}::Body(int, char**)" gives "Body".
std::string ProcedureName(std::string_view Signature);

}  // namespace dos
