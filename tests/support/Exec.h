// In a forked child: runs Program with Args in place of the child.
#pragma once

#include <string>
#include <vector>

// Does not return; exit code 127 when the program cannot be run.
[[noreturn]] void ExecProgram(const std::string& Program, std::vector<std::string> Args);
