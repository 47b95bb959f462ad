// Raising the run-time error, and running a program's body under its report.
#pragma once

#include <source_location>
#include <string>
#include <string_view>

#include "dos/RunTimeError.h"

namespace dos {

// Raises the run-time error with the system's own message ("Illegal function call",
// "File already exists", ...) and, in Detail, what a user needs besides: the files
// involved and the real cause. The place is the name of the calling procedure.
// Does not return.
[[noreturn]] void RunError(std::string_view Message, std::string_view Detail = {},
                           std::source_location Where = std::source_location::current());

// The bare name of a procedure from a compiler's signature of it:
// "int {anonymous}::Body(int, char**)" gives "Body".
std::string ProcedureName(std::string_view Signature);

// Runs a program's main body. A RunTimeError escaping from it is reported on standard
// error and gives exit code 255; otherwise the body's own exit code is returned.
// Returning (rather than calling _exit) lets the record manager commit at program end.
int RunProgram(int (*Body)(int, char**), int argc, char** argv);

}  // namespace dos
