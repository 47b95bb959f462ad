/*
 * Lets a test run code without root's rights, by dropping to another user in a forked child so
 * that the test itself keeps its own. ProgramForNobody uses such a child to try whether that user
 * may run a program, and hands out a copy in an open directory when not.
 */
#include "tests/support/Nobody.h"

#include <grp.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <map>
#include <stdexcept>

#include "tests/support/TempDir.h"

namespace fs = std::filesystem;

bool DropToNobody() {
  if (geteuid() != 0) return true;
  // The user id goes last: once it is given up, the process may no longer change its groups.
  return setgroups(0, nullptr) == 0 && setgid(NobodyId) == 0 && setuid(NobodyId) == 0 &&
         geteuid() == NobodyId;
}

int AsNobody(const std::function<int()>& Case) {
  pid_t Pid = fork();
  // Exit code 125 means that the drop failed and Case never ran.
  if (Pid == 0) _exit(DropToNobody() ? Case() : 125);
  int Status = 0;
  waitpid(Pid, &Status, 0);
  return WIFEXITED(Status) ? WEXITSTATUS(Status) : -1;
}

void OpenToNobody(const fs::path& Dir) {
  constexpr auto Open = fs::perms::group_read | fs::perms::group_exec | fs::perms::others_read |
                        fs::perms::others_exec;
  fs::permissions(Dir, Open, fs::perm_options::add);
}

namespace {

bool NobodyMayRun(const std::string& Program) {
  return AsNobody([&] { return access(Program.c_str(), X_OK) == 0 ? 0 : 1; }) == 0;
}

}  // namespace

std::string ProgramForNobody(const std::string& Program) {
  static std::map<std::string, std::string> Copies;
  if (auto It = Copies.find(Program); It != Copies.end()) return It->second;
  std::string Path = Program;
  if (!NobodyMayRun(Program)) {
    static TempDir Place;  // removed at the end of the test program
    fs::path Copy = Place.Path() /
                    (std::to_string(Copies.size()) + "-" + fs::path(Program).filename().string());
    fs::copy_file(Program, Copy, fs::copy_options::overwrite_existing);
    OpenToNobody(Place.Path());
    fs::permissions(Copy, fs::perms::others_read | fs::perms::others_exec, fs::perm_options::add);
    Path = Copy.string();
    if (!NobodyMayRun(Path))
      throw std::runtime_error("the user nobody cannot run " + Program + " nor a copy of it");
  }
  return Copies[Program] = Path;
}
