// What the record manager benchmarks share beside their records: one call and a clock,
// a child process per measured side, and the directory they work in.
#pragma once

#include <sqlite3.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>

#include "recmgr/RecMgrCall.h"

namespace bench {

// Resident anonymous memory now, in MB: the process's own, not the file's mapped pages.
inline double AnonMb() {
  std::FILE* F = std::fopen("/proc/self/status", "r");
  if (!F) return 0;
  char Line[256];
  long Kb = 0;
  while (std::fgets(Line, sizeof Line, F))
    if (std::sscanf(Line, "RssAnon: %ld kB", &Kb) == 1) break;
  std::fclose(F);
  return static_cast<double>(Kb) / 1024.0;
}

// One record manager call; its status.
inline int16_t Call(int16_t Op, std::string& Pos, uint8_t* Data, std::size_t Size, int16_t Len,
                    std::string& Key, int16_t KeyNum) {
  int16_t Status = -1;
  RecMgrCall(Op, Status, Pos, Data, Size, Len, Key, KeyNum);
  return Status;
}

// Runs SQL on a raw SQLite side; false (and the error on standard error) when it fails.
inline bool SqlExec(sqlite3* Db, const char* Sql) {
  char* Err = nullptr;
  bool Done = sqlite3_exec(Db, Sql, nullptr, nullptr, &Err) == SQLITE_OK;
  if (!Done) std::fprintf(stderr, "sqlite: %s\n", Err ? Err : "?");
  sqlite3_free(Err);
  return Done;
}

// Binds a history record to the raw SQLite side's insert: its four keys as columns
// 1 to 4 (bytes 0-11, 16-45, 46-75, 0-15), the whole record as column 5.
inline void BindHistoryRow(sqlite3_stmt* Ins, const uint8_t* Rec, std::size_t RecLen) {
  sqlite3_bind_blob(Ins, 1, Rec, 12, SQLITE_STATIC);
  sqlite3_bind_blob(Ins, 2, Rec + 16, 30, SQLITE_STATIC);
  sqlite3_bind_blob(Ins, 3, Rec + 46, 30, SQLITE_STATIC);
  sqlite3_bind_blob(Ins, 4, Rec, 16, SQLITE_STATIC);
  sqlite3_bind_blob(Ins, 5, Rec, static_cast<int>(RecLen), SQLITE_STATIC);
}

// Seconds since T.
inline double Since(std::chrono::steady_clock::time_point T) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - T).count();
}

// Runs Body in a child process, so that what it measures (its peak memory, its reads)
// is its own, and reads back what it returns: a plain struct with a Failures count,
// raised when the child does not end well.
template <typename T, typename F>
T InChild(F Body) {
  int Pipe[2];
  if (pipe(Pipe) != 0) std::exit(2);
  std::fflush(nullptr);
  pid_t Pid = fork();
  if (Pid == 0) {
    close(Pipe[0]);
    T Out = Body();
    if (write(Pipe[1], &Out, sizeof Out) != static_cast<ssize_t>(sizeof Out)) std::_Exit(3);
    close(Pipe[1]);
    std::exit(0);  // a normal end: what is uncommitted gets committed
  }
  close(Pipe[1]);
  T Out;
  Out.Failures = 1;
  if (read(Pipe[0], &Out, sizeof Out) != static_cast<ssize_t>(sizeof Out)) Out.Failures = 1;
  close(Pipe[0]);
  int Status = 0;
  waitpid(Pid, &Status, 0);
  if (!WIFEXITED(Status) || WEXITSTATUS(Status) != 0) ++Out.Failures;
  return Out;
}

// Works in Dir, or in a fresh temporary directory named after Prefix when Dir is empty
// (Dir then names it, and Temporary is true). False when it cannot be made.
inline bool EnterDir(std::string& Dir, const char* Prefix, bool& Temporary) {
  namespace fs = std::filesystem;
  Temporary = Dir.empty();
  if (Temporary) {
    std::string Pattern = (fs::temp_directory_path() / (std::string(Prefix) + "-XXXXXX")).string();
    if (!mkdtemp(Pattern.data())) {
      std::perror("mkdtemp");
      return false;
    }
    Dir = Pattern;
  }
  fs::current_path(Dir);
  return true;
}

// Leaves and removes a temporary directory that EnterDir made.
inline void LeaveDir(const std::string& Dir, bool Temporary) {
  if (!Temporary) return;
  std::filesystem::current_path("/");
  std::filesystem::remove_all(Dir);
}

}  // namespace bench
