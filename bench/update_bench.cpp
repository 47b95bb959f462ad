// Update benchmark: a history file of N records (245 bytes, the four keys of the new
// history layout), then U updates of records drawn at random, each committed on its own
// (RECMGR_COMMIT=each), through RecMgrCall and with raw SQLite on a table with the four
// keys as indexed columns (the engine's settings: 8 KiB pages, the write-ahead log,
// synchronous FULL). Two kinds of update: one that changes bytes of no key, and one
// that changes key 1 (a 30-byte field with duplicates). Reports the bytes written and
// the time per update of each side, in paired runs (ratios min / median / max).
#include <sqlite3.h>

#include <CLI/CLI.hpp>
#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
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

using history::RecLen;

// Times two engines on one deterministic plan. RunKind runs RunRecMgr and then RunSqlite, each in
// its own child process, once per pair. Both load the same records in one transaction, reopen the
// file, and only then start the clock and the byte count for the updates. Nth and MakeRecord
// derive every change from the options alone, so both sides must end with equal records. A
// checksum taken along key 3 after the timed part proves it, and a mismatch or a failed call makes
// the program exit with 1.
struct Options : history::Shape {
  uint32_t Updates = 500;
  int Runs = 3;
  std::string Dir;
};

// What one side measured, passed from the child to the parent through a pipe.
struct Figures {
  double Sec = 0;
  uint64_t Written = 0;
  uint64_t Checksum = 0;  // of the records as the updates left them
  int Failures = 0;
};

// Update N changes record Which(N): a byte past every key, or with MoveKey the first
// byte of key 1's field too (another value of the same pool, so duplicates stay).
struct Change {
  uint32_t Record;
  uint8_t Byte;
};

// The result depends only on the seed, N and the record count, so both sides get the same
// sequence. The record comes from the whole hash and the byte from bits 40 to 47. A record may be
// drawn more than once. Records must not be 0, which the option's range ensures.
Change Nth(const Options& O, uint32_t N) {
  uint64_t H = history::Mix64(O.Seed * 7777 + N);
  return {static_cast<uint32_t>(H % O.Records), static_cast<uint8_t>(H >> 40)};
}

// Offsets count from 0. With Byte 200, Rec[150] becomes 200 and, as 200 % 26 is 18, Rec[16]
// becomes 'S'. Neither offset lies in key 3 (offsets 0 to 15), so a record can still be found by
// that key after any number of updates.
void Apply(const Change& C, bool MoveKey, uint8_t* Rec) {
  Rec[150] = C.Byte;
  if (MoveKey) Rec[16] = static_cast<uint8_t>('A' + C.Byte % 26);
}

// The sum depends on order and wraps modulo 2^64: from 0, bytes 1, 2 give 133 but 2, 1 give 263.
// Both sides must therefore feed their records in the same key order.
uint64_t Sum(uint64_t Acc, const uint8_t* P) {
  for (std::size_t I = 0; I < RecLen; ++I) Acc = Acc * 131 + P[I];
  return Acc;
}

// ---- Through RecMgrCall.

void BuildRecMgr(const Options& O, const std::string& Name, Figures& F) {
  history::InsertOrder Order(O);
  std::string Pos(PosBlockLen, ' '), FileName = Name + " ", Spec = history::Spec();
  Spec.resize(768, ' ');
  uint8_t Rec[RecLen], Owner[16] = {};
  std::string Key(16, ' '), None(PosBlockLen, ' ');
  auto Check = [&](int16_t St) { F.Failures += St != 0; };
  Check(Call(OpCreate, Pos, reinterpret_cast<uint8_t*>(Spec.data()), Spec.size(), 80, FileName, 0));
  // The library rewrites the file names it is given, so the open gets a fresh copy.
  FileName = Name + " ";
  Check(Call(OpOpen, Pos, Owner, sizeof Owner, 0, FileName, 0));
  // One transaction around the load keeps the commit-each policy from committing every insert.
  Check(Call(OpBeginTran, None, Rec, 0, 0, Key, 0));
  for (uint32_t N = 0; N < O.Records; ++N) {
    history::MakeRecord(O, Order[N], Rec);
    Check(Call(OpInsert, Pos, Rec, RecLen, RecLen, Key, 0));
  }
  Check(Call(OpEndTran, None, Rec, 0, 0, Key, 0));
  Check(Call(OpClose, Pos, Rec, 0, 0, Key, 0));
}

Figures RunRecMgr(const Options& O, const std::string& Name, bool MoveKey) {
  Figures F;
  // Set before the library is loaded and before the first call, so the policy is in place for all
  // of them.
  setenv("RECMGR_COMMIT", "each", 1);
  RecMgrLoad();
  BuildRecMgr(O, Name, F);
  std::string Pos(PosBlockLen, ' '), FileName = Name + " ", Key(16, ' ');
  uint8_t Rec[RecLen], Owner[16] = {};
  if (Call(OpOpen, Pos, Owner, sizeof Owner, 0, FileName, 0) != 0) ++F.Failures;
  // Taken after the load and the reopening, so neither counts towards the updates.
  history::Io Before = history::IoSoFar();
  auto T = std::chrono::steady_clock::now();
  for (uint32_t N = 0; N < O.Updates; ++N) {
    Change C = Nth(O, N);
    history::MakeRecord(O, C.Record, Rec);  // its unique key 3: bytes 1-16
    Key.assign(reinterpret_cast<char*>(Rec), 16);
    // Replaces the generated record with the stored one, so the update starts from what earlier
    // updates left.
    if (Call(OpGetEqual, Pos, Rec, RecLen, RecLen, Key, 3) != 0) ++F.Failures;
    Apply(C, MoveKey, Rec);
    if (Call(OpUpdate, Pos, Rec, RecLen, RecLen, Key, 3) != 0) ++F.Failures;
  }
  // Time and bytes are both taken before the scan and the close, so what those cost stays out of
  // the figures.
  F.Sec = Since(T);
  F.Written = history::IoSoFar().Written - Before.Written;
  for (int16_t St = Call(OpGetFirst, Pos, Rec, RecLen, RecLen, Key, 3); St == 0;
       St = Call(OpGetNext, Pos, Rec, RecLen, RecLen, Key, 3))
    F.Checksum = Sum(F.Checksum, Rec);
  if (Call(OpClose, Pos, Rec, 0, 0, Key, 0) != 0) ++F.Failures;
  return F;
}

// ---- Raw SQLite: the same rows, the four keys as indexed columns.

void Exec(sqlite3* Db, const char* Sql, Figures& F) {
  if (!bench::SqlExec(Db, Sql)) ++F.Failures;
}

Figures RunSqlite(const Options& O, const std::string& Path, bool MoveKey) {
  Figures F;
  history::InsertOrder Order(O);
  sqlite3* Db = nullptr;
  if (sqlite3_open(Path.c_str(), &Db) != SQLITE_OK) {
    ++F.Failures;
    return F;
  }
  // The page size has to come first: SQLite cannot change it once the database is in WAL mode. The
  // high checkpoint threshold, in pages, keeps the copying of the log back into the database out
  // of the timed updates until the log grows that long.
  Exec(Db,
       "PRAGMA page_size = 8192; PRAGMA journal_mode = WAL; PRAGMA synchronous = FULL;"
       "PRAGMA wal_autocheckpoint = 100000;"
       "CREATE TABLE rec(pos INTEGER PRIMARY KEY, k0 BLOB, k1 BLOB, k2 BLOB, k3 BLOB, data BLOB);"
       "CREATE INDEX rec_k0 ON rec(k0); CREATE INDEX rec_k1 ON rec(k1);"
       "CREATE INDEX rec_k2 ON rec(k2); CREATE UNIQUE INDEX rec_k3 ON rec(k3);",
       F);
  sqlite3_stmt* Ins = nullptr;
  sqlite3_prepare_v2(Db, "INSERT INTO rec(k0, k1, k2, k3, data) VALUES(?, ?, ?, ?, ?)", -1, &Ins,
                     nullptr);
  uint8_t Rec[RecLen];
  Exec(Db, "BEGIN", F);
  for (uint32_t N = 0; N < O.Records; ++N) {
    history::MakeRecord(O, Order[N], Rec);
    bench::BindHistoryRow(Ins, Rec, RecLen);
    if (sqlite3_step(Ins) != SQLITE_DONE) ++F.Failures;
    sqlite3_reset(Ins);
  }
  Exec(Db, "COMMIT", F);
  sqlite3_finalize(Ins);
  // Closing the last connection checkpoints the log into the database, so the updates start with
  // an empty log. The statement has to be finalized first, or the close is refused.
  sqlite3_close(Db);

  if (sqlite3_open(Path.c_str(), &Db) != SQLITE_OK) ++F.Failures;
  // These two settings belong to the connection and must be repeated; the page size and WAL mode
  // persist in the file.
  Exec(Db, "PRAGMA synchronous = FULL; PRAGMA wal_autocheckpoint = 100000;", F);
  sqlite3_stmt *Get = nullptr, *Put = nullptr;
  sqlite3_prepare_v2(Db, "SELECT pos, data FROM rec WHERE k3 = ?", -1, &Get, nullptr);
  sqlite3_prepare_v2(Db,
                     MoveKey ? "UPDATE rec SET data = ?2, k1 = ?3 WHERE pos = ?1"
                             : "UPDATE rec SET data = ?2 WHERE pos = ?1",
                     -1, &Put, nullptr);
  history::Io Before = history::IoSoFar();
  auto T = std::chrono::steady_clock::now();
  for (uint32_t N = 0; N < O.Updates; ++N) {
    Change C = Nth(O, N);
    history::MakeRecord(O, C.Record, Rec);
    sqlite3_bind_blob(Get, 1, Rec, 16, SQLITE_STATIC);
    if (sqlite3_step(Get) != SQLITE_ROW) ++F.Failures;
    int64_t Pos = sqlite3_column_int64(Get, 0);
    std::memcpy(Rec, sqlite3_column_blob(Get, 1), RecLen);
    // The reset comes after the copy because the blob pointer is valid only while the statement
    // stays on its row.
    sqlite3_reset(Get);
    Apply(C, MoveKey, Rec);
    sqlite3_bind_int64(Put, 1, Pos);
    sqlite3_bind_blob(Put, 2, Rec, RecLen, SQLITE_STATIC);
    // Keeps column k1 equal to the key bytes inside data. Without MoveKey the statement has no ?3,
    // so this bind only returns an error that does not affect the update.
    sqlite3_bind_blob(Put, 3, Rec + 16, 30, SQLITE_STATIC);
    // No BEGIN is open, so each step commits by itself.
    if (sqlite3_step(Put) != SQLITE_DONE) ++F.Failures;
    sqlite3_reset(Put);
  }
  F.Sec = Since(T);
  F.Written = history::IoSoFar().Written - Before.Written;
  sqlite3_finalize(Get);
  sqlite3_finalize(Put);
  sqlite3_stmt* All = nullptr;
  // Blobs compare byte by byte, and this order has to match the other side's walk along key 3.
  sqlite3_prepare_v2(Db, "SELECT data FROM rec ORDER BY k3", -1, &All, nullptr);
  while (sqlite3_step(All) == SQLITE_ROW)
    F.Checksum = Sum(F.Checksum, static_cast<const uint8_t*>(sqlite3_column_blob(All, 0)));
  sqlite3_finalize(All);
  sqlite3_close(Db);
  return F;
}

// Sorts its own copy, so the caller's run order stays. An even count gives the upper middle value:
// 1, 2, 3, 4 yields 3.
double Median(std::vector<double> V) {
  std::sort(V.begin(), V.end());
  return V.empty() ? 0 : V[V.size() / 2];
}

bool RunKind(const Options& O, bool MoveKey) {
  namespace fs = std::filesystem;
  std::vector<double> BytesM, BytesS, TimeM, TimeS, RatioBytes, RatioTime;
  bool Agree = true;
  for (int Run = 0; Run < O.Runs; ++Run) {
    // Each run starts from new files; a leftover table would make CREATE TABLE fail, and a log
    // must not outlive its database.
    fs::remove("UPDATE.DAT");
    fs::remove("raw.sqlite");
    fs::remove("raw.sqlite-wal");
    Figures M = bench::InChild<Figures>([&] { return RunRecMgr(O, "UPDATE.DAT", MoveKey); });
    Figures S = bench::InChild<Figures>([&] { return RunSqlite(O, "raw.sqlite", MoveKey); });
    Agree = Agree && !M.Failures && !S.Failures && M.Checksum == S.Checksum;
    double Each = 1.0 / O.Updates;
    BytesM.push_back(static_cast<double>(M.Written) * Each);
    BytesS.push_back(static_cast<double>(S.Written) * Each);
    TimeM.push_back(M.Sec * Each * 1e6);
    TimeS.push_back(S.Sec * Each * 1e6);
    // Ratios are formed within a pair, so the median printed is that of the ratios, not the ratio
    // of the medians. The floor avoids dividing by zero.
    RatioBytes.push_back(BytesM.back() / std::max(1.0, BytesS.back()));
    RatioTime.push_back(TimeM.back() / std::max(1e-9, TimeS.back()));
  }
  // Needs at least one value, which the lower limit of --runs provides.
  auto MinMax = [](const std::vector<double>& V) {
    return std::make_pair(*std::min_element(V.begin(), V.end()),
                          *std::max_element(V.begin(), V.end()));
  };
  auto [Bmin, Bmax] = MinMax(RatioBytes);
  auto [Tmin, Tmax] = MinMax(RatioTime);
  // 8216 is an 8192-byte page plus the 24-byte frame header of SQLite's log, so 41080 bytes print
  // as 5.0 pages.
  std::printf(
      "%-22s written %8.0f B (%4.1f pages) vs %8.0f B (%4.1f pages), %4.2f / %4.2f / %4.2f;"
      "  time %7.1f us vs %7.1f us, %4.2f / %4.2f / %4.2f%s\n",
      MoveKey ? "update moving key 1" : "update of no key", Median(BytesM), Median(BytesM) / 8216.0,
      Median(BytesS), Median(BytesS) / 8216.0, Bmin, Median(RatioBytes), Bmax, Median(TimeM),
      Median(TimeS), Tmin, Median(RatioTime), Tmax,
      Agree ? "" : "  THE TWO SIDES DISAGREE, or calls failed");
  return Agree;
}

}  // namespace

int main(int argc, char** argv) {
  Options O;
  // Set before parsing, so it is the default that -n overrides.
  O.Records = 20000;
  CLI::App App{
      "Update benchmark: bytes written and time per update committed on its own, RecMgrCall "
      "against raw SQLite"};
  App.add_option("-n,--records", O.Records, "number of records")->check(CLI::Range(1u, 10000000u));
  App.add_option("-u,--updates", O.Updates, "number of updates")->check(CLI::Range(1u, 1000000u));
  App.add_option("--runs", O.Runs, "paired runs")->check(CLI::Range(1, 50));
  App.add_option("-d,--dir", O.Dir, "directory for the files (default: a fresh temporary one)");
  CLI11_PARSE(App, argc, argv);

  bool Temporary = false;
  if (!bench::EnterDir(O.Dir, "update-bench", Temporary)) return 1;
  std::printf(
      "%u records, %u updates each committed on its own; record manager vs raw SQLite per "
      "update (a page written to the log is 8,216 bytes); medians, ratios min / median / max\n",
      O.Records, O.Updates);
  bool Agree = RunKind(O, false);
  // RunKind stands left of && so that the second kind runs even when the first disagreed.
  Agree = RunKind(O, true) && Agree;
  bench::LeaveDir(O.Dir, Temporary);
  return Agree ? 0 : 1;
}
