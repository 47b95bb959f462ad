// Conversion benchmark: makes an old history file of N records (random bytes, the first
// 11 drawn from about N/3 prefixes, stored in an order unrelated to key 0) and times,
// side by side in paired runs on the same records:
//   histconv   the converter, end to end, as a user runs it;
//   sqlite     SQLite's best path for the same job: one INSERT OR IGNORE ... SELECT ...
//              ORDER BY from a table of the old records (indexed on their first 11
//              bytes, rows in the old file's order) into a table with the new file's
//              four indexes (key 3 unique), with the record manager's page size, cache,
//              write-ahead log and synchronous FULL;
//   cobol      a GnuCOBOL program that reads the old records along their first 11
//              bytes and writes an indexed file with the same four keys, its files
//              synced at the end (skipped with a note when cobc is missing);
//   copy       a plain copy of the old file's bytes with a sync: the floor.
// Each side runs in a process of its own, so that its peak memory and bytes written
// are its own. Run by hand: build/bench/convert_bench --help.
#include <fcntl.h>
#include <sqlite3.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <CLI/CLI.hpp>
#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "HistoryRecords.h"
#include "convert/HistRec.h"
#include "protr/PROTR.h"
#include "recmgr/RecMgrCodes.h"
#include "recmgr/RecordManager.h"

namespace fs = std::filesystem;

namespace {

struct Options {
  std::vector<uint32_t> Sizes{10000, 100000, 1000000};
  int Runs = 3;
  uint64_t Seed = 1;
  std::string Dir;
  std::string Histconv = HISTCONV_PATH;
  std::string Other;         // another build of the converter, timed as the side "other"
  std::string OtherHistory;  // its input, when it reads another format
  std::vector<std::string> Sides{"histconv", "sqlite", "cobol", "copy"};
  bool Keep = false;
};

// What one run of one side measured.
struct Sample {
  double Sec = 0;
  long PeakKb = 0;
  double WrittenMb = 0;
  bool Ok = false;
};

using history::Mix64;

void Fill(uint8_t* At, std::size_t Len, uint64_t Seed) {
  for (std::size_t I = 0; I < Len; I += 8) {
    uint64_t V = Mix64(Seed + I);
    std::memcpy(At + I, &V, std::min<std::size_t>(8, Len - I));
  }
}

// The old records, back to back, in the order in which they are stored.
std::string MakeOldRecords(uint32_t N, uint64_t Seed) {
  uint32_t Prefixes = std::max<uint32_t>(1, N / 3);
  std::string All(std::size_t{N} * OldHistLen, '\0');
  for (uint32_t I = 0; I < N; ++I) {
    auto* R = reinterpret_cast<uint8_t*>(All.data()) + std::size_t{I} * OldHistLen;
    uint64_t H = Mix64(Seed * 7919 + I);
    Fill(R, 11, Seed * 1000003 + (H % Prefixes) * 64);  // one of the prefixes
    Fill(R + 11, OldHistLen - 11, H);
  }
  return All;
}

bool WriteFile(const fs::path& P, const std::string& Bytes) {
  int Fd = open(P.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  if (Fd < 0) return false;
  bool Ok = write(Fd, Bytes.data(), Bytes.size()) == static_cast<ssize_t>(Bytes.size());
  Ok = fsync(Fd) == 0 && Ok;
  close(Fd);
  return Ok;
}

// Copies From to To and syncs the copy; 0 or an errno value.
int CopySynced(const fs::path& From, const fs::path& To) {
  int In = open(From.c_str(), O_RDONLY | O_CLOEXEC);
  if (In < 0) return errno;
  int Out = open(To.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  if (Out < 0) {
    close(In);
    return errno;
  }
  std::vector<char> Buf(1 << 20);
  int Err = 0;
  ssize_t N;
  while ((N = read(In, Buf.data(), Buf.size())) > 0)
    if (write(Out, Buf.data(), static_cast<std::size_t>(N)) != N) {
      Err = errno ? errno : EIO;
      break;
    }
  if (N < 0) Err = errno;
  if (!Err && fsync(Out) != 0) Err = errno;
  close(In);
  close(Out);
  return Err;
}

void SyncPath(const fs::path& P) {
  int Fd = open(P.c_str(), O_RDONLY | O_CLOEXEC);
  if (Fd >= 0) {
    fsync(Fd);
    close(Fd);
  }
}

// Runs Body in a child process in Dir; its time, peak memory and bytes written.
template <typename F>
Sample InChild(const fs::path& Dir, F Body) {
  auto Start = std::chrono::steady_clock::now();
  pid_t Pid = fork();
  if (Pid == 0) {
    if (chdir(Dir.c_str()) != 0) _exit(126);
    _exit(Body() ? 0 : 1);
  }
  int Status = 0;
  rusage Use{};
  wait4(Pid, &Status, 0, &Use);
  Sample S;
  S.Sec = std::chrono::duration<double>(std::chrono::steady_clock::now() - Start).count();
  S.PeakKb = Use.ru_maxrss;
  S.WrittenMb = static_cast<double>(Use.ru_oublock) * 512 / 1e6;
  S.Ok = WIFEXITED(Status) && WEXITSTATUS(Status) == 0;
  return S;
}

// Runs a program with its output to /dev/null (standard error to ErrFile); true on exit 0.
bool Exec(const std::string& Program, const fs::path& ErrFile) {
  pid_t Pid = fork();
  if (Pid == 0) {
    int Null = open("/dev/null", O_WRONLY);
    int Err = open(ErrFile.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    dup2(Null, 1);
    dup2(Err, 2);
    execl(Program.c_str(), Program.c_str(), static_cast<char*>(nullptr));
    _exit(127);
  }
  int Status = 0;
  waitpid(Pid, &Status, 0);
  return WIFEXITED(Status) && WEXITSTATUS(Status) == 0;
}

// ---- The inputs of each side ------------------------------------------------------------

// The old history as a record file, through the library: 246-byte records, key 0 over
// the first 11 bytes with duplicates, records in their stored order.
bool MakeOldRecordFile(const std::string& Records) {
  RecMgrLoad();
  BtrFileSpec(OldHistLen, 1024, 1, 0, 0, 1, 11, KfDuplicates | KfModifiable, 0);
  std::string Name = "QAVHIST.DAT";
  BtrCreate(Name);
  if (BtrStatus != StOk) return false;
  std::vector<uint8_t> Buf(OldHistLen);
  std::string Owner;
  int16_t DataLen = OldHistLen;
  Name = "QAVHIST.DAT";
  BtrOpen(Name, OpenNormal, Buf, OldHistLen, DataLen, Owner);
  if (BtrStatus != StOk) return false;
  BtrBeginTran();
  for (std::size_t At = 0; At < Records.size(); At += OldHistLen) {
    std::memcpy(Buf.data(), Records.data() + At, OldHistLen);
    std::string Key(11, ' ');
    int16_t Len = OldHistLen;
    Name = "QAVHIST.DAT";
    BtrInsert(Name, 0, Buf, Key, Len);
    if (BtrStatus != StOk) return false;
  }
  BtrEndTran();
  if (BtrStatus != StOk) return false;
  Name = "QAVHIST.DAT";
  BtrClose(Name);
  return BtrStatus == StOk;
}

bool Sql(sqlite3* Db, const std::string& Text) {
  char* Msg = nullptr;
  if (sqlite3_exec(Db, Text.c_str(), nullptr, nullptr, &Msg) == SQLITE_OK) return true;
  std::fprintf(stderr, "sqlite: %s\n", Msg ? Msg : "?");
  sqlite3_free(Msg);
  return false;
}

// The record manager's own settings: 8 KiB pages, a 64 MiB cache, write-ahead log,
// synchronous FULL, and the helper threads its index builds sort with (should SQLite's
// plan sort, it may use them too).
const char* const Pragmas =
    "PRAGMA page_size = 8192; PRAGMA journal_mode = WAL; PRAGMA synchronous = FULL; "
    "PRAGMA cache_size = -65536; PRAGMA temp_store = MEMORY; PRAGMA threads = 4;";

// The old records in an SQLite table, in their stored order, indexed on their first 11
// bytes.
bool MakeOldSqlite(const std::string& Records) {
  sqlite3* Db = nullptr;
  if (sqlite3_open("old.sqlite", &Db) != SQLITE_OK) return false;
  bool Ok = Sql(Db, Pragmas) && Sql(Db, "CREATE TABLE old(k BLOB, data BLOB); BEGIN;");
  sqlite3_stmt* Q = nullptr;
  Ok = Ok && sqlite3_prepare_v2(Db, "INSERT INTO old VALUES(?, ?)", -1, &Q, nullptr) == SQLITE_OK;
  for (std::size_t At = 0; Ok && At < Records.size(); At += OldHistLen) {
    sqlite3_bind_blob(Q, 1, Records.data() + At, 11, SQLITE_STATIC);
    sqlite3_bind_blob(Q, 2, Records.data() + At, OldHistLen, SQLITE_STATIC);
    Ok = sqlite3_step(Q) == SQLITE_DONE;
    sqlite3_reset(Q);
  }
  sqlite3_finalize(Q);
  Ok = Ok && Sql(Db, "COMMIT; CREATE INDEX old_k ON old(k);");
  return sqlite3_close(Db) == SQLITE_OK && Ok;
}

// ---- The timed sides --------------------------------------------------------------------

// The mapping of the converter itself, as an SQL function.
void MapFunction(sqlite3_context* Ctx, int, sqlite3_value** Args) {
  OldHistRec Old{};
  NewHistRec New{};
  int Len = sqlite3_value_bytes(Args[0]);
  std::memcpy(&Old, sqlite3_value_blob(Args[0]), std::min<std::size_t>(sizeof Old, Len));
  convert::MapHistRec(Old, New);
  sqlite3_result_blob(Ctx, &New, sizeof New, SQLITE_TRANSIENT);
}

bool SqliteSide() {
  sqlite3* Db = nullptr;
  if (sqlite3_open("new.sqlite", &Db) != SQLITE_OK) return false;
  sqlite3_create_function(Db, "maphist", 1, SQLITE_UTF8 | SQLITE_DETERMINISTIC, nullptr,
                          MapFunction, nullptr, nullptr);
  bool Ok = Sql(Db, Pragmas) &&
            Sql(Db,
                "CREATE TABLE new(data BLOB);"
                "CREATE INDEX key0 ON new(substr(data, 1, 12));"
                "CREATE INDEX key1 ON new(substr(data, 17, 30));"
                "CREATE INDEX key2 ON new(substr(data, 47, 30));"
                "CREATE UNIQUE INDEX key3 ON new(substr(data, 1, 16));"
                "ATTACH 'old.sqlite' AS o;"
                "BEGIN;"
                "INSERT OR IGNORE INTO new(data) SELECT maphist(data) FROM o.old ORDER BY k, rowid;"
                "COMMIT;");
  return sqlite3_close(Db) == SQLITE_OK && Ok;
}

bool HistconvSide(const std::string& Program) { return Exec(Program, "histconv.err"); }

bool CobolSide(const fs::path& Program) {
  if (!Exec(Program.string(), "cobol.err")) return false;
  for (const auto& E : fs::directory_iterator("."))
    if (E.path().filename().string().rfind("NEWHIST.IDX", 0) == 0) SyncPath(E.path());
  return true;
}

bool CopySide() { return CopySynced("QAVHIST.DAT", "COPY.DAT") == 0; }

// ---- Running and reporting --------------------------------------------------------------

double Median(std::vector<double> V) {
  std::sort(V.begin(), V.end());
  std::size_t N = V.size();
  return N == 0 ? 0 : (N % 2 ? V[N / 2] : (V[N / 2 - 1] + V[N / 2]) / 2);
}

struct Spread {
  double Min = 0, Med = 0, Max = 0;
};

Spread SpreadOf(const std::vector<double>& V) {
  if (V.empty()) return {};
  return {*std::min_element(V.begin(), V.end()), Median(V), *std::max_element(V.begin(), V.end())};
}

bool CompileCobol(const fs::path& Dir) {
  for (const char* Name : {"LOADOLD", "CONVHIST"}) {
    std::string Cmd = std::string("cobc -x -O2 -o '") + (Dir / Name).string() + "' '" +
                      COBOL_SOURCE_DIR + "/" + Name + ".cbl' 2>&1";
    if (std::system(Cmd.c_str()) != 0) return false;
  }
  return true;
}

void Report(uint32_t N, const std::map<std::string, std::vector<Sample>>& Got,
            const std::vector<std::string>& Sides) {
  std::printf("\nN = %u records\n", N);
  std::printf("%-9s %25s %9s %9s %11s\n", "side", "time s (min/median/max)", "us/record", "peak MB",
              "written MB");
  for (const auto& Side : Sides) {
    auto It = Got.find(Side);
    if (It == Got.end() || It->second.empty()) continue;
    std::vector<double> Sec, Written;
    long Peak = 0;
    for (const Sample& S : It->second) {
      Sec.push_back(S.Sec);
      Written.push_back(S.WrittenMb);
      Peak = std::max(Peak, S.PeakKb);
    }
    Spread T = SpreadOf(Sec);
    std::printf("%-9s %8.3f /%7.3f /%7.3f %9.2f %9.1f %11.1f\n", Side.c_str(), T.Min, T.Med, T.Max,
                T.Med * 1e6 / N, static_cast<double>(Peak) / 1024.0, Median(Written));
  }
  auto H = Got.find("histconv");
  if (H == Got.end()) return;
  for (const auto& Side : Sides) {
    auto It = Got.find(Side);
    if (Side == "histconv" || It == Got.end() || It->second.size() != H->second.size()) continue;
    std::vector<double> Ratios;
    for (std::size_t I = 0; I < It->second.size(); ++I)
      Ratios.push_back(H->second[I].Sec / It->second[I].Sec);
    Spread R = SpreadOf(Ratios);
    std::printf("histconv / %-8s time ratio %.2f / %.2f / %.2f (min/median/max of pairs)\n",
                Side.c_str(), R.Min, R.Med, R.Max);
  }
}

int Bench(const Options& O) {
  fs::path Root = O.Dir.empty()
                      ? fs::temp_directory_path() / ("convert_bench." + std::to_string(getpid()))
                      : fs::path(O.Dir);
  fs::create_directories(Root);
  std::vector<std::string> Sides = O.Sides;
  bool Cobol = std::find(Sides.begin(), Sides.end(), "cobol") != Sides.end();
  if (Cobol && std::system("command -v cobc > /dev/null 2>&1") != 0) {
    std::printf("note: cobc (Debian package gnucobol) is missing: the COBOL side is skipped\n");
    Cobol = false;
  }
  if (Cobol && !CompileCobol(Root)) {
    std::printf("note: the COBOL programs did not compile: the COBOL side is skipped\n");
    Cobol = false;
  }
  if (!Cobol) std::erase(Sides, "cobol");

  for (uint32_t N : O.Sizes) {
    fs::path Prep = Root / ("prep" + std::to_string(N));
    fs::remove_all(Prep);
    fs::create_directories(Prep);
    std::string Records = MakeOldRecords(N, O.Seed);
    if (!WriteFile(Prep / "OLDHIST.FLAT", Records)) return 1;
    if (!InChild(Prep, [&] { return MakeOldRecordFile(Records); }).Ok) {
      std::fprintf(stderr, "could not make the old record file\n");
      return 1;
    }
    if (!InChild(Prep, [&] { return MakeOldSqlite(Records); }).Ok) return 1;
    if (Cobol && !InChild(Prep, [&] { return Exec((Root / "LOADOLD").string(), "load.err"); }).Ok)
      return 1;
    Records.clear();
    Records.shrink_to_fit();

    std::map<std::string, std::vector<Sample>> Got;
    for (int Run = 0; Run < O.Runs; ++Run) {
      for (std::size_t I = 0; I < Sides.size(); ++I) {
        // The order of the sides turns from run to run.
        const std::string& Side = Sides[(I + static_cast<std::size_t>(Run)) % Sides.size()];
        fs::path RunDir = Root / "run";
        fs::remove_all(RunDir);
        fs::create_directories(RunDir);
        Sample S;
        if (Side == "histconv" || Side == "copy" || Side == "other") {
          bool Own = Side == "other" && !O.OtherHistory.empty();
          CopySynced(Own ? fs::path(O.OtherHistory) : Prep / "QAVHIST.DAT", RunDir / "QAVHIST.DAT");
          const std::string& Program = Side == "other" ? O.Other : O.Histconv;
          S = Side == "copy" ? InChild(RunDir, CopySide)
                             : InChild(RunDir, [&] { return HistconvSide(Program); });
        } else if (Side == "sqlite") {
          CopySynced(Prep / "old.sqlite", RunDir / "old.sqlite");
          S = InChild(RunDir, SqliteSide);
        } else {
          for (const auto& E : fs::directory_iterator(Prep))
            if (E.path().filename().string().rfind("OLDHIST.IDX", 0) == 0)
              CopySynced(E.path(), RunDir / E.path().filename());
          S = InChild(RunDir, [&] { return CobolSide(Root / "CONVHIST"); });
        }
        if (!S.Ok) {
          std::fprintf(stderr, "the %s side failed at N = %u (see %s)\n", Side.c_str(), N,
                       RunDir.c_str());
          return 1;
        }
        Got[Side].push_back(S);
      }
    }
    Report(N, Got, O.Sides);
    std::fflush(stdout);
    if (!O.Keep) fs::remove_all(Prep);
    fs::remove_all(Root / "run");
  }
  if (O.Dir.empty() && !O.Keep) fs::remove_all(Root);
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  Options O;
  CLI::App App("Times histconv against SQLite's own path, a GnuCOBOL program and a plain copy.",
               "convert_bench");
  App.add_option("--sizes", O.Sizes, "record counts")->delimiter(',');
  App.add_option("--runs", O.Runs, "paired runs per size")->check(CLI::PositiveNumber);
  App.add_option("--seed", O.Seed, "seed of the records");
  App.add_option("--dir", O.Dir, "work directory (default: a temporary one, removed after)");
  App.add_option("--histconv", O.Histconv, "the converter to time");
  App.add_option("--sides", O.Sides, "sides to run: histconv, sqlite, cobol, copy, other")
      ->delimiter(',');
  App.add_option("--other", O.Other,
                 "another build of the converter (an earlier version, say), timed as the side "
                 "\"other\" against histconv");
  App.add_option(
      "--other-history", O.OtherHistory,
      "the history file the other converter converts (one it reads, made by its own "
      "version with the same records: DIR/prepN/QAVHIST.DAT of its convert_bench --keep)");
  App.add_flag("--keep", O.Keep,
               "keep the inputs made for each size (DIR/prepN: QAVHIST.DAT, old.sqlite, the "
               "COBOL files), to profile a side by hand");
  CLI11_PARSE(App, argc, argv);
  if (O.Other.empty()) std::erase(O.Sides, "other");
  return Bench(O);
}
