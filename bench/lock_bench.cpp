// Lock benchmark: 1, 2 and 4 processes doing locked read-modify-write on random records
// of one file, through RecMgrCall (Get Equal with a single wait lock, then Update) and
// with raw SQLite (BEGIN IMMEDIATE, SELECT, UPDATE, COMMIT per operation), in one run.
//
// Both sides hold the same records (16 bytes: an 8-byte id, the key, and an 8-byte
// count) with the engine's settings on the raw side: the page size read from the
// engine's file, the same page cache, write-ahead log, synchronous FULL, the same
// checkpoint threshold and busy time. The record manager runs with RECMGR_COMMIT=each
// (every operation committed before the call returns, as the raw side does) and with
// the default group commit (committed within RECMGR_COMMIT_MS). Every operation is
// timed from the lock request to its commit (each, raw) or to the Update's return
// (group); the table shows operations per second, the slowest 1% of those times and
// the slowest one, medians over the paired runs, and the ratio to raw SQLite (min /
// median / max). At the end of each run the counts must add up to the operations
// made: a lost increment is reported as a failure.
#include <sqlite3.h>
#include <sys/wait.h>
#include <unistd.h>

#include <CLI/CLI.hpp>
#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <random>
#include <string>
#include <vector>

#include "recmgr/RecMgrCall.h"
#include "recmgr/RecMgrCodes.h"
#include "recmgr/RecordManager.h"

namespace {

// For each process count and paired run, main builds a fresh file for the side under test, forks
// the workers through InProcesses, adds up the stored counts and lets Summarise turn the times
// into a Result. The workers share no memory and meet only at the locks of the file, so each opens
// its own handle after the fork. The file must be complete before the fork, and it is totalled
// only after the children have been waited for. The number of times collected doubles as the
// expected total, which ties the speed figures to the correctness check.
constexpr std::size_t RecLen = 16;

struct Options {
  int Records = 100;
  int Ops = 2000;  // per process
  int Runs = 3;
  uint64_t Seed = 1;
  std::vector<int> Processes{1, 2, 4};
  std::string Dir;
  // These three have no command line option. BusyMs reaches both sides: OpenRaw sets it on the
  // connection and main puts it into RECMGR_BUSY_MS.
  int CacheMb = 64, CheckpointPages = 100000, BusyMs = 3000;
};

// What one process measured: the time of every operation, in microseconds.
struct Times {
  // An operation whose lock request fails leaves no entry, while one that fails later does. 32
  // bits of microseconds last about 71 minutes per operation.
  std::vector<uint32_t> Us;
  int Failures = 0;
};

double Since(std::chrono::steady_clock::time_point T) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - T).count();
}

// Lowest byte first whatever the machine's own order: 258 is stored as 02 01 and six zero bytes.
// The cast to unsigned makes the shift of a negative value plain bit movement.
void PutI64(uint8_t* At, int64_t V) {
  for (int I = 0; I < 8; ++I) At[I] = static_cast<uint8_t>(static_cast<uint64_t>(V) >> (8 * I));
}
// The reverse of PutI64, from the highest byte down: for 02 01 00... V is 1 after byte 1, then 1 *
// 256 + 2 = 258.
int64_t GetI64(const uint8_t* At) {
  uint64_t V = 0;
  for (int I = 7; I >= 0; --I) V = (V << 8) | At[I];
  return static_cast<int64_t>(V);
}

// ---- Through RecMgrCall.

std::string U16(int V) { return {static_cast<char>(V & 0xFF), static_cast<char>(V >> 8)}; }

// Gives 32 bytes, a 16-byte part for the file and a 16-byte part for its one key. MakeRecMgrFile
// passes that 32 as the data length, so the two must change together.
std::string CounterSpec() {
  std::string File = U16(RecLen) + U16(4096) + U16(1) + std::string(10, '\0');
  // Key positions count from 1, so position 1 with length 8 is the id that PutI64 writes at the
  // start of the record.
  std::string Key = U16(1) + U16(8) + U16(KfExtendedType) + std::string(4, '\0');
  // The type byte has to land at offset 10 of the key part: three 2-byte numbers and four zero
  // bytes come before it, and five more fill the part up to 16.
  Key += static_cast<char>(KtInteger);
  Key += std::string(5, '\0');
  return File + Key;
}

int16_t Call(int16_t Op, std::string& Pos, uint8_t* Data, std::size_t Size, int16_t Len,
             std::string& Key, int16_t KeyNum = 0) {
  // Starts as a failure, so that a call which leaves the status untouched is not taken for
  // success, which is 0.
  int16_t Status = -1;
  RecMgrCall(Op, Status, Pos, Data, Size, Len, Key, KeyNum);
  return Status;
}

bool MakeRecMgrFile(const Options& O, const std::string& Name) {
  std::string Pos(PosBlockLen, ' '), FileName = Name + " ", Spec = CounterSpec();
  // The buffer grows to 768 bytes, but the length passed with it stays 32.
  Spec.resize(768, ' ');
  if (Call(OpCreate, Pos, reinterpret_cast<uint8_t*>(Spec.data()), Spec.size(), 32, FileName) != 0)
    return false;
  uint8_t Rec[RecLen] = {}, Owner[16] = {};
  std::string Key(8, '\0');
  // The name is built again because Call takes it by reference and the create may have changed it.
  FileName = Name + " ";
  if (Call(OpOpen, Pos, Owner, sizeof Owner, 0, FileName) != 0) return false;
  for (int I = 1; I <= O.Records; ++I) {
    PutI64(Rec, I);
    PutI64(Rec + 8, 0);
    if (Call(OpInsert, Pos, Rec, RecLen, RecLen, Key) != 0) return false;
  }
  return Call(OpClose, Pos, Rec, 0, 0, Key) == 0;
}

Times RunRecMgr(const Options& O, const std::string& Name, unsigned Seed) {
  Times T;
  std::string Pos(PosBlockLen, ' '), FileName = Name + " ", Key(8, '\0');
  uint8_t Rec[RecLen] = {}, Owner[16] = {};
  if (Call(OpOpen, Pos, Owner, sizeof Owner, 0, FileName) != 0) ++T.Failures;
  // RunRaw seeds the same generator and draws in the same way, so process P asks for the same ids
  // in the same order on both sides.
  std::mt19937 Rng(Seed);
  for (int I = 0; I < O.Ops; ++I) {
    // Ids run from 1 to Records, as they were inserted: with 100 records a draw of 250 gives 50 +
    // 1 = 51.
    int64_t Id = 1 + static_cast<int64_t>(Rng() % static_cast<unsigned>(O.Records));
    auto Start = std::chrono::steady_clock::now();
    // Key goes by reference into every call, so it is brought back to 8 bytes before PutI64 writes
    // that many into it.
    Key.assign(8, '\0');
    PutI64(reinterpret_cast<uint8_t*>(Key.data()), Id);
    // Without the lock there is no record to change, so the operation counts as a failure and
    // leaves no time behind.
    if (Call(OpGetEqual + BiasSingleWait, Pos, Rec, RecLen, RecLen, Key) != 0) {
      ++T.Failures;
      continue;
    }
    // This is only right while the record stays locked from the read to the Update: otherwise two
    // processes could both read 5 and both write 6, and one increment would be lost.
    PutI64(Rec + 8, GetI64(Rec + 8) + 1);
    if (Call(OpUpdate, Pos, Rec, RecLen, RecLen, Key) != 0) ++T.Failures;
    // The time is kept even when the Update failed. The stored counts then fall short of the
    // number of times, and main reports it.
    T.Us.push_back(static_cast<uint32_t>(Since(Start) * 1e6));
  }
  if (Call(OpClose, Pos, Rec, 0, 0, Key) != 0) ++T.Failures;
  return T;
}

int64_t RecMgrTotal(const std::string& Name) {
  std::string Pos(PosBlockLen, ' '), FileName = Name + " ", Key(8, '\0');
  uint8_t Rec[RecLen] = {}, Owner[16] = {};
  // -1 can never equal a number of operations, so a file that does not open fails main's
  // comparison.
  if (Call(OpOpen, Pos, Owner, sizeof Owner, 0, FileName) != 0) return -1;
  int64_t Sum = 0;
  for (int16_t S = Call(OpGetFirst, Pos, Rec, RecLen, RecLen, Key); S == 0;
       S = Call(OpGetNext, Pos, Rec, RecLen, RecLen, Key))
    Sum += GetI64(Rec + 8);
  Call(OpClose, Pos, Rec, 0, 0, Key);
  return Sum;
}

// ---- Raw SQLite.

int PageSizeOf(const std::string& Path) {
  // The engine's file is opened directly as a SQLite database. Any failure leaves Size at 0, on
  // which main gives up.
  sqlite3* Db = nullptr;
  int Size = 0;
  if (sqlite3_open_v2(Path.c_str(), &Db, SQLITE_OPEN_READONLY, nullptr) == SQLITE_OK) {
    sqlite3_stmt* Q = nullptr;
    if (sqlite3_prepare_v2(Db, "PRAGMA page_size", -1, &Q, nullptr) == SQLITE_OK &&
        sqlite3_step(Q) == SQLITE_ROW)
      Size = sqlite3_column_int(Q, 0);
    sqlite3_finalize(Q);
  }
  sqlite3_close(Db);
  return Size;
}

sqlite3* OpenRaw(const Options& O, const std::string& Path, int PageSize) {
  sqlite3* Db = nullptr;
  if (sqlite3_open_v2(Path.c_str(), &Db, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE, nullptr) !=
      SQLITE_OK)
    return nullptr;
  // The page size comes first because SQLite cannot change it once a file is in WAL mode. A
  // negative cache size is counted in KiB rather than pages: 64 MB becomes -65536.
  std::string Pragmas = "PRAGMA page_size = " + std::to_string(PageSize) +
                        "; PRAGMA cache_size = -" + std::to_string(O.CacheMb * 1024) +
                        "; PRAGMA journal_mode = WAL; PRAGMA synchronous = FULL;"
                        " PRAGMA temp_store = MEMORY; PRAGMA wal_autocheckpoint = " +
                        std::to_string(O.CheckpointPages) + ";";
  sqlite3_busy_timeout(Db, O.BusyMs);
  if (sqlite3_exec(Db, Pragmas.c_str(), nullptr, nullptr, nullptr) != SQLITE_OK) {
    sqlite3_close(Db);
    return nullptr;
  }
  return Db;
}

bool MakeRawFile(const Options& O, const std::string& Path, int PageSize) {
  sqlite3* Db = OpenRaw(O, Path, PageSize);
  if (!Db) return false;
  // The BEGIN at the end puts all the inserts into one transaction, which avoids a synced commit
  // for every record.
  bool Ok =
      sqlite3_exec(Db, "CREATE TABLE counters(id INTEGER PRIMARY KEY, data BLOB NOT NULL); BEGIN",
                   nullptr, nullptr, nullptr) == SQLITE_OK;
  sqlite3_stmt* Q = nullptr;
  Ok = Ok &&
       sqlite3_prepare_v2(Db, "INSERT INTO counters VALUES (?, ?)", -1, &Q, nullptr) == SQLITE_OK;
  uint8_t Rec[RecLen] = {};
  for (int I = 1; Ok && I <= O.Records; ++I) {
    PutI64(Rec, I);
    sqlite3_bind_int64(Q, 1, I);
    // SQLITE_STATIC makes SQLite use Rec in place, so Rec may change only after the step. Its
    // count half stays zero from the initialiser.
    sqlite3_bind_blob(Q, 2, Rec, RecLen, SQLITE_STATIC);
    Ok = sqlite3_step(Q) == SQLITE_DONE;
    sqlite3_reset(Q);
  }
  sqlite3_finalize(Q);
  Ok = Ok && sqlite3_exec(Db, "COMMIT", nullptr, nullptr, nullptr) == SQLITE_OK;
  sqlite3_close(Db);
  return Ok;
}

Times RunRaw(const Options& O, const std::string& Path, int PageSize, unsigned Seed) {
  Times T;
  sqlite3* Db = OpenRaw(O, Path, PageSize);
  sqlite3_stmt *Read = nullptr, *Write = nullptr;
  if (!Db ||
      sqlite3_prepare_v2(Db, "SELECT data FROM counters WHERE id = ?", -1, &Read, nullptr) !=
          SQLITE_OK ||
      sqlite3_prepare_v2(Db, "UPDATE counters SET data = ? WHERE id = ?", -1, &Write, nullptr) !=
          SQLITE_OK) {
    ++T.Failures;
    return T;
  }
  std::mt19937 Rng(Seed);
  uint8_t Rec[RecLen] = {};
  for (int I = 0; I < O.Ops; ++I) {
    int64_t Id = 1 + static_cast<int64_t>(Rng() % static_cast<unsigned>(O.Records));
    auto Start = std::chrono::steady_clock::now();
    // IMMEDIATE takes the write lock before the read. With a plain BEGIN two processes could read
    // the same snapshot, and the later writer would be refused instead of adding to the newer
    // count.
    if (sqlite3_exec(Db, "BEGIN IMMEDIATE", nullptr, nullptr, nullptr) != SQLITE_OK) {
      ++T.Failures;
      continue;
    }
    sqlite3_bind_int64(Read, 1, Id);
    bool Ok = sqlite3_step(Read) == SQLITE_ROW && sqlite3_column_bytes(Read, 0) == RecLen;
    // The blob belongs to the statement and is gone after the reset, so it is copied out first.
    if (Ok) std::memcpy(Rec, sqlite3_column_blob(Read, 0), RecLen);
    sqlite3_reset(Read);
    PutI64(Rec + 8, GetI64(Rec + 8) + 1);
    sqlite3_bind_blob(Write, 1, Rec, RecLen, SQLITE_STATIC);
    sqlite3_bind_int64(Write, 2, Id);
    Ok = Ok && sqlite3_step(Write) == SQLITE_DONE;
    sqlite3_reset(Write);
    // The closing "&& Ok" keeps a successful ROLLBACK from passing as a successful operation. The
    // exec stands before it so that the transaction is ended in either case.
    Ok = sqlite3_exec(Db, Ok ? "COMMIT" : "ROLLBACK", nullptr, nullptr, nullptr) == SQLITE_OK && Ok;
    if (!Ok) ++T.Failures;
    T.Us.push_back(static_cast<uint32_t>(Since(Start) * 1e6));
  }
  sqlite3_finalize(Read);
  sqlite3_finalize(Write);
  sqlite3_close(Db);
  return T;
}

int64_t RawTotal(const Options& O, const std::string& Path, int PageSize) {
  sqlite3* Db = OpenRaw(O, Path, PageSize);
  sqlite3_stmt* Q = nullptr;
  int64_t Sum = -1;
  if (Db && sqlite3_prepare_v2(Db, "SELECT data FROM counters", -1, &Q, nullptr) == SQLITE_OK) {
    // Zero only once the query is ready, so that -1 still tells a failed open or prepare from a
    // real sum.
    Sum = 0;
    while (sqlite3_step(Q) == SQLITE_ROW)
      Sum += GetI64(static_cast<const uint8_t*>(sqlite3_column_blob(Q, 0)) + 8);
  }
  sqlite3_finalize(Q);
  sqlite3_close(Db);
  return Sum;
}

// ---- Processes.

// Runs Work in N children that start together; gathers every child's times.
template <typename F>
bool InProcesses(int N, F Work, std::vector<uint32_t>& All, double& Seconds) {
  int Start[2], Back[2];
  if (pipe(Start) != 0 || pipe(Back) != 0) return false;
  // Output still buffered here would be copied into every child and printed again when the child
  // exits.
  std::fflush(nullptr);
  std::vector<pid_t> Pids;
  for (int P = 0; P < N; ++P) {
    pid_t Pid = fork();
    if (Pid == 0) {
      close(Start[1]);
      close(Back[0]);
      char B = 0;
      // Each child waits here for one byte, so that none begins work while others are still being
      // forked.
      if (read(Start[0], &B, 1) != 1) std::_Exit(2);
      Times T = Work(static_cast<unsigned>(P));
      uint64_t Count = T.Us.size();
      int32_t Failures = T.Failures;
      bool Ok = write(Back[1], &Failures, sizeof Failures) == sizeof Failures &&
                write(Back[1], &Count, sizeof Count) == sizeof Count;
      std::size_t Bytes = Count * sizeof(uint32_t);
      for (std::size_t Done = 0; Ok && Done < Bytes;) {
        ssize_t W = write(Back[1], reinterpret_cast<const char*>(T.Us.data()) + Done, Bytes - Done);
        Ok = W > 0;
        Done += Ok ? static_cast<std::size_t>(W) : 0;
      }
      std::exit(Ok ? 0 : 3);  // a normal end: the record manager commits and closes
    }
    Pids.push_back(Pid);
  }
  close(Start[0]);
  // While the parent held this end open, its reads could never see the end of the pipe after the
  // children had gone.
  close(Back[1]);
  // Taken after all the forks, so that creating the processes is not part of the measured time.
  auto T0 = std::chrono::steady_clock::now();
  for (int P = 0; P < N; ++P) (void)!write(Start[1], "g", 1);
  close(Start[1]);
  bool Ok = true;
  for (int P = 0; P < N; ++P) {
    int32_t Failures = 0;
    uint64_t Count = 0;
    if (read(Back[0], &Failures, sizeof Failures) != sizeof Failures ||
        read(Back[0], &Count, sizeof Count) != sizeof Count) {
      Ok = false;
      break;
    }
    std::vector<uint32_t> Us(Count);
    std::size_t Bytes = Count * sizeof(uint32_t);
    for (std::size_t Done = 0; Done < Bytes;) {
      ssize_t R = read(Back[0], reinterpret_cast<char*>(Us.data()) + Done, Bytes - Done);
      if (R <= 0) break;
      Done += static_cast<std::size_t>(R);
    }
    All.insert(All.end(), Us.begin(), Us.end());
    Ok = Ok && Failures == 0;
  }
  for (pid_t Pid : Pids) {
    int Status = 0;
    waitpid(Pid, &Status, 0);
    // A child killed by a signal or leaving with code 2 or 3 spoils the run. The waitpid above
    // still runs for every child, whatever Ok says.
    Ok = Ok && WIFEXITED(Status) && WEXITSTATUS(Status) == 0;
  }
  // Measured after the last child has ended, so it includes opening the file, closing it and
  // whatever group commit left for the end.
  Seconds = Since(T0);
  close(Back[0]);
  return Ok;
}

struct Result {
  double OpsPerSec = 0, P99Ms = 0, MaxMs = 0;
  bool Ok = false;
};

Result Summarise(std::vector<uint32_t>& Us, double Seconds, bool Ok) {
  Result R;
  R.Ok = Ok && !Us.empty();
  if (Us.empty()) return R;
  std::sort(Us.begin(), Us.end());
  R.OpsPerSec = static_cast<double>(Us.size()) / Seconds;
  // With 2000 times the index is 1980, so 20 values lie from there to the slowest. Dividing by
  // 1000 turns microseconds into milliseconds.
  R.P99Ms = Us[std::min(Us.size() - 1, Us.size() * 99 / 100)] / 1000.0;
  R.MaxMs = Us.back() / 1000.0;
  return R;
}

// Takes a copy because it sorts, and callers need their vectors in run order. An even number of
// values gives the upper of the middle two: V[2] of 4.
double Median(std::vector<double> V) {
  std::sort(V.begin(), V.end());
  return V.empty() ? 0 : V[V.size() / 2];
}

// Sides is the number of entries and sizes the arrays. SideName must keep the same order.
enum Side { RecMgrEach, RecMgrGroup, Raw, Sides };
const char* SideName[Sides] = {"RecMgrCall, each", "RecMgrCall, group", "raw SQLite"};

}  // namespace

int main(int argc, char** argv) {
  Options O;
  CLI::App App{
      "Lock benchmark: locked read-modify-write by several processes, RecMgrCall "
      "against raw SQLite with BEGIN IMMEDIATE per operation"};
  // The lower bound of 1 also keeps the workers' modulo by Records from dividing by zero.
  App.add_option("-n,--records", O.Records, "records in the file")->check(CLI::Range(1, 1000000));
  App.add_option("-o,--ops", O.Ops, "operations per process")->check(CLI::Range(1, 10000000));
  App.add_option("-p,--processes", O.Processes, "process counts to run")->check(CLI::Range(1, 64));
  App.add_option("--runs", O.Runs, "paired runs")->check(CLI::Range(1, 50));
  App.add_option("-s,--seed", O.Seed, "seed of the records chosen");
  App.add_option("-d,--dir", O.Dir, "directory for the files (default: a fresh temporary one)");
  CLI11_PARSE(App, argc, argv);

  namespace fs = std::filesystem;
  bool Temporary = O.Dir.empty();
  if (Temporary) {
    // mkdtemp replaces the X's in place, so Pattern afterwards holds the name of the directory
    // made.
    std::string Pattern = (fs::temp_directory_path() / "lock-bench-XXXXXX").string();
    if (!mkdtemp(Pattern.data())) {
      std::perror("mkdtemp");
      return 1;
    }
    O.Dir = Pattern;
  }
  fs::current_path(O.Dir);
  setenv("RECMGR_BUSY_MS", std::to_string(O.BusyMs).c_str(), 1);
  RecMgrLoad();

  std::printf(
      "%d records of %zu bytes, %d locked read-modify-writes per process, %d paired "
      "run(s)\n",
      O.Records, RecLen, O.Ops, O.Runs);
  std::printf("%-10s %-18s %10s %9s %9s   %s\n", "processes", "side", "ops/s", "p99 ms", "max ms",
              "ops/s vs raw: min / median / max");
  bool AllOk = true;
  for (int N : O.Processes) {
    std::vector<double> Ops[Sides], P99[Sides], Max[Sides];
    for (int Run = 0; Run < O.Runs; ++Run) {
      // All sides of a run share Base, and process P adds its number. Runs lie 131 apart, more
      // than the 64 processes allowed, so no two runs use the same seed: with seed 1 they start at
      // 7919, 8050 and so on.
      unsigned Base = static_cast<unsigned>(O.Seed * 7919 + static_cast<uint64_t>(Run) * 131);
      for (int S = 0; S < Sides; ++S) {
        for (const char* F : {"LOCKS.DAT", "raw.sqlite"}) {
          fs::remove(F);
          // A log or shared memory file left behind would belong to the deleted database, not to
          // the new one of the same name.
          fs::remove(std::string(F) + "-wal");
          fs::remove(std::string(F) + "-shm");
        }
        std::vector<uint32_t> Us;
        double Seconds = 0;
        bool Ok = false;
        int64_t Total = -1;
        if (S == Raw) {
          // This file is made only to learn the engine's page size. The raw workers never touch
          // it.
          if (!MakeRecMgrFile(O, "LOCKS.DAT")) return 1;
          int PageSize = PageSizeOf("LOCKS.DAT");
          if (PageSize == 0 || !MakeRawFile(O, "raw.sqlite", PageSize)) return 1;
          Ok = InProcesses(
              N, [&](unsigned P) { return RunRaw(O, "raw.sqlite", PageSize, Base + P); }, Us,
              Seconds);
          Total = RawTotal(O, "raw.sqlite", PageSize);
        } else {
          // Set before the fork, so that the children inherit it.
          setenv("RECMGR_COMMIT", S == RecMgrEach ? "each" : "group", 1);
          if (!MakeRecMgrFile(O, "LOCKS.DAT")) return 1;
          Ok = InProcesses(
              N, [&](unsigned P) { return RunRecMgr(O, "LOCKS.DAT", Base + P); }, Us, Seconds);
          Total = RecMgrTotal("LOCKS.DAT");
        }
        // Each timed operation should have added exactly 1: 4 processes with 2000 operations each
        // must leave 8000.
        if (Total != static_cast<int64_t>(Us.size())) {
          std::printf("%s with %d processes: the counts add up to %lld, %zu operations made\n",
                      SideName[S], N, static_cast<long long>(Total), Us.size());
          Ok = false;
        }
        Result R = Summarise(Us, Seconds, Ok);
        AllOk = AllOk && R.Ok;
        Ops[S].push_back(R.OpsPerSec);
        P99[S].push_back(R.P99Ms);
        Max[S].push_back(R.MaxMs);
      }
    }
    for (int S = 0; S < Sides; ++S) {
      std::printf("%-10d %-18s %10.0f %9.2f %9.2f", N, SideName[S], Median(Ops[S]), Median(P99[S]),
                  Median(Max[S]));
      if (S != Raw) {
        std::vector<double> Ratio;
        for (std::size_t I = 0; I < Ops[S].size(); ++I)
          Ratio.push_back(Ops[Raw][I] > 0 ? Ops[S][I] / Ops[Raw][I] : 0);
        std::printf("   %5.2fx / %5.2fx / %5.2fx", *std::min_element(Ratio.begin(), Ratio.end()),
                    Median(Ratio), *std::max_element(Ratio.begin(), Ratio.end()));
      }
      std::printf("\n");
    }
  }
  if (Temporary) {
    // Moves out of the directory before it is deleted.
    fs::current_path("/");
    fs::remove_all(O.Dir);
  }
  if (!AllOk) std::printf("FAILURES: some operations failed or increments were lost\n");
  return AllOk ? 0 : 1;
}
