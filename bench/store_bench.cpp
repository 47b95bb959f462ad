// The local stores against their embedded peers, on one workload: 245-byte records with
// a unique 8-byte key 0 and a 4-byte key 1 with duplicates. Each side, in a child process
// of its own pinned to one core:
//   recmgr-lmdb, recmgr-sqlite  the record manager through RecMgrCall, new file on each store
//   lmdb      raw LMDB with the store's sub-databases (records by position, key 0, key 1
//             with sorted duplicates) and the same durability (a synced commit)
//   sqlite    raw SQLite with the SQLite store's settings (8 KiB pages, 64 MiB cache,
//             write-ahead log, synchronous FULL): a table and two indexes
//   bdb       Berkeley DB, three B-trees in one transactional environment (64 MiB cache,
//             8 KiB pages, a synced log at commit)
// and measures: the insert of every record in one transaction, Get Equal along key 0 at
// random (a read transaction each on the raw sides, as each call of the record manager
// reads afresh), a scan of every record along key 0, and durable updates (Begin, Get
// Equal, Update, End: one synced commit each). Every side must read the same records
// (a checksum over what each read returns). Rounds alternate the sides; the ratios are
// of paired rounds, min / median / max. Also: bytes written by the insert, file size,
// the side's resident anonymous memory at its highest (RssAnon, looked at every 65,536
// inserts and after each phase: not the mapped file pages). Instructions
// per call: bench/store_instructions runs one side under callgrind with two counts of
// lookups and of scans (--scans) and divides the difference.
#include <db.h>
#include <lmdb.h>
#include <sched.h>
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
#include <map>
#include <random>
#include <string>
#include <vector>

#include "HistoryRecords.h"
#include "BenchSupport.h"
#include "recmgr/RecMgrCall.h"
#include "recmgr/RecMgrCodes.h"
#include "recmgr/RecordManager.h"

namespace {

using bench::Call;
using bench::Since;

// Runs one fixed workload (bulk insert, lookups by key, scans, single-record commits) on up to
// five storage sides and compares their times, bytes and memory. main enters a working directory
// and, round by round, has InChild clear the old files and run RunSide in a pinned child, which
// picks one of four Run functions. These share MakeRecord, Picks and Changed, so they handle the
// same records in the same order, and each folds what it reads into a checksum. main then checks
// counts and checksums against the first side and prints medians and paired ratios. A new side
// must keep the seeds, the order of phases and the 16 bytes summed per read.
constexpr std::size_t RecLen = 245;
constexpr int PageSize = 8192;
constexpr int CacheMb = 64;

struct Options {
  uint32_t Records = 100000;
  uint32_t Lookups = 200000;
  uint32_t Updates = 1000;
  int Scans = 1;  // the scan along key 0, this many times
  int Runs = 5;
  int Cpu = -1;  // -1: the last one
  std::string Dir;
  std::vector<std::string> Sides = {"recmgr-lmdb", "recmgr-sqlite", "lmdb", "sqlite", "bdb"};
};

// Comes back to the parent from a child process, so it holds plain numbers only: a pointer made in
// the child would mean nothing there.
struct Figures {
  double Insert = 0, Lookup = 0, Scan = 0, Update = 0;  // seconds
  uint64_t Scanned = 0, Found = 0, Updated = 0, Checksum = 0;
  double WrittenMb = 0, FileMb = 0, AnonMb = 0;
  int Failures = 0;
};

using history::Mix64;

// Record I: key 0 unique (a mixed number, big-endian, so that inserts come at random in
// its order), key 1 one of 1000 values, then bytes of no key.
void MakeRecord(uint32_t I, uint8_t* Rec) {
  // Most significant byte first, so that comparing the bytes orders the keys as the numbers.
  // Record 1234 gets 234 as its key 1, stored as 00 00 00 EA.
  uint64_t K = Mix64(I);
  for (int B = 0; B < 8; ++B) Rec[B] = static_cast<uint8_t>(K >> (56 - 8 * B));
  uint32_t D = I % 1000;
  for (int B = 0; B < 4; ++B) Rec[8 + B] = static_cast<uint8_t>(D >> (24 - 8 * B));
  // The filler takes a new mixed value at offsets 12, 20, 28 and so on. Offsets 12 to 15 use its
  // bytes 4 to 7 and offsets 16 to 19 its bytes 0 to 3, so each value fills eight bytes.
  uint64_t F = K;
  for (std::size_t B = 12; B < RecLen; ++B) {
    if ((B & 7) == 4) F = Mix64(F);
    Rec[B] = static_cast<uint8_t>(F >> (8 * (B & 7)));
  }
}

// Depends on order as well as content: from 0, the bytes 1, 2 give 133 and 2, 1 give 263. The
// callers carry Acc on from lookups into scans, so sides agree only if they read the same records
// in the same sequence. Overflow wraps, which is defined for unsigned numbers.
uint64_t Sum(uint64_t Acc, const uint8_t* P, std::size_t N) {
  for (std::size_t I = 0; I < N; ++I) Acc = Acc * 131 + P[I];
  return Acc;
}

using Clock = std::chrono::steady_clock;

// Takes wchar, the bytes this process has handed to write calls since it started, whether or not
// they have reached the disk. Callers subtract an earlier reading to get one phase. Without
// /proc/self/io the result is 0.
double WrittenMb() {
  std::FILE* F = std::fopen("/proc/self/io", "r");
  if (!F) return 0;
  char Name[64];
  unsigned long long V = 0, W = 0;
  while (std::fscanf(F, "%63s %llu", Name, &V) == 2)
    if (std::strcmp(Name, "wchar:") == 0) W = V;
  std::fclose(F);
  return static_cast<double>(W) / 1e6;
}

// The same random record numbers on every side.
struct Picks {
  std::mt19937_64 R;
  std::uniform_int_distribution<uint32_t> D;
  // The distribution includes both ends, hence N - 1. N must not be 0, which would wrap to
  // 4294967295; main accepts no fewer than 1000 records.
  Picks(uint32_t N, uint64_t Seed) : R(Seed), D(0, N - 1) {}
  uint32_t Next() { return D(R); }
};

// What every side does with one record read: the checksum, and a change of an update.
void Changed(uint8_t* Rec, uint32_t Round) {
  // Bytes 200 to 203 lie outside both keys, so the raw sides rewrite the record and leave their
  // indexes alone. Round 258 is stored as 02 01 00 00, so successive updates of a record write
  // different bytes.
  for (int B = 0; B < 4; ++B) Rec[200 + B] = static_cast<uint8_t>(Round >> (8 * B));
}

// ---- The record manager.

std::string U16(int V) { return {static_cast<char>(V & 0xFF), static_cast<char>(V >> 8)}; }
std::string KeySpec(int Pos, int Len, int Flags) {
  return U16(Pos) + U16(Len) + U16(Flags) + std::string(10, '\0');
}

// Runs the workload through the record manager on the store named by Store. A failed call is
// counted and the run goes on, so one Figures shows everything that went wrong.
Figures RunRecMgr(const Options& O, const char* Store) {
  Figures F;
  // The environment is set before RecMgrLoad, so the store and cache size are in place for
  // whatever loading reads.
  setenv("RECMGR_STORE", Store, 1);
  setenv("RECMGR_CACHE_MB", std::to_string(CacheMb).c_str(), 1);
  RecMgrLoad();
  // None is the position block for Begin and End, which concern no single file, while Pos belongs
  // to the open file.
  std::string Pos(PosBlockLen, ' '), None(PosBlockLen, ' '), Name = "BENCH.DAT ";
  // Key 0 unique (bytes compared as they are), key 1 with duplicates.
  std::string Spec = U16(RecLen) + U16(4096) + U16(2) + std::string(10, '\0') + KeySpec(1, 8, 0) +
                     KeySpec(9, 4, KfDuplicates);
  // The area grows to 768 bytes, but the length passed to Create stays 48: 16 bytes for the file
  // and 16 for each key.
  Spec.resize(768, ' ');
  if (Call(OpCreate, Pos, reinterpret_cast<uint8_t*>(Spec.data()), Spec.size(), 48, Name, 0) != 0)
    ++F.Failures;
  uint8_t Rec[RecLen], Owner[16] = {};
  std::string Key(8, ' ');
  Name = "BENCH.DAT ";
  // Taken after Create, so the insert figures cover the open, the one transaction and its commit.
  double W0 = WrittenMb();
  auto T = Clock::now();
  if (Call(OpOpen, Pos, Owner, sizeof Owner, 0, Name, 0) != 0) ++F.Failures;
  if (Call(OpBeginTran, None, Rec, 0, 0, Key, 0) != 0) ++F.Failures;
  for (uint32_t I = 0; I < O.Records; ++I) {
    // True at record numbers 65535, 131071 and so on, so 100000 records give one look during the
    // insert. The highest value seen is kept.
    if ((I & 0xFFFF) == 0xFFFF) F.AnonMb = std::max(F.AnonMb, bench::AnonMb());
    MakeRecord(I, Rec);
    if (Call(OpInsert, Pos, Rec, RecLen, RecLen, Key, 0) != 0) ++F.Failures;
  }
  if (Call(OpEndTran, None, Rec, 0, 0, Key, 0) != 0) ++F.Failures;
  F.Insert = Since(T);
  F.WrittenMb = WrittenMb() - W0;
  F.AnonMb = std::max(F.AnonMb, bench::AnonMb());

  Picks P(O.Records, 7);
  T = Clock::now();
  for (uint32_t N = 0; N < O.Lookups; ++N) {
    // Rebuilds the record from its number just to get its key. Every number drawn was inserted, so
    // main expects Found to equal Lookups.
    MakeRecord(P.Next(), Rec);
    Key.assign(reinterpret_cast<char*>(Rec), 8);
    if (Call(OpGetEqual, Pos, Rec, RecLen, RecLen, Key, 0) == 0) {
      ++F.Found;
      F.Checksum = Sum(F.Checksum, Rec, 16);
    }
  }
  F.Lookup = Since(T);

  T = Clock::now();
  for (int Pass = 0; Pass < O.Scans; ++Pass) {
    // Any status other than 0 ends the pass, an error as well as the end of the file. main tells
    // them apart by comparing Scanned with records times passes.
    for (int16_t S = Call(OpGetFirst, Pos, Rec, RecLen, RecLen, Key, 0); S == 0;
         S = Call(OpGetNext, Pos, Rec, RecLen, RecLen, Key, 0)) {
      ++F.Scanned;
      F.Checksum = Sum(F.Checksum, Rec, 16);
    }
  }
  F.Scan = Since(T) / O.Scans;
  F.AnonMb = std::max(F.AnonMb, bench::AnonMb());

  Picks U(O.Records, 11);
  T = Clock::now();
  for (uint32_t N = 0; N < O.Updates; ++N) {
    MakeRecord(U.Next(), Rec);
    Key.assign(reinterpret_cast<char*>(Rec), 8);
    // Begin comes before the read so that Get Equal and Update share a transaction, and End inside
    // the loop makes each update a commit of its own.
    if (Call(OpBeginTran, None, Rec, 0, 0, Key, 0) != 0) ++F.Failures;
    if (Call(OpGetEqual, Pos, Rec, RecLen, RecLen, Key, 0) != 0) ++F.Failures;
    Changed(Rec, N);
    if (Call(OpUpdate, Pos, Rec, RecLen, RecLen, Key, 0) == 0) ++F.Updated;
    if (Call(OpEndTran, None, Rec, 0, 0, Key, 0) != 0) ++F.Failures;
  }
  F.Update = Since(T);
  if (Call(OpClose, Pos, Rec, 0, 0, Key, 0) != 0) ++F.Failures;
  F.AnonMb = std::max(F.AnonMb, bench::AnonMb());
  // Read after Close, from the working directory that main entered; the file names of all sides
  // are relative to it.
  F.FileMb = static_cast<double>(std::filesystem::file_size("BENCH.DAT")) / 1e6;
  return F;
}

// ---- Raw LMDB: the store's sub-databases and entries, without the record manager.

void BE64(char* P, uint64_t V) {
  // Fills from the last byte backwards, so 258 ends in 01 02. Positions stored this way sort as
  // bytes in the order of their numbers.
  for (int I = 7; I >= 0; --I, V >>= 8) P[I] = static_cast<char>(V & 0xFF);
}
uint64_t GetBE64(const void* V) {
  const auto* P = static_cast<const uint8_t*>(V);
  uint64_t X = 0;
  for (int I = 0; I < 8; ++I) X = X << 8 | P[I];
  return X;
}

// Key 0 leads to a 16-byte entry whose second half is the record's position, and the position
// leads to the record, so each lookup takes two reads. The unnamed parameter is not used.
Figures RunLmdb(const Options& O, const char*) {
  Figures F;
  MDB_env* Env = nullptr;
  mdb_env_create(&Env);
  // Named sub-databases need this limit, and LMDB takes it only before the environment is opened.
  mdb_env_set_maxdbs(Env, 8);
  // The store's map size (RECMGR_LMDB_MAP_MB, default 64 GiB of address space).
  const char* Map = std::getenv("RECMGR_LMDB_MAP_MB");
  // The setting is in MiB and shifted to bytes: 65536 << 20 is 64 GiB. Text that is no number,
  // zero or a negative value gives the default. The map is also the upper limit on the file's
  // size.
  mdb_env_set_mapsize(
      Env,
      (Map && std::atol(Map) > 0 ? static_cast<std::size_t>(std::atol(Map)) : std::size_t{65536})
          << 20);
  // MDB_NOSUBDIR makes the path the data file itself, with its lock file beside it as
  // raw.lmdb-lock. No flag turns syncing off, so each commit that writes is synced.
  if (mdb_env_open(Env, "raw.lmdb", MDB_NOSUBDIR | MDB_NOTLS, 0644) != 0) {
    ++F.Failures;
    return F;
  }
  MDB_txn* T0 = nullptr;
  MDB_dbi Records = 0, K0 = 0, K1 = 0;
  mdb_txn_begin(Env, nullptr, 0, &T0);
  // MDB_INTEGERKEY compares keys as native integers, so positions are passed as a plain uint64_t
  // here and not through BE64. In key.1, MDB_DUPFIXED requires all entries under a key to have one
  // size, here 16 bytes.
  mdb_dbi_open(T0, "records", MDB_CREATE | MDB_INTEGERKEY, &Records);
  mdb_dbi_open(T0, "key.0", MDB_CREATE, &K0);
  mdb_dbi_open(T0, "key.1", MDB_CREATE | MDB_DUPSORT | MDB_DUPFIXED, &K1);
  mdb_txn_commit(T0);
  uint8_t Rec[RecLen];
  double W0 = WrittenMb();
  auto T = Clock::now();
  MDB_txn* Txn = nullptr;
  mdb_txn_begin(Env, nullptr, 0, &Txn);
  for (uint32_t I = 0; I < O.Records; ++I) {
    if ((I & 0xFFFF) == 0xFFFF) F.AnonMb = std::max(F.AnonMb, bench::AnonMb());
    MakeRecord(I, Rec);
    // Positions start at 1 and rise with I. MDB_APPEND below depends on that, as it refuses a key
    // that is not above the last one.
    uint64_t Pos = I + 1;
    char E[16];
    BE64(E, Pos);  // sequence: the position will do
    BE64(E + 8, Pos);
    MDB_val PK{8, &Pos}, RV{RecLen, Rec}, K{8, Rec}, D{16, E}, K1V{4, Rec + 8};
    // MDB_NOOVERWRITE makes a repeated key 0 fail instead of replacing the entry, which is what
    // keeps the key unique.
    if (mdb_put(Txn, K0, &K, &D, MDB_NOOVERWRITE) != 0) ++F.Failures;
    if (mdb_put(Txn, Records, &PK, &RV, MDB_APPEND) != 0) ++F.Failures;
    if (mdb_put(Txn, K1, &K1V, &D, 0) != 0) ++F.Failures;
  }
  if (mdb_txn_commit(Txn) != 0) ++F.Failures;
  F.Insert = Since(T);
  F.WrittenMb = WrittenMb() - W0;

  Picks P(O.Records, 7);
  MDB_txn* R = nullptr;
  mdb_txn_begin(Env, nullptr, MDB_RDONLY, &R);
  // Reset gives up the snapshot but keeps the handle, so each lookup can renew it for a fresh view
  // without allocating a transaction.
  mdb_txn_reset(R);
  T = Clock::now();
  for (uint32_t N = 0; N < O.Lookups; ++N) {
    MakeRecord(P.Next(), Rec);
    mdb_txn_renew(R);
    MDB_val K{8, Rec}, D{};
    if (mdb_get(R, K0, &K, &D) == 0) {
      // The position is the second half of the entry. It is turned back into a native integer
      // because records is keyed that way.
      uint64_t Pos = GetBE64(static_cast<char*>(D.mv_data) + 8);
      MDB_val PK{8, &Pos}, RV{};
      if (mdb_get(R, Records, &PK, &RV) == 0) {
        // The value points into the memory map and holds only while the transaction lasts, so it
        // is copied before the reset below.
        std::memcpy(Rec, RV.mv_data, RecLen);
        ++F.Found;
        F.Checksum = Sum(F.Checksum, Rec, 16);
      }
    }
    mdb_txn_reset(R);
  }
  F.Lookup = Since(T);

  T = Clock::now();
  for (int Pass = 0; Pass < O.Scans; ++Pass) {
    mdb_txn_renew(R);
    MDB_cursor* C = nullptr;
    mdb_cursor_open(R, K0, &C);
    MDB_val K{}, D{};
    for (int Rc = mdb_cursor_get(C, &K, &D, MDB_FIRST); Rc == 0;
         Rc = mdb_cursor_get(C, &K, &D, MDB_NEXT)) {
      uint64_t Pos = GetBE64(static_cast<char*>(D.mv_data) + 8);
      MDB_val PK{8, &Pos}, RV{};
      // A record that cannot be fetched is skipped, which leaves Scanned short and makes main
      // report the side.
      if (mdb_get(R, Records, &PK, &RV) != 0) continue;
      std::memcpy(Rec, RV.mv_data, RecLen);
      ++F.Scanned;
      F.Checksum = Sum(F.Checksum, Rec, 16);
    }
    mdb_cursor_close(C);
    mdb_txn_reset(R);
  }
  F.Scan = Since(T) / O.Scans;
  F.AnonMb = std::max(F.AnonMb, bench::AnonMb());

  Picks U(O.Records, 11);
  T = Clock::now();
  for (uint32_t N = 0; N < O.Updates; ++N) {
    MakeRecord(U.Next(), Rec);
    MDB_txn* W = nullptr;
    mdb_txn_begin(Env, nullptr, 0, &W);
    MDB_val Key{8, Rec}, E{};
    if (mdb_get(W, K0, &Key, &E) == 0) {
      uint64_t Pos = GetBE64(static_cast<char*>(E.mv_data) + 8);
      MDB_val PK{8, &Pos}, RV{};
      if (mdb_get(W, Records, &PK, &RV) == 0) {
        // Pages of the map are read-only to the program, so the record is changed in a copy and
        // put back under the same position.
        std::memcpy(Rec, RV.mv_data, RecLen);
        Changed(Rec, N);
        MDB_val NV{RecLen, Rec};
        if (mdb_put(W, Records, &PK, &NV, 0) == 0) ++F.Updated;
      }
    }
    if (mdb_txn_commit(W) != 0) ++F.Failures;
  }
  F.Update = Since(T);
  // R was only reset, so its handle still exists. LMDB wants every transaction ended before the
  // environment closes.
  mdb_txn_abort(R);
  mdb_env_close(Env);
  F.AnonMb = std::max(F.AnonMb, bench::AnonMb());
  F.FileMb = static_cast<double>(std::filesystem::file_size("raw.lmdb")) / 1e6;
  return F;
}

// ---- Raw SQLite with the SQLite store's settings.

void Exec(sqlite3* Db, const char* Sql, Figures& F) {
  if (!bench::SqlExec(Db, Sql)) ++F.Failures;
}

// The table is a B-tree by pos, since an INTEGER PRIMARY KEY is the rowid, and the two indexes
// stand for the keys. The data column holds the whole record, so the key bytes are stored there
// too.
Figures RunSqlite(const Options& O, const char*) {
  Figures F;
  sqlite3* Db = nullptr;
  if (sqlite3_open("raw.sqlite", &Db) != SQLITE_OK) {
    ++F.Failures;
    return F;
  }
  // A positive cache_size counts pages: 67108864 / 8492 gives 7902. The page size comes first,
  // because it cannot be changed once the database is in WAL mode. Under synchronous FULL each
  // commit syncs the log.
  std::string Pragmas =
      "PRAGMA page_size = " + std::to_string(PageSize) +
      "; PRAGMA cache_size = " + std::to_string(CacheMb * 1024 * 1024 / (PageSize + 300)) +
      "; PRAGMA journal_mode = WAL; PRAGMA synchronous = FULL;"
      " PRAGMA wal_autocheckpoint = 100000;";
  Exec(Db, Pragmas.c_str(), F);
  Exec(Db,
       "CREATE TABLE rec(pos INTEGER PRIMARY KEY, k0 BLOB, k1 BLOB, data BLOB);"
       "CREATE UNIQUE INDEX rec_k0 ON rec(k0); CREATE INDEX rec_k1 ON rec(k1);",
       F);
  sqlite3_stmt *Ins = nullptr, *Get = nullptr, *Put = nullptr, *Scan = nullptr;
  sqlite3_prepare_v2(Db, "INSERT INTO rec(pos, k0, k1, data) VALUES(?, ?, ?, ?)", -1, &Ins,
                     nullptr);
  uint8_t Rec[RecLen];
  double W0 = WrittenMb();
  auto T = Clock::now();
  // Without an explicit transaction every INSERT would commit, and sync, by itself.
  Exec(Db, "BEGIN", F);
  for (uint32_t I = 0; I < O.Records; ++I) {
    if ((I & 0xFFFF) == 0xFFFF) F.AnonMb = std::max(F.AnonMb, bench::AnonMb());
    MakeRecord(I, Rec);
    sqlite3_bind_int64(Ins, 1, I + 1);
    // SQLITE_STATIC makes SQLite use Rec in place without a copy, so Rec must stay unchanged until
    // the step is done.
    sqlite3_bind_blob(Ins, 2, Rec, 8, SQLITE_STATIC);
    sqlite3_bind_blob(Ins, 3, Rec + 8, 4, SQLITE_STATIC);
    sqlite3_bind_blob(Ins, 4, Rec, RecLen, SQLITE_STATIC);
    if (sqlite3_step(Ins) != SQLITE_DONE) ++F.Failures;
    // A statement that has been stepped must be reset before it takes new bindings.
    sqlite3_reset(Ins);
  }
  Exec(Db, "COMMIT", F);
  F.Insert = Since(T);
  F.WrittenMb = WrittenMb() - W0;

  sqlite3_prepare_v2(Db, "SELECT pos, data FROM rec WHERE k0 = ?", -1, &Get, nullptr);
  Picks P(O.Records, 7);
  T = Clock::now();
  for (uint32_t N = 0; N < O.Lookups; ++N) {
    MakeRecord(P.Next(), Rec);
    sqlite3_bind_blob(Get, 1, Rec, 8, SQLITE_STATIC);
    if (sqlite3_step(Get) == SQLITE_ROW) {
      std::memcpy(Rec, sqlite3_column_blob(Get, 1), RecLen);
      ++F.Found;
      F.Checksum = Sum(F.Checksum, Rec, 16);
    }
    // Outside BEGIN the read transaction lasts as long as the statement, so this reset ends it and
    // the next lookup starts another.
    sqlite3_reset(Get);
  }
  F.Lookup = Since(T);

  // ORDER BY fixes the sequence of rows, which the checksum needs to match the other sides.
  sqlite3_prepare_v2(Db, "SELECT data FROM rec ORDER BY k0", -1, &Scan, nullptr);
  T = Clock::now();
  for (int Pass = 0; Pass < O.Scans; ++Pass) {
    while (sqlite3_step(Scan) == SQLITE_ROW) {
      std::memcpy(Rec, sqlite3_column_blob(Scan, 0), RecLen);
      ++F.Scanned;
      F.Checksum = Sum(F.Checksum, Rec, 16);
    }
    sqlite3_reset(Scan);
  }
  F.Scan = Since(T) / O.Scans;
  F.AnonMb = std::max(F.AnonMb, bench::AnonMb());

  sqlite3_prepare_v2(Db, "UPDATE rec SET data = ? WHERE pos = ?", -1, &Put, nullptr);
  Picks U(O.Records, 11);
  T = Clock::now();
  for (uint32_t N = 0; N < O.Updates; ++N) {
    MakeRecord(U.Next(), Rec);
    // IMMEDIATE takes the write lock before the read, so the transaction need not upgrade from
    // reader to writer halfway.
    Exec(Db, "BEGIN IMMEDIATE", F);
    // SQLITE_TRANSIENT has SQLite copy the key, because Rec is overwritten with the row below
    // while the binding remains.
    sqlite3_bind_blob(Get, 1, Rec, 8, SQLITE_TRANSIENT);
    if (sqlite3_step(Get) == SQLITE_ROW) {
      int64_t Pos = sqlite3_column_int64(Get, 0);
      // The column's memory is valid only until the statement is stepped or reset, so the copy
      // comes before the reset.
      std::memcpy(Rec, sqlite3_column_blob(Get, 1), RecLen);
      sqlite3_reset(Get);
      Changed(Rec, N);
      sqlite3_bind_blob(Put, 1, Rec, RecLen, SQLITE_STATIC);
      sqlite3_bind_int64(Put, 2, Pos);
      if (sqlite3_step(Put) == SQLITE_DONE) ++F.Updated;
      sqlite3_reset(Put);
    }
    // Covers the case of no row; after a hit this is a second reset, which does nothing.
    sqlite3_reset(Get);
    Exec(Db, "COMMIT", F);
  }
  F.Update = Since(T);
  // Statements go first: sqlite3_close refuses with SQLITE_BUSY while one is left, and the log
  // would not be folded in before the size is read.
  for (sqlite3_stmt* S : {Ins, Get, Put, Scan}) sqlite3_finalize(S);
  sqlite3_close(Db);  // folds the log into the file, as the store's Close does
  F.AnonMb = std::max(F.AnonMb, bench::AnonMb());
  F.FileMb = static_cast<double>(std::filesystem::file_size("raw.sqlite")) / 1e6;
  return F;
}

// ---- Berkeley DB: records by position, key 0, key 1 with sorted duplicates.

Figures RunBdb(const Options& O, const char*) {
  Figures F;
  std::filesystem::create_directory("bdb");
  DB_ENV* Env = nullptr;
  db_env_create(&Env, 0);
  Env->set_cachesize(Env, 0, CacheMb * 1024 * 1024, 1);
  // A transaction keeps its page locks until it ends, and the insert is one transaction over all
  // records, so the lock tables are made large before the environment opens.
  Env->set_lk_max_locks(Env, 4000000);
  Env->set_lk_max_objects(Env, 4000000);
  Env->set_lk_max_lockers(Env, 1000);
  // DB_PRIVATE keeps the environment's regions, the cache among them, in the process's own memory,
  // so they show up in AnonMb.
  if (Env->open(Env, "bdb",
                DB_CREATE | DB_INIT_MPOOL | DB_INIT_TXN | DB_INIT_LOCK | DB_INIT_LOG | DB_PRIVATE,
                0644) != 0) {
    ++F.Failures;
    return F;
  }
  DB *Records = nullptr, *K0 = nullptr, *K1 = nullptr;
  // Holds the addresses of the handles, so the loop fills in the variables declared above. Page
  // size and DB_DUPSORT have to be set before a database is opened.
  for (auto [Db, Name, Dup] : {std::tuple{&Records, "records", false},
                               std::tuple{&K0, "key0", false}, std::tuple{&K1, "key1", true}}) {
    db_create(Db, Env, 0);
    (*Db)->set_pagesize(*Db, PageSize);
    if (Dup) (*Db)->set_flags(*Db, DB_DUPSORT);
    if ((*Db)->open(*Db, nullptr, "bench.db", Name, DB_BTREE, DB_CREATE | DB_AUTO_COMMIT, 0644) !=
        0)
      ++F.Failures;
  }
  uint8_t Rec[RecLen];
  // With DB_DBT_USERMEM a get copies its result into the caller's buffer, and a result longer than
  // ulen is an error. The buffer must therefore outlive the DBT.
  auto Dbt = [](void* P, uint32_t N) {
    DBT D{};
    D.data = P;
    D.size = N;
    D.ulen = N;
    D.flags = DB_DBT_USERMEM;
    return D;
  };
  double W0 = WrittenMb();
  auto T = Clock::now();
  DB_TXN* Txn = nullptr;
  Env->txn_begin(Env, nullptr, &Txn, 0);
  for (uint32_t I = 0; I < O.Records; ++I) {
    if ((I & 0xFFFF) == 0xFFFF) F.AnonMb = std::max(F.AnonMb, bench::AnonMb());
    MakeRecord(I, Rec);
    char PosKey[8], E[16];
    BE64(PosKey, I + 1);
    BE64(E, I + 1);
    BE64(E + 8, I + 1);
    DBT PK = Dbt(PosKey, 8), RV = Dbt(Rec, RecLen), K = Dbt(Rec, 8), D = Dbt(E, 16),
        KD = Dbt(Rec + 8, 4);
    // DB_NOOVERWRITE refuses a repeated key 0, while the put into key1 adds one more duplicate
    // under its key.
    if (K0->put(K0, Txn, &K, &D, DB_NOOVERWRITE) != 0) ++F.Failures;
    if (Records->put(Records, Txn, &PK, &RV, 0) != 0) ++F.Failures;
    if (K1->put(K1, Txn, &KD, &D, 0) != 0) ++F.Failures;
  }
  if (Txn->commit(Txn, 0) != 0) ++F.Failures;
  F.Insert = Since(T);
  F.WrittenMb = WrittenMb() - W0;

  Picks P(O.Records, 7);
  char E[16];
  T = Clock::now();
  for (uint32_t N = 0; N < O.Lookups; ++N) {
    MakeRecord(P.Next(), Rec);
    DBT K = Dbt(Rec, 8), D = Dbt(E, 16);
    if (K0->get(K0, nullptr, &K, &D, 0) == 0) {
      // The get above filled E. Its second half is the position, already in the byte order of the
      // records keys, so it serves as the key unchanged.
      DBT PK = Dbt(E + 8, 8), RV = Dbt(Rec, RecLen);
      if (Records->get(Records, nullptr, &PK, &RV, 0) == 0) {
        ++F.Found;
        F.Checksum = Sum(F.Checksum, Rec, 16);
      }
    }
  }
  F.Lookup = Since(T);

  T = Clock::now();
  for (int Pass = 0; Pass < O.Scans; ++Pass) {
    DBC* C = nullptr;
    K0->cursor(K0, nullptr, &C, 0);
    char KB[8];
    DBT K = Dbt(KB, 8), D = Dbt(E, 16);
    // On a new cursor DB_NEXT starts at the first entry, so no separate first read is needed.
    while (C->get(C, &K, &D, DB_NEXT) == 0) {
      DBT PK = Dbt(E + 8, 8), RV = Dbt(Rec, RecLen);
      if (Records->get(Records, nullptr, &PK, &RV, 0) != 0) continue;
      ++F.Scanned;
      F.Checksum = Sum(F.Checksum, Rec, 16);
    }
    C->close(C);
  }
  F.Scan = Since(T) / O.Scans;
  F.AnonMb = std::max(F.AnonMb, bench::AnonMb());

  Picks U(O.Records, 11);
  T = Clock::now();
  for (uint32_t N = 0; N < O.Updates; ++N) {
    MakeRecord(U.Next(), Rec);
    DB_TXN* W = nullptr;
    Env->txn_begin(Env, nullptr, &W, 0);
    // Both reads and the put carry W, so they commit as one. RV still points at Rec, so the put
    // writes what Changed altered.
    DBT Key = Dbt(Rec, 8), Ent = Dbt(E, 16);
    if (K0->get(K0, W, &Key, &Ent, 0) == 0) {
      DBT PK = Dbt(E + 8, 8), RV = Dbt(Rec, RecLen);
      if (Records->get(Records, W, &PK, &RV, 0) == 0) {
        Changed(Rec, N);
        if (Records->put(Records, W, &PK, &RV, 0) == 0) ++F.Updated;
      }
    }
    if (W->commit(W, 0) != 0) ++F.Failures;  // the log synced
  }
  F.Update = Since(T);
  // The databases are closed before the environment they were opened in.
  for (DB* Db : {Records, K0, K1}) Db->close(Db, 0);
  Env->close(Env, 0);
  F.AnonMb = std::max(F.AnonMb, bench::AnonMb());
  // Adds up every file in the environment's directory, so the transaction logs count here as well
  // as bench.db.
  double Bytes = 0;
  for (auto& E2 : std::filesystem::directory_iterator("bdb"))
    Bytes += static_cast<double>(std::filesystem::file_size(E2.path()));
  F.FileMb = Bytes / 1e6;
  return F;
}

// ---- Rounds.

Figures RunSide(const Options& O, const std::string& Side) {
  if (Side == "recmgr-lmdb") return RunRecMgr(O, "lmdb");
  if (Side == "recmgr-sqlite") return RunRecMgr(O, "sqlite");
  if (Side == "lmdb") return RunLmdb(O, nullptr);
  if (Side == "sqlite") return RunSqlite(O, nullptr);
  return RunBdb(O, nullptr);
}

Figures InChild(const Options& O, const std::string& Side) {
  namespace fs = std::filesystem;
  // Clears the files of every side, not just the coming one, so each side starts from nothing and
  // no other side's files take up the disk or page cache.
  for (const char* N : {"BENCH.DAT", "BENCH.DAT-lock", "raw.lmdb", "raw.lmdb-lock", "raw.sqlite",
                        "raw.sqlite-wal", "raw.sqlite-shm", "bdb"})
    fs::remove_all(N);
  return bench::InChild<Figures>([&] {
    // Set inside the child before any work, so the parent stays free to run elsewhere and threads
    // started by the side inherit the core.
    cpu_set_t Set;
    CPU_ZERO(&Set);
    CPU_SET(O.Cpu, &Set);
    sched_setaffinity(0, sizeof Set, &Set);
    return RunSide(O, Side);
  });
}

// With an even count it takes the upper middle: 1, 2, 3, 4 gives 3. An empty list gives 0.
double Median(std::vector<double> V) {
  std::sort(V.begin(), V.end());
  return V.empty() ? 0 : V[V.size() / 2];
}

}  // namespace

int main(int argc, char** argv) {
  Options O;
  CLI::App App{"The local stores against raw LMDB, raw SQLite and Berkeley DB"};
  App.add_option("-n,--records", O.Records, "records")->check(CLI::Range(1000u, 50000000u));
  App.add_option("-l,--lookups", O.Lookups, "Get Equal calls at random");
  App.add_option("-u,--updates", O.Updates, "durable updates");
  App.add_option("--scans", O.Scans, "scans along key 0 (the time is of one)")
      ->check(CLI::Range(1, 100));
  App.add_option("--runs", O.Runs, "rounds")->check(CLI::Range(1, 50));
  App.add_option("--cpu", O.Cpu, "the core every side runs on (default: the last)");
  App.add_option("--sides", O.Sides, "the sides, the first compared with the others")
      ->check(CLI::IsMember({"recmgr-lmdb", "recmgr-sqlite", "lmdb", "sqlite", "bdb"}));
  App.add_option("-d,--dir", O.Dir, "directory of the files (default: a fresh temporary one)");
  CLI11_PARSE(App, argc, argv);
  if (O.Cpu < 0) O.Cpu = static_cast<int>(sysconf(_SC_NPROCESSORS_ONLN)) - 1;

  bool Temporary = false;
  if (!bench::EnterDir(O.Dir, "store-bench", Temporary)) return 1;
  std::printf(
      "%u records of %zu bytes (unique 8-byte key 0, 4-byte key 1 with duplicates), "
      "%u Get Equal, %u durable updates, %d rounds on core %d, in %s\n",
      O.Records, RecLen, O.Lookups, O.Updates, O.Runs, O.Cpu, O.Dir.c_str());
  std::map<std::string, std::vector<Figures>> All;
  bool Agree = true;
  for (int Run = 0; Run < O.Runs; ++Run) {
    // Each round in another order of the sides.
    std::vector<std::string> Order = O.Sides;
    // Round 1 starts with the second side and puts the first last, so over the rounds no side
    // keeps the same place in the order.
    std::rotate(Order.begin(), Order.begin() + Run % static_cast<int>(Order.size()), Order.end());
    for (const std::string& S : Order) All[S].push_back(InChild(O, S));
    const Figures& First = All[O.Sides[0]].back();
    // Includes the first side itself: its checksum matches trivially, but its counts are still
    // checked.
    for (const std::string& S : O.Sides) {
      const Figures& F = All[S].back();
      // The product is widened before multiplying: 50000000 records scanned 100 times make
      // 5000000000, more than 32 bits hold.
      if (F.Failures || F.Checksum != First.Checksum ||
          F.Scanned != uint64_t{O.Records} * static_cast<uint64_t>(O.Scans) ||
          F.Found != O.Lookups || F.Updated != O.Updates) {
        std::printf(
            "round %d: %s disagrees (failures %d, scanned %llu, found %llu, updated %llu)\n", Run,
            S.c_str(), F.Failures, static_cast<unsigned long long>(F.Scanned),
            static_cast<unsigned long long>(F.Found), static_cast<unsigned long long>(F.Updated));
        Agree = false;
      }
    }
  }
  // Get is a plain function pointer, so the lambdas below cannot capture anything and receive the
  // options as an argument.
  struct Measure {
    const char* Name;
    double (*Get)(const Figures&, const Options&);
  };
  // Order matters: the ratio table uses the first four entries, the times, by index. A lookup
  // phase of 0.4 s over 200000 calls shows as 2 us.
  const Measure Measures[] = {
      {"insert, one txn (s)", [](const Figures& F, const Options&) { return F.Insert; }},
      {"Get Equal (us)",
       [](const Figures& F, const Options& Op) { return F.Lookup * 1e6 / Op.Lookups; }},
      {"scan key 0 (us/rec)",
       [](const Figures& F, const Options& Op) { return F.Scan * 1e6 / Op.Records; }},
      {"durable update (us)",
       [](const Figures& F, const Options& Op) { return F.Update * 1e6 / Op.Updates; }},
      {"insert: written (MB)", [](const Figures& F, const Options&) { return F.WrittenMb; }},
      {"file size (MB)", [](const Figures& F, const Options&) { return F.FileMb; }},
      {"anonymous RSS (MB)", [](const Figures& F, const Options&) { return F.AnonMb; }},
  };
  std::printf("\nmedians:\n%-22s", "");
  for (const std::string& S : O.Sides) std::printf(" %13s", S.c_str());
  std::printf("\n");
  for (const Measure& M : Measures) {
    std::printf("%-22s", M.Name);
    for (const std::string& S : O.Sides) {
      std::vector<double> V;
      for (const Figures& F : All[S]) V.push_back(M.Get(F, O));
      std::printf(" %13.3f", Median(V));
    }
    std::printf("\n");
  }
  std::printf("\nratios %s / peer of paired rounds, min / median / max:\n%-22s", O.Sides[0].c_str(),
              "");
  for (std::size_t S = 1; S < O.Sides.size(); ++S) std::printf(" %20s", O.Sides[S].c_str());
  std::printf("\n");
  for (std::size_t M = 0; M < 4; ++M) {
    std::printf("%-22s", Measures[M].Name);
    for (std::size_t S = 1; S < O.Sides.size(); ++S) {
      std::vector<double> R;
      // Both times come from the same round, so slow drift of the machine touches them alike. 2.0
      // against 1.6 gives 1.25: above 1 the first side took longer. A peer time of 0 gives 0
      // instead of a division by zero.
      for (int Run = 0; Run < O.Runs; ++Run) {
        double A = Measures[M].Get(All[O.Sides[0]][static_cast<std::size_t>(Run)], O);
        double B = Measures[M].Get(All[O.Sides[S]][static_cast<std::size_t>(Run)], O);
        R.push_back(B > 0 ? A / B : 0);
      }
      char Cell[64];
      std::snprintf(Cell, sizeof Cell, "%.2f/%.2f/%.2f", *std::min_element(R.begin(), R.end()),
                    Median(R), *std::max_element(R.begin(), R.end()));
      std::printf(" %20s", Cell);
    }
    std::printf("\n");
  }
  std::printf("%s\n",
              Agree ? "every side read the same records" : "THE SIDES DISAGREE, or calls failed");
  bench::LeaveDir(O.Dir, Temporary);
  return Agree ? 0 : 1;
}
