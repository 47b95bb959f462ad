#include "tests/support/Exec.h"

#include <unistd.h>

void ExecProgram(const std::string& Program, std::vector<std::string> Args) {
  std::vector<char*> Argv{const_cast<char*>(Program.c_str())};
  for (auto& A : Args) Argv.push_back(A.data());
  Argv.push_back(nullptr);
  execv(Program.c_str(), Argv.data());
  _exit(127);
}
