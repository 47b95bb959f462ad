// histconv run as a user runs it: running programs in a directory, the directory's
// entries, old history records, and the fixture that makes history files.
#pragma once

#include <gtest/gtest.h>

#include <fcntl.h>
#include <pty.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <functional>
#include <map>
#include <set>

#include "convert/HistRec.h"
#include "tests/support/Exec.h"
#include "tests/support/HistBytes.h"
#include "tests/support/Nobody.h"
#include "tests/support/TempDir.h"

namespace fs = std::filesystem;

namespace histconv_e2e {

using Result = ProgramResult;

struct Limits {
  rlim_t FileSize = RLIM_INFINITY;  // the largest file the program may write
  const char* Commit = nullptr;     // RECMGR_COMMIT for the program
  int InterruptAfterUs = -1;        // when to send SIGINT, if at all
  bool AsNobody = false;            // run as user nobody when the test runs as root
};

// Runs Program with Args in Dir, Input on standard input; outputs go to files outside
// Dir, so that Dir holds only what the program leaves there.
inline Result RunIn(const fs::path& Dir, std::string Program, std::vector<std::string> Args,
                    const std::string& Input = "", Limits Lim = {}) {
  if (Lim.AsNobody) Program = ProgramForNobody(Program);
  RunHooks Hooks;
  Hooks.InChild = [&] {
    if (chdir(Dir.c_str()) != 0) return 126;
    if (Lim.AsNobody && !DropToNobody()) return 126;
    if (Lim.Commit) setenv("RECMGR_COMMIT", Lim.Commit, 1);
    if (Lim.FileSize != RLIM_INFINITY) {
      signal(SIGXFSZ, SIG_IGN);  // a write past the limit fails instead of killing
      rlimit R{Lim.FileSize, Lim.FileSize};
      setrlimit(RLIMIT_FSIZE, &R);
    }
    return 0;
  };
  if (Lim.InterruptAfterUs >= 0)
    Hooks.Started = [&](pid_t Pid) {
      usleep(static_cast<useconds_t>(Lim.InterruptAfterUs));
      kill(Pid, SIGINT);
    };
  return RunProgram(Program, std::move(Args), Input, Hooks);
}

// Runs Program in Dir with a terminal as its standard output; gives what the terminal
// received.
inline std::string RunOnTerminal(const fs::path& Dir, const std::string& Program) {
  int Master = -1;
  pid_t Pid = forkpty(&Master, nullptr, nullptr, nullptr);
  if (Pid == 0) {
    if (chdir(Dir.c_str()) != 0) _exit(126);
    execl(Program.c_str(), Program.c_str(), static_cast<char*>(nullptr));
    _exit(127);
  }
  std::string Got;
  char Buf[512];
  ssize_t N;
  while ((N = read(Master, Buf, sizeof Buf)) > 0) Got.append(Buf, static_cast<size_t>(N));
  close(Master);
  waitpid(Pid, nullptr, 0);
  return Got;
}

// Every entry of Dir with its bytes.
inline std::map<std::string, std::string> Listing(const fs::path& Dir) {
  std::map<std::string, std::string> L;
  for (const auto& E : fs::directory_iterator(Dir))
    L[E.path().filename().string()] = E.is_regular_file() ? ReadFileBytes(E.path()) : "<dir>";
  return L;
}

inline size_t Lines(const std::string& S) {
  return static_cast<size_t>(std::count(S.begin(), S.end(), '\n'));
}

// The records of an unload-format dump (each its length, a comma, its bytes and CR LF;
// a Ctrl-Z at the end), back to back. A record that is not Len bytes long, or a dump that
// breaks the format, is a test failure.
inline std::string UnloadRecords(const std::string& Unload, size_t Len) {
  std::string Records;
  size_t At = 0;
  while (At < Unload.size() && Unload[At] != '\x1a') {
    size_t Comma = Unload.find(',', At);
    if (Comma == std::string::npos || Comma == At) break;
    size_t Got = std::stoul(Unload.substr(At, Comma - At));
    EXPECT_EQ(Got, Len) << "record at byte " << At;
    if (Unload.compare(Comma + 1 + Got, 2, "\r\n") != 0) break;
    Records += Unload.substr(Comma + 1, Got);
    At = Comma + 1 + Got + 2;
  }
  EXPECT_EQ(Unload.substr(std::min(At, Unload.size())), "\x1a")
      << "not an unload dump after byte " << At;
  return Records;
}

inline std::string ManyRecords(int Count) {
  std::string All;
  for (int I = 0; I < Count; ++I) All += OldRecord("R" + std::to_string(I), I);
  return All;
}

class HistconvTest : public testing::Test {
 public:
  // Makes the old history file through the library: 246-byte records, key 0 over the
  // first 11 bytes (or KeyLen), duplicates allowed.
  void MakeOld(const std::string& Records, int RecLen = OldHistLen, int KeyLen = 11,
               const std::string& Name = "qavhist.dat") {
    Result R = RunIn(Dir.Path(), RECFILE_PATH,
                     {"create", Name, "--record-length", std::to_string(RecLen), "--key",
                      "1:" + std::to_string(KeyLen) + ":3"});
    ASSERT_EQ(R.Code, 0) << R.Err;
    R = RunIn(Dir.Path(), RECFILE_PATH, {"load", Name, "-", "--format", "flat"}, Records);
    ASSERT_EQ(R.Code, 0) << R.Err;
  }
  Result Convert(std::vector<std::string> Args = {}, Limits Lim = {}) {
    return RunIn(Dir.Path(), HISTCONV_PATH, std::move(Args), "", Lim);
  }
  // The records of a file along a key, as the record manager gives them back, byte for
  // byte and back to back; each must be RecLen bytes long.
  std::string Dump(const std::string& Name, int Key = 0, int RecLen = NewHistLen) {
    Result R = RunIn(Dir.Path(), RECFILE_PATH,
                     {"dump", Name, "--key", std::to_string(Key), "--format", "unload"});
    EXPECT_EQ(R.Code, 0) << R.Err;
    return UnloadRecords(R.Out, static_cast<size_t>(RecLen));
  }

  TempDir Dir;
};

// The tests that need record files on disk (made with recfile: when it fails, so do they).
class HistconvFileTest : public HistconvTest {};

}  // namespace histconv_e2e
