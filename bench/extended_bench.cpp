// Extended operations benchmark: a history file of N records (245 bytes, the four keys
// of the new history layout) built with Insert Extended, then read along key 0 in
// paired runs, one after the other with the same settings: Get First and Get Next
// record by record, against Get Next Extended returning K records per call (key 0 and
// the 30-byte field of key 1 extracted from each). Reports each side's time per run
// and the ratio of the pairs: min, median, max.
#include <sqlite3.h>
#include <sys/resource.h>

#include <CLI/CLI.hpp>
#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include <xxhash.h>
#if defined(__x86_64__) || defined(__i386__)
#include <xxh_x86dispatch.h>  // as the record manager computes it
#endif

#include "HistoryRecords.h"
#include "recmgr/RecMgrCall.h"
#include "recmgr/RecMgrCodes.h"
#include "recmgr/RecordManager.h"

namespace {

constexpr std::size_t RecLen = 245;
// Bounds the area that Extended hands over. An entry takes 48 bytes, 6 of header and 42 of
// extracted fields, so the 1300 records that --per-call allows need 2 + 1300 * 48 = 62402 bytes.
// Extracting more bytes per record means lowering that limit.
constexpr std::size_t MaxArea = 65535;

struct Options {
  uint32_t Records = 1000000;
  uint32_t PerCall = 1000;
  int Runs = 5;
  std::string Dir;
  bool Reuse = false;
};

// With --sorted the records are stored in the order of key 0, so that a walk along it
// reads the file's pages in turn; otherwise key 0 and the stored order are unrelated.
bool SortedKeys = false;

// Two bytes, low byte first: 245 becomes F5 00 and 1024 becomes 00 04.
std::string U16(int V) { return {static_cast<char>(V & 0xFF), static_cast<char>((V >> 8) & 0xFF)}; }

// One 16-byte key entry. Pos counts from 1, so 17 here is the field that MakeRecord writes at Rec
// + 16.
std::string KeySpec(int Pos, int Len, int Flags) {
  return U16(Pos) + U16(Len) + U16(Flags) + std::string(10, '\0');
}

// A 16-byte header and four 16-byte entries, 80 bytes in all. The order of the entries gives the
// keys their numbers. Key 3 can go without duplicates because its 16 bytes begin with the unique
// first text.
std::string HistorySpec() {
  return U16(RecLen) + U16(1024) + U16(4) + std::string(10, '\0') +
         KeySpec(1, 12, KfDuplicates | KfModifiable) +
         KeySpec(17, 30, KfDuplicates | KfModifiable) +
         KeySpec(47, 30, KfDuplicates | KfModifiable) + KeySpec(1, 16, KfModifiable);
}

using history::Mix64;

// Record I: a unique 12-byte first text, texts from small pools, other bytes mixed.
void MakeRecord(uint32_t I, uint8_t* Rec) {
  uint64_t H = Mix64(I);
  std::memset(Rec, ' ', RecLen);
  char First[13];
  std::snprintf(First, sizeof First, "%c%c%010u", SortedKeys ? 'A' : 'A' + static_cast<int>(H % 26),
                SortedKeys ? 'A' : 'A' + static_cast<int>((H >> 8) % 26), I);
  std::memcpy(Rec, First, 12);
  std::string K1 = "STREET " + std::to_string((H >> 32) % 500);
  std::string K2 = "TOWN " + std::to_string((H >> 44) % 100);
  // The longest texts, such as STREET 499 with 10 characters, stay well inside their 30-byte
  // fields; the blanks set above pad the rest.
  std::memcpy(Rec + 16, K1.data(), K1.size());
  std::memcpy(Rec + 46, K2.data(), K2.size());
  for (std::size_t B = 76; B < RecLen; ++B) Rec[B] = static_cast<uint8_t>(Mix64(H + B));
}

// Len is taken by value, so callers can pass constants such as RecLen again on each call; what it
// holds after the call is available only through LenOut.
int16_t Call(int16_t Op, std::string& Pos, uint8_t* Data, std::size_t Size, int16_t Len,
             std::string& Key, int16_t KeyNum, int16_t* LenOut = nullptr) {
  int16_t Status = -1;
  RecMgrCall(Op, Status, Pos, Data, Size, Len, Key, KeyNum);
  if (LenOut) *LenOut = Len;
  return Status;
}

double Since(std::chrono::steady_clock::time_point T) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - T).count();
}

// The sum depends on order: bytes 1, 2 give 133 and bytes 2, 1 give 263. Overflow wraps, as
// unsigned arithmetic does. Summing two pieces in succession equals summing them joined, which
// lets OneByOne and Extended be compared although one sums two fields and the other a single
// 42-byte run.
uint64_t Sum(uint64_t Acc, const uint8_t* P, std::size_t N) {
  for (std::size_t I = 0; I < N; ++I) Acc = Acc * 131 + P[I];
  return Acc;
}

// Checksum is comparable only between sides that sum the same bytes. OneByOne and Extended both
// cover 42 bytes per record, SqliteWalk only the first 12, so main compares just the record count
// of the latter.
struct Scan {
  double Sec = 0;
  uint64_t Records = 0, Checksum = 0;
  bool Failed = false;
};

// Returns the position block that identifies the open file in later calls; the caller hands it to
// CloseFile at the end. A failed open ends the process with status 2, so callers need not check.
std::string OpenFile(const std::string& Name, const std::string& Owner = "") {
  std::string Pos(PosBlockLen, ' '), Key = Name + " ";
  uint8_t Area[32] = {};
  // At most 31 of the 32 zeroed bytes are filled, so the owner name keeps a zero byte after it. An
  // empty name leaves the area all zero.
  std::memcpy(Area, Owner.data(), std::min(Owner.size(), sizeof Area - 1));
  if (Call(OpOpen, Pos, Area, sizeof Area, 0, Key, OpenNormal) != StOk) std::exit(2);
  return Pos;
}

void CloseFile(std::string& Pos) {
  std::string Key;
  uint8_t None[4] = {};
  Call(OpClose, Pos, None, 0, 0, Key, 0);
}

// A new, empty file of the history layout named Name (replacing one that is there).
void CreateFile(const std::string& Name) {
  std::string Pos(PosBlockLen, ' '), Key = Name + " ", Spec = HistorySpec();
  // The length is taken before the buffer grows to 768 bytes, so the call is told of the 80 bytes
  // of specification and not of the blanks behind them.
  int16_t SpecLen = static_cast<int16_t>(Spec.size());
  Spec.resize(768, ' ');
  if (Call(OpCreate, Pos, reinterpret_cast<uint8_t*>(Spec.data()), Spec.size(), SpecLen, Key,
           CreateReplace) != StOk)
    std::exit(2);
}

// Times open, inserts and close together; creating the empty file is left out.
double Build(const Options& O, const std::string& Name) {
  CreateFile(Name);
  auto T = std::chrono::steady_clock::now();
  std::string Pos = OpenFile(Name), Key(16, ' ');
  constexpr uint32_t Batch = 200;
  // Holds a 2-byte count, then for each record a 2-byte length and its bytes: 2 + 200 * 247 =
  // 49402 for a full batch.
  std::vector<uint8_t> Buf(2 + Batch * (2 + RecLen));
  // The inner loop advances I, so this header has no step of its own. The last batch takes what is
  // left: 450 records go in as 200, 200 and 50.
  for (uint32_t I = 0; I < O.Records;) {
    uint32_t N = std::min(Batch, O.Records - I);
    Buf[0] = static_cast<uint8_t>(N);
    Buf[1] = static_cast<uint8_t>(N >> 8);
    uint8_t* P = Buf.data() + 2;
    for (uint32_t J = 0; J < N; ++J, ++I) {
      P[0] = static_cast<uint8_t>(RecLen);
      // The high byte of the length may be a plain zero only because RecLen, 245, fits in one
      // byte.
      P[1] = 0;
      MakeRecord(I, P + 2);
      P += 2 + RecLen;
    }
    // A full batch of 49402 bytes is beyond the largest int16_t, so Len carries its low 16 bits
    // and reads as -16134. Those bits can express the size only up to 65535, which caps Batch at
    // 265 with this record length.
    int16_t Len = static_cast<int16_t>(P - Buf.data());
    if (Call(OpInsertExtended, Pos, Buf.data(), Buf.size(), Len, Key, 0) != StOk) std::exit(3);
  }
  CloseFile(Pos);
  return Since(T);
}

Scan OneByOne(const std::string& Name) {
  Scan S;
  std::string Pos = OpenFile(Name), Key(12, ' ');
  uint8_t Rec[RecLen];
  auto T = std::chrono::steady_clock::now();
  // Any status but StOk ends the loop, errors as well as the end of the file. A scan that stops
  // early shows up in main, where the count is compared with the number of records asked for.
  for (int16_t St = Call(OpGetFirst, Pos, Rec, RecLen, RecLen, Key, 0); St == StOk;
       St = Call(OpGetNext, Pos, Rec, RecLen, RecLen, Key, 0)) {
    ++S.Records;
    // Sums the two fields that Descriptor asks for, in the same order; the checksums of the two
    // sides agree only while both places name the same fields.
    S.Checksum = Sum(S.Checksum, Rec, 12);
    S.Checksum = Sum(S.Checksum, Rec + 16, 30);
  }
  S.Sec = Since(T);
  CloseFile(Pos);
  return S;
}

std::string Descriptor(const char* Tag, uint32_t Wanted) {
  // The tail names two fields as length and offset pairs: 12 bytes at 0 and 30 bytes at 16. These
  // offsets count from 0, unlike the positions in KeySpec.
  std::string Body = std::string(Tag) + U16(0) + U16(0) + U16(static_cast<int>(Wanted)) + U16(2) +
                     U16(12) + U16(0) + U16(30) + U16(16);
  // The leading length counts its own two bytes, hence the added 2.
  return U16(static_cast<int>(Body.size()) + 2) + Body;
}

Scan Extended(const Options& O, const std::string& Name) {
  Scan S;
  std::string Pos = OpenFile(Name), Key(12, ' ');
  std::vector<uint8_t> Area(MaxArea);
  std::string First = Descriptor(ExtStartCurrent, O.PerCall),
              Next = Descriptor(ExtStartNext, O.PerCall);
  auto T = std::chrono::steady_clock::now();
  // Puts the file on its first record, which is not summed here: the first extended call starts at
  // the current record and returns it again. If this call fails, the loop is skipped and the scan
  // reports no records.
  int16_t St = Call(OpGetFirst, Pos, Area.data(), RecLen, RecLen, Key, 0);
  const std::string* D = &First;
  while (St == StOk) {
    // The request and the answer share the area, so the descriptor has to be put back before each
    // call.
    std::memcpy(Area.data(), D->data(), D->size());
    int16_t Len = 0;
    St = Call(OpGetNextExtended, Pos, Area.data(), Area.size(), RecLen, Key, 0, &Len);
    // The end of the file is a normal outcome, and the entries that came with it are still read
    // below. With 2500 records and 1000 per call, the last 500 would otherwise be lost.
    if (St != StOk && St != StEndOfFile) S.Failed = true;
    uint32_t Count = Area[0] | (Area[1] << 8);
    const uint8_t* P = Area.data() + 2;
    for (uint32_t I = 0; I < Count; ++I) {
      // An entry is a 2-byte length, four bytes skipped here, and then the extracted fields, so
      // the data begins at P + 6.
      uint32_t N = P[0] | (P[1] << 8);
      S.Checksum = Sum(S.Checksum, P + 6, N);
      P += 6 + N;
      ++S.Records;
    }
    // From the second call on, reading starts after the current record; repeating First would
    // count the last record of each answer twice.
    D = &Next;
  }
  S.Sec = Since(T);
  CloseFile(Pos);
  return S;
}

// The floor of both: the statement the record manager walks key 0 with (an index over
// the records' bytes) run on SQLite alone, with the engine's cache, every record's
// bytes fetched, nothing checked or copied. With Checked, each record's checksum is
// checked too, as every exact reader of the file must: the floor of any such reader.
Scan SqliteWalk(const std::string& Name, bool Checked) {
  Scan S;
  sqlite3* Db = nullptr;
  if (sqlite3_open_v2(Name.c_str(), &Db, SQLITE_OPEN_READONLY, nullptr) != SQLITE_OK) {
    S.Failed = true;
    return S;
  }
  const char* Env = std::getenv("RECMGR_CACHE_MB");
  long Mb = Env && *Env ? std::atol(Env) : 64;
  // A positive cache_size counts pages, so the megabytes are converted: 64 gives 67108864 / 8492 =
  // 7902 pages.
  std::string Cache = "PRAGMA cache_size = " + std::to_string(Mb * 1024 * 1024 / (8192 + 300));
  sqlite3_exec(Db, Cache.c_str(), nullptr, nullptr, nullptr);
  sqlite3_stmt* Q = nullptr;
  auto T = std::chrono::steady_clock::now();
  sqlite3_prepare_v2(Db,
                     "SELECT pos, NULL, s0, data, sum FROM records WHERE s0 IS NOT "
                     "NULL ORDER BY k0, s0",
                     -1, &Q, nullptr);
  // If the statement could not be prepared, Q is null and no record is counted, which main notices
  // when it compares the counts.
  while (Q && sqlite3_step(Q) == SQLITE_ROW) {
    const auto* Rec = static_cast<const uint8_t*>(sqlite3_column_blob(Q, 3));
    // The stored sum is the XXH3 hash of the record's bytes seeded with its pos column. A mismatch
    // marks the scan as failed but does not stop it. Without Checked the hash is not computed, so
    // it adds nothing to the time of the plain walk.
    if (Checked &&
        XXH3_64bits_withSeed(Rec, static_cast<std::size_t>(sqlite3_column_bytes(Q, 3)),
                             static_cast<uint64_t>(sqlite3_column_int64(Q, 0))) !=
            static_cast<uint64_t>(sqlite3_column_int64(Q, 4)))
      S.Failed = true;
    S.Checksum = Sum(S.Checksum, Rec, 12);
    ++S.Records;
  }
  S.Sec = Since(T);
  sqlite3_finalize(Q);
  sqlite3_close(Db);
  return S;
}

// Takes a copy, so the caller's figures stay in run order and can still be paired. V must not be
// empty; with an even count the upper of the two middle values is returned, 3 for 1, 2, 3, 4.
double Median(std::vector<double> V) {
  std::sort(V.begin(), V.end());
  return V[V.size() / 2];
}

// ---- The cost of encryption: the same work on a file without and with it.

const std::string CryptOwner = "bench-owner";

struct CryptRun {
  double Open = 0, Insert = 0, Scan = 0, GetEqual = 0;
  uint64_t Bytes = 0, Checksum = 0;
};

void MakeEmpty(const std::string& Name, bool Encrypted) {
  CreateFile(Name);
  if (!Encrypted) return;
  std::string Pos = OpenFile(Name);
  // The owner is set while the file is still empty, so the inserts that CryptWork times all go
  // into an encrypted file. CryptWork must open it with the same name.
  std::string Owner = CryptOwner + std::string(1, '\0');
  uint8_t None[4] = {};
  if (Call(OpSetOwner, Pos, None, 0, 0, Owner, OwnerEncrypted) != StOk) std::exit(2);
  CloseFile(Pos);
}

CryptRun CryptWork(const std::string& Name, bool Encrypted, uint32_t Records, uint32_t Lookups) {
  CryptRun R;
  MakeEmpty(Name, Encrypted);
  std::string Owner = Encrypted ? CryptOwner : "";
  std::string Key(16, ' '), None;
  uint8_t Rec[RecLen];
  // Insert, one transaction, and Close (which folds the log into the file). Open is not
  // counted: for the encrypted file it is mostly the Argon2id derivation of the key.
  auto T = std::chrono::steady_clock::now();
  std::string Pos = OpenFile(Name, Owner);
  R.Open = Since(T);
  T = std::chrono::steady_clock::now();
  Call(OpBeginTran, Pos, Rec, 0, 0, None, 0);
  for (uint32_t I = 0; I < Records; ++I) {
    // Making the record is inside the timed part on both sides, an equal cost that draws the
    // encrypted to plain ratio a little towards 1.
    MakeRecord(I, Rec);
    if (Call(OpInsert, Pos, Rec, RecLen, RecLen, Key, 0) != StOk) std::exit(3);
  }
  if (Call(OpEndTran, Pos, Rec, 0, 0, None, 0) != StOk) std::exit(3);
  CloseFile(Pos);
  R.Insert = Since(T);
  R.Bytes = std::filesystem::file_size(Name);
  // A scan along key 0.
  Pos = OpenFile(Name, Owner);
  Key.assign(12, ' ');
  T = std::chrono::steady_clock::now();
  for (int16_t St = Call(OpGetFirst, Pos, Rec, RecLen, RecLen, Key, 0); St == StOk;
       St = Call(OpGetNext, Pos, Rec, RecLen, RecLen, Key, 0))
    R.Checksum = Sum(R.Checksum, Rec, RecLen);
  R.Scan = Since(T);
  // Get Equal on key 0 at random.
  T = std::chrono::steady_clock::now();
  // The numbers come from Mix64, so both files and all runs look up the same sequence. Each is
  // below Records and therefore stored, which is why any status but StOk ends the process. Records
  // must not be 0.
  for (uint32_t I = 0; I < Lookups; ++I) {
    MakeRecord(static_cast<uint32_t>(Mix64(I) % Records), Rec);
    Key.assign(reinterpret_cast<const char*>(Rec), 12);
    if (Call(OpGetEqual, Pos, Rec, RecLen, RecLen, Key, 0) != StOk) std::exit(4);
    R.Checksum = Sum(R.Checksum, Rec, 12);
  }
  R.GetEqual = Since(T);
  CloseFile(Pos);
  return R;
}

// Pairs the runs by index, so both vectors need the same length and at least one entry. The median
// of the ratios may differ from the ratio of the medians: 1, 2, 4 against 2, 2, 6 gives ratios 2,
// 1, 1.5 with median 1.5, while both medians are 2.
void Ratios(const char* What, const std::vector<double>& Plain, const std::vector<double>& Sealed) {
  std::vector<double> R;
  for (std::size_t I = 0; I < Plain.size(); ++I) R.push_back(Sealed[I] / Plain[I]);
  std::printf(
      "%-10s plain median %.3f s, encrypted median %.3f s; encrypted / plain: min %.2fx, "
      "median %.2fx, max %.2fx\n",
      What, Median(Plain), Median(Sealed), *std::min_element(R.begin(), R.end()), Median(R),
      *std::max_element(R.begin(), R.end()));
}

int CryptBench(uint32_t Records, uint32_t Lookups, int Runs) {
  std::printf(
      "%u records of %zu bytes, four keys, inserted in one transaction; a scan along key "
      "0; %u Get Equal at random; plain and encrypted in turn\n",
      Records, RecLen, Lookups);
  // Index 0 is the plain file, index 1 the encrypted one.
  std::vector<double> Ins[2], Scans[2], Gets[2];
  bool Agree = true;
  for (int Run = 0; Run < Runs; ++Run) {
    CryptRun A = CryptWork("PLAIN.DAT", false, Records, Lookups);
    CryptRun B = CryptWork("SEALED.DAT", true, Records, Lookups);
    Agree = Agree && A.Checksum == B.Checksum;
    Ins[0].push_back(A.Insert);
    Ins[1].push_back(B.Insert);
    Scans[0].push_back(A.Scan);
    Scans[1].push_back(B.Scan);
    Gets[0].push_back(A.GetEqual);
    Gets[1].push_back(B.GetEqual);
    std::printf(
        "run %d: open %.3f / %.3f s, insert %.3f / %.3f s, scan %.3f / %.3f s, Get Equal "
        "%.3f / %.3f s; file %llu / %llu bytes\n",
        Run + 1, A.Open, B.Open, A.Insert, B.Insert, A.Scan, B.Scan, A.GetEqual, B.GetEqual,
        static_cast<unsigned long long>(A.Bytes), static_cast<unsigned long long>(B.Bytes));
  }
  // Set Owner 2 and Clear Owner of the plain file as it stands: each writes it anew.
  {
    // PLAIN.DAT still holds all records from the last run, so both calls are timed on a full file.
    // Clear Owner must come second, as it removes the owner just set.
    std::string Pos = OpenFile("PLAIN.DAT"), Owner = CryptOwner + std::string(1, '\0');
    uint8_t None[4] = {};
    auto T = std::chrono::steady_clock::now();
    int16_t Set = Call(OpSetOwner, Pos, None, 0, 0, Owner, OwnerEncrypted);
    double SetSec = Since(T);
    T = std::chrono::steady_clock::now();
    int16_t Cleared = Call(OpClearOwner, Pos, None, 0, 0, Owner, 0);
    double ClearSec = Since(T);
    CloseFile(Pos);
    std::printf(
        "Set Owner 2 of the plain file: status %d, %.3f s; Clear Owner: status %d, %.3f s\n", Set,
        SetSec, Cleared, ClearSec);
    Agree = Agree && Set == StOk && Cleared == StOk;
  }
  Ratios("insert", Ins[0], Ins[1]);
  Ratios("scan", Scans[0], Scans[1]);
  Ratios("Get Equal", Gets[0], Gets[1]);
  rusage U{};
  // This is the peak over all runs and both files together, so it cannot be assigned to either
  // side. Linux gives ru_maxrss in KiB.
  getrusage(RUSAGE_SELF, &U);
  std::printf("peak memory of the process: %ld MiB\n", U.ru_maxrss / 1024);
  std::printf("both files read the same records: %s\n", Agree ? "yes" : "NO");
  return Agree ? 0 : 1;
}

}  // namespace

int main(int argc, char** argv) {
  Options O;
  CLI::App App{"Extended operations benchmark: Get Next Extended against Get Next, paired runs"};
  App.add_option("-n,--records", O.Records, "number of records")->check(CLI::Range(1u, 20000000u));
  App.add_option("-k,--per-call", O.PerCall, "records per Get Next Extended call")
      ->check(CLI::Range(1u, 1300u));
  App.add_option("-r,--runs", O.Runs, "paired runs")->check(CLI::Range(1, 100));
  App.add_option("-d,--dir", O.Dir, "directory for the file (default: a fresh temporary one)");
  App.add_flag("--sorted", SortedKeys, "store the records in the order of key 0");
  App.add_flag("--reuse", O.Reuse,
               "read the file that an earlier run left in --dir, if there is one");
  bool Crypt = false;
  uint32_t Lookups = 100000;
  App.add_flag("--crypt", Crypt,
               "measure the cost of encryption instead (insert, scan, Get Equal)");
  App.add_option("--lookups", Lookups, "Get Equal calls with --crypt")
      ->check(CLI::Range(1u, 100000000u));
  CLI11_PARSE(App, argc, argv);

  namespace fs = std::filesystem;
  // Must be noted before O.Dir receives the generated name, because only a directory made here may
  // be removed at the end.
  bool Temporary = O.Dir.empty();
  if (Temporary) {
    std::string Pattern = (fs::temp_directory_path() / "extended-bench-XXXXXX").string();
    if (!mkdtemp(Pattern.data())) return 1;
    O.Dir = Pattern;
  }
  // The data files are named relative to this directory. A directory given with --dir must already
  // exist, since current_path throws otherwise.
  fs::current_path(O.Dir);
  RecMgrLoad();
  if (Crypt) {
    int Rc = CryptBench(O.Records, Lookups, O.Runs);
    if (Temporary) {
      fs::current_path("/");
      fs::remove_all(O.Dir);
    }
    return Rc;
  }
  std::printf(
      "%u records of %zu bytes, four keys; Get Next Extended: %u records per call, 42 "
      "bytes of each\n",
      O.Records, RecLen, O.PerCall);
  // Reuse matters only together with --dir, as a fresh temporary directory has no such file. The
  // file must hold as many records as --records says, or the comparison below reports a
  // disagreement.
  if (O.Reuse && fs::exists("XBENCH.DAT")) {
    std::printf("reading the file of an earlier run\n");
  } else {
    double BuildSec = Build(O, "XBENCH.DAT");
    std::printf("built with Insert Extended (200 per call): %.3f s\n", BuildSec);
  }

  std::vector<double> Ones, Exts, Ratios, Floors, CheckedFloors;
  bool Agree = true;
  for (int R = 0; R < O.Runs; ++R) {
    Scan A = OneByOne("XBENCH.DAT");
    Scan B = Extended(O, "XBENCH.DAT");
    Scan Floor = SqliteWalk("XBENCH.DAT", false);
    Scan Checked = SqliteWalk("XBENCH.DAT", true);
    Floors.push_back(Floor.Sec);
    CheckedFloors.push_back(Checked.Sec);
    Agree = Agree && Floor.Records == A.Records && Checked.Records == A.Records && !Checked.Failed;
    // Comparing with O.Records as well catches the case where both sides stop early at the same
    // record and so agree with each other.
    Agree = Agree && !B.Failed && A.Records == B.Records && A.Checksum == B.Checksum &&
            A.Records == O.Records;
    Ones.push_back(A.Sec);
    Exts.push_back(B.Sec);
    // Above 1 means that the extended calls were faster: 0.9 s against 0.3 s gives 3.
    Ratios.push_back(A.Sec / B.Sec);
    std::printf("run %d: Get Next %.3f s, Get Next Extended %.3f s, %.2fx\n", R + 1, A.Sec, B.Sec,
                A.Sec / B.Sec);
  }
  std::printf("Get Next / Get Next Extended: min %.2fx, median %.2fx, max %.2fx (target 3x: %s)\n",
              *std::min_element(Ratios.begin(), Ratios.end()), Median(Ratios),
              *std::max_element(Ratios.begin(), Ratios.end()),
              Median(Ratios) >= 3 ? "met" : "missed");
  std::printf(
      "SQLite alone, the same walk: median %.3f s, with each record's checksum checked "
      "%.3f s (Get Next median %.3f s, Get Next Extended median %.3f s); Get Next / the "
      "checked walk: %.2fx, the most any exact reader of this file could gain\n",
      Median(Floors), Median(CheckedFloors), Median(Ones), Median(Exts),
      Median(Ones) / Median(CheckedFloors));
  std::printf("both sides read the same records in the same order: %s\n", Agree ? "yes" : "NO");
  if (Temporary) {
    fs::current_path("/");
    fs::remove_all(O.Dir);
  }
  // The exit status tells only whether the sides agreed; missing the 3x target is printed but does
  // not fail the run.
  return Agree ? 0 : 1;
}
