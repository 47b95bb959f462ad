#include "dos/RunError.h"

#include <cstdio>

void RunError(std::string_view Message, std::source_location Where) {
  std::string Place = Where.function_name();
  std::string File = Where.file_name();
  // Keep the path from the project's top folder on: "recmgr/RecMgrCall.cpp".
  for (const char* Top : {"/convert/", "/protr/", "/recmgr/", "/dos/", "/tools/", "/tests/"}) {
    auto At = File.rfind(Top);
    if (At != std::string::npos) {
      File = File.substr(At + 1);
      break;
    }
  }
  Place += " (" + File + ":" + std::to_string(Where.line()) + ")";
  throw RunTimeError(std::string(Message), Place);
}

std::string RunErrorReport(const RunTimeError& Err) {
  return std::string("Run-time error: ") + Err.what() + " in " + Err.Place;
}

int RunProgram(int (*Body)(int, char**), int argc, char** argv) {
  try {
    return Body(argc, argv);
  } catch (const RunTimeError& Err) {
    std::fflush(stdout);
    std::fprintf(stderr, "%s\n", RunErrorReport(Err).c_str());
    std::fflush(stderr);
    return RunErrorExitCode;
  }
}
