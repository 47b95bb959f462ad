/*
 * Carries a run-time error from the place that raises it to one line on standard error and the
 * exit code RunErrorExitCode. RunError throws it with a procedure name cut from the caller's
 * signature. RunProgram catches it around the program's body; once ReportUncaughtRunErrors has
 * installed OnTerminate, that prints the same report for an error nothing caught.
 */
#include "dos/RunError.h"

#include <cstdio>
#include <cstdlib>
#include <exception>

namespace dos {

namespace {

std::terminate_handler Previous = nullptr;

void Print(const RunTimeError& Err) {
  std::fflush(stdout);
  std::fprintf(stderr, "%s\n", RunErrorReport(Err).c_str());
  std::fflush(stderr);
}

[[noreturn]] void OnTerminate() {
  if (std::exception_ptr E = std::current_exception()) {
    try {
      std::rethrow_exception(E);
    } catch (const RunTimeError& Err) {
      Print(Err);
      std::exit(RunErrorExitCode);  // the record manager still commits at exit
    } catch (...) {
    }
  }
  // Other exceptions go to the handler that was installed before; abort follows because a
  // terminate handler must not return.
  if (Previous) Previous();
  std::abort();
}

}  // namespace

std::string ProcedureName(std::string_view Sig) {
  // Cut at the parameter list that is not inside angle brackets ("<lambda(int)>"),
  // then keep what follows the return type and the last scope.
  int Depth = 0;
  std::size_t End = Sig.size();
  for (std::size_t I = 0; I < Sig.size(); ++I) {
    char C = Sig[I];
    if (C == '<') ++Depth;
    if (C == '>' && Depth > 0) --Depth;
    if (C == '(' && Depth == 0 && I > 0) {
      End = I;
      break;
    }
  }
  std::string_view Name = Sig.substr(0, End);
  Depth = 0;
  std::size_t Start = 0;
  for (std::size_t I = 0; I < Name.size(); ++I) {
    char C = Name[I];
    // Braces nest too: "int {anonymous}::Body(int, char**)" is cut to "int {anonymous}::Body", and
    // the last "::" outside them leaves "Body".
    if (C == '<' || C == '{') ++Depth;
    if ((C == '>' || C == '}') && Depth > 0) --Depth;
    if (Depth == 0 && (C == ' ' || (C == ':' && I + 1 < Name.size() && Name[I + 1] == ':')))
      Start = C == ' ' ? I + 1 : I + 2;
  }
  std::string Out(Name.substr(Start));
  return Out.empty() ? std::string(Sig) : Out;
}

void RunError(std::string_view Message, std::string_view Detail, std::source_location Where) {
  throw RunTimeError(std::string(Message), ProcedureName(Where.function_name()),
                     std::string(Detail));
}

std::string RunErrorReport(const RunTimeError& Err) {
  std::string Line = std::string("Run-time error: ") + Err.what() + " in " + Err.Place;
  if (!Err.Detail.empty()) Line += ": " + Err.Detail;
  return Line;
}

bool ReportUncaughtRunErrors() {
  // The static makes this run once; a second installation would store OnTerminate as its own
  // Previous and make it call itself endlessly.
  static const bool Done = [] {
    Previous = std::set_terminate(OnTerminate);
    return true;
  }();
  return Done;
}

int RunProgram(int (*Body)(int, char**), int argc, char** argv) {
  try {
    return Body(argc, argv);
  } catch (const RunTimeError& Err) {
    Print(Err);
    return RunErrorExitCode;
  }
}

}  // namespace dos
