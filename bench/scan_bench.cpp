// Read-ahead benchmark: a history file of N records (245 bytes, the four keys of the
// new history layout; inserted in random key order unless --sorted) larger than the
// page cache, read along a key with Get First and Get Next, once with the walk's
// read-ahead turned off (RECMGR_READAHEAD_MB=0) and once with it on, in paired runs
// whose order turns. Each run is a child process of its own that opens the file anew,
// so both start with an empty page cache. Reports each side's median time and pages
// read from the file (read calls, and bytes read in pages), and the paired ratios
// (ahead over none): min, median, max.
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <CLI/CLI.hpp>
#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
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

struct Options {
  std::vector<uint32_t> Sizes = {100000, 300000, 1000000};
  int Runs = 5;
  int CacheMb = 16, AheadMb = 16;
  int Key = 0;
  bool Sorted = false;
  bool Keep = false;
  bool Writing = false;  // the walk runs inside a transaction that has written
  int BusyMs = 0;        // another process updates a record this often meanwhile
  std::string Dir;
};

// What one scan measured, passed from the child to the parent through a pipe.
struct Scan {
  double Sec = 0;
  uint64_t Records = 0, Checksum = 0, ReadCalls = 0, PagesRead = 0;
  int Failures = 0;
};

constexpr uint64_t PageBytes = 8192;
constexpr int KeyLens[] = {12, 30, 30, 16};

// The file, in one transaction through RecMgrCall.
struct Built {
  int Failures = 0;
};

Built Build(const Options& O, uint32_t Records, const std::string& Name) {
  Built B;
  history::Shape Shape;
  Shape.Records = Records;
  Shape.Sorted = O.Sorted;
  history::InsertOrder Order(Shape);
  RecMgrLoad();
  std::string Pos(PosBlockLen, ' '), FileName = Name + " ", Spec = history::Spec();
  Spec.resize(768, ' ');
  uint8_t Rec[RecLen], Owner[16] = {};
  std::string Key(16, ' '), None(PosBlockLen, ' ');
  auto Check = [&](int16_t St) { B.Failures += St != 0; };
  Check(Call(OpCreate, Pos, reinterpret_cast<uint8_t*>(Spec.data()), Spec.size(), 80, FileName, 0));
  FileName = Name + " ";
  Check(Call(OpOpen, Pos, Owner, sizeof Owner, 0, FileName, 0));
  Check(Call(OpBeginTran, None, Rec, 0, 0, Key, 0));
  for (uint32_t N = 0; N < Records; ++N) {
    history::MakeRecord(Shape, Order[N], Rec);
    Check(Call(OpInsert, Pos, Rec, RecLen, RecLen, Key, 0));
  }
  Check(Call(OpEndTran, None, Rec, 0, 0, Key, 0));
  Check(Call(OpClose, Pos, Rec, 0, 0, Key, 0));
  return B;
}

// Another process that updates a record (bytes of no key) every BusyMs, each update
// committed, until it is stopped or has made 100,000 updates.
void Writer(const Options& O, uint32_t Records, const std::string& Name) {
  setenv("RECMGR_COMMIT", "each", 1);
  RecMgrLoad();
  history::Shape Shape;
  Shape.Records = Records;
  Shape.Sorted = O.Sorted;
  std::string Pos(PosBlockLen, ' '), FileName = Name + " ", Key(16, ' ');
  uint8_t Rec[RecLen], Owner[16] = {};
  if (Call(OpOpen, Pos, Owner, sizeof Owner, 0, FileName, 0) != 0) std::_Exit(1);
  for (uint32_t N = 0; N < 100000; ++N) {
    usleep(static_cast<useconds_t>(O.BusyMs) * 1000);
    history::MakeRecord(Shape, static_cast<uint32_t>(history::Mix64(N) % Records), Rec);
    Key.assign(reinterpret_cast<char*>(Rec), 16);
    if (Call(OpGetEqual, Pos, Rec, RecLen, RecLen, Key, 3) != 0) continue;
    ++Rec[150];  // another byte than it holds, whatever earlier runs left there
    Call(OpUpdate, Pos, Rec, RecLen, RecLen, Key, 3);
  }
  std::_Exit(0);
}

Scan Walk(const Options& O, uint32_t Records, const std::string& Name, bool Ahead) {
  setenv("RECMGR_CACHE_MB", std::to_string(O.CacheMb).c_str(), 1);
  setenv("RECMGR_READAHEAD_MB", Ahead ? std::to_string(O.AheadMb).c_str() : "0", 1);
  Scan S;
  pid_t Busy = 0;
  if (O.BusyMs > 0 && (Busy = fork()) == 0) Writer(O, Records, Name);
  if (Busy > 0) usleep(200000);  // the writer has its file open
  RecMgrLoad();
  std::string Pos(PosBlockLen, ' '), FileName = Name + " ";
  uint8_t Rec[RecLen], Owner[16] = {};
  std::string Key(static_cast<std::size_t>(KeyLens[O.Key]), ' ');
  if (Call(OpOpen, Pos, Owner, sizeof Owner, 0, FileName, 0) != 0) ++S.Failures;
  std::string None(PosBlockLen, ' ');
  if (O.Writing) {
    // The first record written back as it is: the file's write transaction is open.
    if (Call(OpBeginTran, None, Rec, 0, 0, Key, 0) != 0 ||
        Call(OpGetFirst, Pos, Rec, RecLen, RecLen, Key, 0) != 0 ||
        Call(OpUpdate, Pos, Rec, RecLen, RecLen, Key, 0) != 0)
      ++S.Failures;
  }
  history::Io Before = history::IoSoFar();
  auto T = std::chrono::steady_clock::now();
  auto K = static_cast<int16_t>(O.Key);
  for (int16_t St = Call(OpGetFirst, Pos, Rec, RecLen, RecLen, Key, K); St == 0;
       St = Call(OpGetNext, Pos, Rec, RecLen, RecLen, Key, K)) {
    ++S.Records;
    for (std::size_t I = 0; I < RecLen; ++I) S.Checksum = S.Checksum * 131 + Rec[I];
  }
  S.Sec = Since(T);
  history::Io After = history::IoSoFar();
  if (O.Writing && Call(OpEndTran, None, Rec, 0, 0, Key, 0) != 0) ++S.Failures;
  S.ReadCalls = After.ReadCalls - Before.ReadCalls;
  S.PagesRead = (After.Read - Before.Read) / PageBytes;
  if (Call(OpClose, Pos, Rec, 0, 0, Key, 0) != 0) ++S.Failures;
  if (Busy > 0) {
    kill(Busy, SIGTERM);
    waitpid(Busy, nullptr, 0);
  }
  return S;
}

double Median(std::vector<double> V) {
  std::sort(V.begin(), V.end());
  return V.empty() ? 0 : V[V.size() / 2];
}

// One size: the file, then the paired runs. False when the two sides disagree.
bool RunSize(const Options& O, uint32_t Records) {
  namespace fs = std::filesystem;
  std::string Name = "SCAN" + std::to_string(Records) + (O.Sorted ? "S" : "R") + ".DAT";
  if (!fs::exists(Name) || !O.Keep) {
    fs::remove(Name);
    if (bench::InChild<Built>([&] { return Build(O, Records, Name); }).Failures) {
      std::printf("%u records: building the file failed\n", Records);
      return false;
    }
  }
  double FileMb = static_cast<double>(fs::file_size(Name)) / 1e6;
  std::vector<Scan> None, Ahead;
  for (int Run = 0; Run < O.Runs; ++Run) {
    for (int Side = 0; Side < 2; ++Side) {
      bool On = (Side == 0) == (Run % 2 == 1);
      Scan S = bench::InChild<Scan>([&] { return Walk(O, Records, Name, On); });
      (On ? Ahead : None).push_back(S);
    }
  }
  bool Agree = true;
  std::vector<double> Ratio, PageRatio, TN, TA, PN, PA, CN, CA;
  for (int Run = 0; Run < O.Runs; ++Run) {
    const Scan &N = None[static_cast<std::size_t>(Run)], &A = Ahead[static_cast<std::size_t>(Run)];
    // Another process's updates change what the walks read.
    Agree = Agree && !N.Failures && !A.Failures && N.Records == Records && A.Records == Records &&
            (O.BusyMs > 0 || N.Checksum == A.Checksum);
    Ratio.push_back(N.Sec > 0 ? A.Sec / N.Sec : 0);
    PageRatio.push_back(
        N.PagesRead ? static_cast<double>(A.PagesRead) / static_cast<double>(N.PagesRead) : 0);
    TN.push_back(N.Sec);
    TA.push_back(A.Sec);
    PN.push_back(static_cast<double>(N.PagesRead));
    PA.push_back(static_cast<double>(A.PagesRead));
    CN.push_back(static_cast<double>(N.ReadCalls));
    CA.push_back(static_cast<double>(A.ReadCalls));
  }
  double Min = *std::min_element(Ratio.begin(), Ratio.end());
  double Max = *std::max_element(Ratio.begin(), Ratio.end());
  std::printf(
      "%9u %6.0f MB  none %7.3f s %9.0f pages (%9.0f reads)  ahead %7.3f s %9.0f pages (%9.0f "
      "reads)  time %4.2f / %4.2f / %4.2f  pages %4.2f  target 1.00: %s%s\n",
      Records, FileMb, Median(TN), Median(PN), Median(CN), Median(TA), Median(PA), Median(CA), Min,
      Median(Ratio), Max, Median(PageRatio), Median(Ratio) <= 1.0 ? "met" : "missed",
      Agree ? "" : "  THE TWO SIDES DISAGREE, or calls failed");
  if (!O.Keep) fs::remove(Name);
  return Agree;
}

}  // namespace

int main(int argc, char** argv) {
  Options O;
  CLI::App App{
      "Read-ahead benchmark: a walk along a key over a file larger than its cache, without "
      "and with reading ahead, in paired runs"};
  App.add_option("--sizes", O.Sizes, "numbers of records, one file each")
      ->delimiter(',')
      ->check(CLI::Range(1000u, 50000000u));
  App.add_option("--runs", O.Runs, "paired runs per size")->check(CLI::Range(1, 50));
  App.add_option("--cache-mb", O.CacheMb, "the process's page cache (RECMGR_CACHE_MB)")
      ->check(CLI::Range(1, 4096));
  App.add_option("--readahead-mb", O.AheadMb, "what the walks may hold read ahead, when on")
      ->check(CLI::Range(1, 4096));
  App.add_option("--key", O.Key, "the key walked along")->check(CLI::Range(0, 3));
  App.add_flag("--sorted", O.Sorted, "insert in key 0 order instead of at random");
  App.add_flag("--writing", O.Writing,
               "walk inside a transaction that has written (one record, written back as it is)");
  App.add_option("--busy", O.BusyMs,
                 "another process updates a record every this many milliseconds meanwhile")
      ->check(CLI::Range(0, 10000));
  App.add_flag("--keep", O.Keep, "keep the files in --dir, and use them again when there");
  App.add_option("-d,--dir", O.Dir, "directory for the files (default: a fresh temporary one)");
  CLI11_PARSE(App, argc, argv);

  bool Temporary = false;
  if (!bench::EnterDir(O.Dir, "scan-bench", Temporary)) return 1;
  std::printf(
      "walk along key %d%s%s, %s order, %d MiB page cache, %d MiB read ahead when on; %d paired "
      "runs; medians, ratios ahead / none min / median / max\n",
      O.Key, O.Writing ? " in a transaction that wrote" : "",
      O.BusyMs
          ? (" while another process updates every " + std::to_string(O.BusyMs) + " ms").c_str()
          : "",
      O.Sorted ? "key 0" : "random", O.CacheMb, O.AheadMb, O.Runs);
  bool Agree = true;
  for (uint32_t Records : O.Sizes) Agree = RunSize(O, Records) && Agree;
  bench::LeaveDir(O.Dir, Temporary);
  return Agree ? 0 : 1;
}
