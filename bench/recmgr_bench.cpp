// Record manager benchmark: builds a history file of 245-byte records with the four
// keys of the new history layout, once through RecMgrCall and once with raw SQLite into
// an equivalent table with four indexes, with the engine's own settings on both sides
// (8 KiB pages, the same page cache, write-ahead log, synchronous FULL, the same
// checkpoint threshold), and reports side by side: insert, a scan along key 0, Get
// Equal at random, bytes written and read, and the peak memory of each side.
//
// Two insert modes: "txn" inserts everything in one transaction on both sides (Begin
// ... End through RecMgrCall); "group" runs the default commit policy through
// RecMgrCall against raw SQLite committing every 100 ms. Each side runs in its own
// child process, so that its peak memory is its own; --runs pairs several runs and
// reports the ratios' minimum, median and maximum.
#include <sqlite3.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <CLI/CLI.hpp>
#include <algorithm>
#include <bit>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <random>
#include <string>
#include <vector>

#include "BenchSupport.h"
#include "HistoryRecords.h"
#include "recmgr/RecMgrCall.h"
#include "recmgr/RecMgrCodes.h"
#include "recmgr/RecordManager.h"

namespace {

using bench::Call;
using bench::Since;

using history::InsertOrder;
using history::MakeRecord;
using history::RecLen;

struct Options : history::Shape {
  uint32_t Lookups = 100000;
  std::string Dir;
  std::string Only;  // run one side alone (for profiling): "recmgr" or "sqlite"
  std::string Mode = "txn";
  int Runs = 1;
  // The engine's settings, which the raw side copies.
  int PageSize = 8192, CacheMb = 64, CheckpointPages = 100000, CommitMs = 100;
  bool Txn() const { return Mode == "txn"; }
};

// What one side measured, passed from the child to the parent through a pipe.
struct Figures {
  double InsertSec = 0, ScanSec = 0, LookupSec = 0;
  uint64_t Scanned = 0, Found = 0, Checksum = 0;
  long PeakKb = 0, PeakAfterInsertKb = 0;
  double AnonAfterInsertMb = 0;  // private memory at the insert's end, before the file closes
  double WrittenMb = 0, ReadMb = 0;  // bytes through write and read calls, the insert's
  int Failures = 0;
};

// Get Equal at random: the same record numbers on both sides, drawn as they are used.
class LookupOrder {
 public:
  explicit LookupOrder(const Options& O) : R(O.Seed + 7), D(0, O.Records - 1) {}
  uint32_t Next() { return D(R); }

 private:
  std::mt19937_64 R;
  std::uniform_int_distribution<uint32_t> D;
};

void IoBytes(double& WrittenMb, double& ReadMb) {
  history::Io Io = history::IoSoFar();
  WrittenMb = static_cast<double>(Io.Written) / 1e6;
  ReadMb = static_cast<double>(Io.Read) / 1e6;
}

long PeakKb() {
  rusage U{};
  getrusage(RUSAGE_SELF, &U);
  return U.ru_maxrss;
}

uint64_t Sum(uint64_t Acc, const uint8_t* P, std::size_t N) {
  for (std::size_t I = 0; I < N; ++I) Acc = Acc * 131 + P[I];
  return Acc;
}

// ---- Through RecMgrCall.

Figures RunRecMgr(const Options& O, const std::string& Name) {
  Figures F;
  RecMgrLoad();
  InsertOrder Order(O);
  LookupOrder Lookups(O);
  std::string Pos(PosBlockLen, ' '), FileName = Name + " ", Spec = history::Spec();
  Spec.resize(768, ' ');
  if (Call(OpCreate, Pos, reinterpret_cast<uint8_t*>(Spec.data()), Spec.size(), 80, FileName, 0) !=
      0)
    ++F.Failures;
  uint8_t Rec[RecLen], Owner[16] = {};
  std::string Key(12, ' ');

  auto T = std::chrono::steady_clock::now();
  FileName = Name + " ";
  if (Call(OpOpen, Pos, Owner, sizeof Owner, 0, FileName, 0) != 0) ++F.Failures;
  std::string None(PosBlockLen, ' ');
  if (O.Txn() && Call(OpBeginTran, None, Rec, 0, 0, Key, 0) != 0) ++F.Failures;
  for (uint32_t N = 0; N < O.Records; ++N) {
    MakeRecord(O, Order[N], Rec);
    if (Call(OpInsert, Pos, Rec, RecLen, RecLen, Key, 0) != 0) ++F.Failures;
  }
  if (O.Txn() && Call(OpEndTran, None, Rec, 0, 0, Key, 0) != 0) ++F.Failures;
  F.AnonAfterInsertMb = bench::AnonMb();
  if (Call(OpClose, Pos, Rec, 0, 0, Key, 0) != 0) ++F.Failures;
  F.InsertSec = Since(T);
  F.PeakAfterInsertKb = PeakKb();
  IoBytes(F.WrittenMb, F.ReadMb);

  FileName = Name + " ";
  if (Call(OpOpen, Pos, Owner, sizeof Owner, 0, FileName, 0) != 0) ++F.Failures;
  T = std::chrono::steady_clock::now();
  for (int16_t S = Call(OpGetFirst, Pos, Rec, RecLen, RecLen, Key, 0); S == 0;
       S = Call(OpGetNext, Pos, Rec, RecLen, RecLen, Key, 0)) {
    ++F.Scanned;
    F.Checksum = Sum(F.Checksum, Rec, RecLen);
  }
  F.ScanSec = Since(T);

  T = std::chrono::steady_clock::now();
  for (uint32_t N = 0; N < O.Lookups; ++N) {
    MakeRecord(O, Lookups.Next(), Rec);
    Key.assign(reinterpret_cast<char*>(Rec), 12);
    if (Call(OpGetEqual, Pos, Rec, RecLen, RecLen, Key, 0) == 0) ++F.Found;
  }
  F.LookupSec = Since(T);
  if (Call(OpClose, Pos, Rec, 0, 0, Key, 0) != 0) ++F.Failures;
  F.PeakKb = PeakKb();
  return F;
}

// ---- Raw SQLite: the same rows, the four keys as indexed columns.

void Exec(sqlite3* Db, const char* Sql, Figures& F) {
  if (!bench::SqlExec(Db, Sql)) ++F.Failures;
}

Figures RunSqlite(const Options& O, const std::string& Path) {
  Figures F;
  InsertOrder Order(O);
  LookupOrder Lookups(O);
  sqlite3* Db = nullptr;
  auto T = std::chrono::steady_clock::now();
  if (sqlite3_open(Path.c_str(), &Db) != SQLITE_OK) {
    ++F.Failures;
    return F;
  }
  // The cache holds as many pages as the engine's budget does: it counts about 300 bytes
  // that SQLite keeps beside each page.
  std::string Pragmas =
      "PRAGMA page_size = " + std::to_string(O.PageSize) +
      "; PRAGMA cache_size = " + std::to_string(O.CacheMb * 1024 * 1024 / (O.PageSize + 300)) +
      "; PRAGMA journal_mode = WAL; PRAGMA synchronous = FULL;"
      " PRAGMA temp_store = MEMORY; PRAGMA wal_autocheckpoint = " +
      std::to_string(O.CheckpointPages) + ";";
  Exec(Db, Pragmas.c_str(), F);
  Exec(Db,
       "CREATE TABLE rec(pos INTEGER PRIMARY KEY, k0 BLOB, k1 BLOB, k2 BLOB, k3 BLOB, data BLOB);"
       "CREATE INDEX rec_k0 ON rec(k0); CREATE INDEX rec_k1 ON rec(k1);"
       "CREATE INDEX rec_k2 ON rec(k2); CREATE UNIQUE INDEX rec_k3 ON rec(k3);",
       F);
  sqlite3_stmt* Ins = nullptr;
  sqlite3_prepare_v2(Db, "INSERT INTO rec(k0, k1, k2, k3, data) VALUES(?, ?, ?, ?, ?)", -1, &Ins,
                     nullptr);
  uint8_t Rec[RecLen];
  Exec(Db, "BEGIN", F);
  auto Window = std::chrono::milliseconds(O.CommitMs);
  auto Began = std::chrono::steady_clock::now();
  for (uint32_t N = 0; N < O.Records; ++N) {
    uint32_t I = Order[N];
    if (!O.Txn() && std::chrono::steady_clock::now() - Began >= Window) {
      Exec(Db, "COMMIT; BEGIN", F);
      Began = std::chrono::steady_clock::now();
    }
    MakeRecord(O, I, Rec);
    bench::BindHistoryRow(Ins, Rec, RecLen);
    if (sqlite3_step(Ins) != SQLITE_DONE) ++F.Failures;
    sqlite3_reset(Ins);
  }
  Exec(Db, "COMMIT", F);
  F.AnonAfterInsertMb = bench::AnonMb();
  sqlite3_finalize(Ins);
  // Closing folds the log into the file, as the record manager's Close does.
  sqlite3_close(Db);
  F.InsertSec = Since(T);
  F.PeakAfterInsertKb = PeakKb();
  IoBytes(F.WrittenMb, F.ReadMb);
  if (sqlite3_open(Path.c_str(), &Db) != SQLITE_OK) ++F.Failures;
  Exec(Db, Pragmas.c_str(), F);

  sqlite3_stmt* Scan = nullptr;
  T = std::chrono::steady_clock::now();
  sqlite3_prepare_v2(Db, "SELECT data FROM rec INDEXED BY rec_k0 ORDER BY k0, pos", -1, &Scan,
                     nullptr);
  while (sqlite3_step(Scan) == SQLITE_ROW) {
    ++F.Scanned;
    const void* P = sqlite3_column_blob(Scan, 0);
    std::memcpy(
        Rec, P,
        std::min<std::size_t>(RecLen, static_cast<std::size_t>(sqlite3_column_bytes(Scan, 0))));
    F.Checksum = Sum(F.Checksum, Rec, RecLen);
  }
  sqlite3_finalize(Scan);
  F.ScanSec = Since(T);

  sqlite3_stmt* Get = nullptr;
  sqlite3_prepare_v2(Db, "SELECT data FROM rec WHERE k0 = ? ORDER BY pos LIMIT 1", -1, &Get,
                     nullptr);
  T = std::chrono::steady_clock::now();
  for (uint32_t N = 0; N < O.Lookups; ++N) {
    MakeRecord(O, Lookups.Next(), Rec);
    sqlite3_bind_blob(Get, 1, Rec, 12, SQLITE_TRANSIENT);
    if (sqlite3_step(Get) == SQLITE_ROW) {
      std::memcpy(Rec, sqlite3_column_blob(Get, 0), RecLen);
      ++F.Found;
    }
    sqlite3_reset(Get);
  }
  sqlite3_finalize(Get);
  F.LookupSec = Since(T);
  sqlite3_close(Db);
  F.PeakKb = PeakKb();
  return F;
}

double Median(std::vector<double> V) {
  std::sort(V.begin(), V.end());
  return V.empty() ? 0 : V[V.size() / 2];
}

// One line of the table: the last run's figures of both sides, and the ratios of all
// paired runs (min / median / max).
void Row(const char* What, const std::vector<double>& A, const std::vector<double>& B,
         double Target) {
  std::vector<double> R;
  for (std::size_t I = 0; I < A.size(); ++I) R.push_back(B[I] > 0 ? A[I] / B[I] : 0);
  std::printf("%-26s %11.3f %11.3f   %5.2fx %5.2fx %5.2fx", What, Median(A), Median(B),
              *std::min_element(R.begin(), R.end()), Median(R),
              *std::max_element(R.begin(), R.end()));
  if (Target > 0) std::printf("  target %.2fx: %s", Target, Median(R) <= Target ? "met" : "missed");
  std::printf("\n");
}

}  // namespace

int main(int argc, char** argv) {
  Options O;
  CLI::App App{"Record manager benchmark: RecMgrCall against raw SQLite on the history layout"};
  App.add_option("-n,--records", O.Records, "number of records")->check(CLI::Range(1u, 50000000u));
  App.add_option("-l,--lookups", O.Lookups, "number of Get Equal calls at random");
  App.add_option("-s,--seed", O.Seed, "seed of the records and lookups");
  App.add_flag("--sorted", O.Sorted, "insert in key 0 order instead of at random");
  App.add_option("--only", O.Only, "run one side alone, for profiling")
      ->check(CLI::IsMember({"recmgr", "sqlite"}));
  App.add_option("--mode", O.Mode,
                 "txn: one transaction on both sides; group: the default "
                 "commit policy against commits every 100 ms")
      ->check(CLI::IsMember({"txn", "group"}));
  App.add_option("--runs", O.Runs, "paired runs")->check(CLI::Range(1, 50));
  App.add_option("-d,--dir", O.Dir, "directory for the two files (default: a fresh temporary one)");
  CLI11_PARSE(App, argc, argv);

  namespace fs = std::filesystem;
  bool Temporary = false;
  if (!bench::EnterDir(O.Dir, "recmgr-bench", Temporary)) return 1;
  fs::remove("BENCH.DAT");
  fs::remove("raw.sqlite");

  std::printf("%u records of %zu bytes, four keys, %s order; %u Get Equal at random\n", O.Records,
              RecLen, O.Sorted ? "key 0" : "random", O.Lookups);
  if (!O.Only.empty()) {
    Figures F = O.Only == "recmgr" ? RunRecMgr(O, "BENCH.DAT") : RunSqlite(O, "raw.sqlite");
    std::printf(
        "%s: insert %.3f s (%.0f MB written, %.0f MB read, %.1f MB private), scan %.3f s, "
        "Get Equal %.3f us each, peak %.1f MB\n",
        O.Only.c_str(), F.InsertSec, F.WrittenMb, F.ReadMb, F.AnonAfterInsertMb, F.ScanSec,
        F.LookupSec * 1e6 / std::max(1u, O.Lookups), static_cast<double>(F.PeakKb) / 1024.0);
    bench::LeaveDir(O.Dir, Temporary);
    return F.Failures ? 1 : 0;
  }
  std::vector<Figures> Ms, Ss;
  std::vector<double> FileM, FileS;
  bool Agree = true;
  for (int Run = 0; Run < O.Runs; ++Run) {
    fs::remove("BENCH.DAT");
    fs::remove("raw.sqlite");
    Ms.push_back(bench::InChild<Figures>([&] { return RunRecMgr(O, "BENCH.DAT"); }));
    Ss.push_back(bench::InChild<Figures>([&] { return RunSqlite(O, "raw.sqlite"); }));
    FileM.push_back(static_cast<double>(fs::file_size("BENCH.DAT")) / 1e6);
    FileS.push_back(static_cast<double>(fs::file_size("raw.sqlite")) / 1e6);
    const Figures &M = Ms.back(), &S = Ss.back();
    Agree = Agree && M.Scanned == S.Scanned && M.Checksum == S.Checksum && M.Found == S.Found &&
            !M.Failures && !S.Failures;
  }
  auto Of = [](const std::vector<Figures>& V, double (*Get)(const Figures&)) {
    std::vector<double> Out;
    for (const Figures& F : V) Out.push_back(Get(F));
    return Out;
  };
  double PerLookup = 1e6 / std::max(1u, O.Lookups);
  std::printf("mode %s, %d paired run(s); medians, then ratios min / median / max\n",
              O.Mode.c_str(), O.Runs);
  std::printf("%-26s %11s %11s   %s\n", "", "RecMgrCall", "raw SQLite", "  min  median  max");
  Row("insert (s)", Of(Ms, [](const Figures& F) { return F.InsertSec; }),
      Of(Ss, [](const Figures& F) { return F.InsertSec; }), O.Txn() ? 1.15 : 0);
  Row("insert: written (MB)", Of(Ms, [](const Figures& F) { return F.WrittenMb; }),
      Of(Ss, [](const Figures& F) { return F.WrittenMb; }), O.Txn() ? 1.1 : 0);
  Row("insert: read (MB)", Of(Ms, [](const Figures& F) { return F.ReadMb; }),
      Of(Ss, [](const Figures& F) { return F.ReadMb; }), 0);
  Row("scan along key 0 (s)", Of(Ms, [](const Figures& F) { return F.ScanSec; }),
      Of(Ss, [](const Figures& F) { return F.ScanSec; }), 1.1);
  std::vector<double> LM, LS;
  for (const Figures& F : Ms) LM.push_back(F.LookupSec * PerLookup);
  for (const Figures& F : Ss) LS.push_back(F.LookupSec * PerLookup);
  Row("Get Equal (us each)", LM, LS, 1.0);
  Row("insert: private (MB)", Of(Ms, [](const Figures& F) { return F.AnonAfterInsertMb; }),
      Of(Ss, [](const Figures& F) { return F.AnonAfterInsertMb; }), 0);
  Row("peak memory (MB)",
      Of(Ms, [](const Figures& F) { return static_cast<double>(F.PeakKb) / 1024.0; }),
      Of(Ss, [](const Figures& F) { return static_cast<double>(F.PeakKb) / 1024.0; }), 0);
  Row("file size (MB)", FileM, FileS, 0);
  std::printf("%s\n", Agree ? "both sides read the same records in the same order"
                            : "THE TWO SIDES DISAGREE, or calls failed");

  bench::LeaveDir(O.Dir, Temporary);
  return Agree ? 0 : 1;
}
