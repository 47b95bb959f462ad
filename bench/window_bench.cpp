// How old an acknowledged change can be when a crash takes it, under the group commit
// policy: a writer inserts history records (245 bytes, four keys) as fast as it can,
// noting when each insert answered 0, and is killed with SIGKILL at a random moment;
// the file is opened again and the first insert it lacks says how long before the kill
// that change was acknowledged. The contract: at most RECMGR_COMMIT_MS, and what is lost
// is always the last acknowledged inserts.
//
//   window_bench [--runs N] [--window MS] [--load K] [--dir DIR]
//
// --load K runs K processes that only spin beside the writer, for a loaded machine.
#include <signal.h>
#include <sys/mman.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <CLI/CLI.hpp>
#include <algorithm>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <random>
#include <string>
#include <vector>

#include "recmgr/RecMgrCall.h"
#include "recmgr/RecordManager.h"

namespace {

constexpr int64_t MaxRecords = 8'000'000;

std::string U16(int V) {
  return std::string{static_cast<char>(V & 0xFF), static_cast<char>((V >> 8) & 0xFF)};
}

std::string KeySpec(int Pos, int Len, int Flags) {
  return U16(Pos) + U16(Len) + U16(Flags) + std::string(10, '\0');
}

const std::string Spec = U16(245) + U16(4096) + U16(4) + std::string(10, '\0') + KeySpec(1, 12, 2) +
                         KeySpec(17, 30, 3) + KeySpec(47, 30, 3) + KeySpec(1, 16, 2);

int16_t Call(int16_t Op, std::string& Pos, std::string& Data, std::string& Key, int16_t KeyNum) {
  int16_t Status = -1, DataLen = static_cast<int16_t>(Data.size());
  RecMgrCall(Op, Status, Pos, reinterpret_cast<uint8_t*>(Data.data()), Data.size(), DataLen, Key,
             KeyNum);
  return Status;
}

int64_t NowNs() {
  timespec T{};
  clock_gettime(CLOCK_MONOTONIC, &T);
  return int64_t{T.tv_sec} * 1'000'000'000 + T.tv_nsec;
}

// Record I: its number in key 0, the other keys spread over the file.
std::string Record(int64_t I) {
  std::string R(245, ' ');
  std::string N = std::to_string(I);
  std::memcpy(R.data() + 12 - N.size(), N.data(), N.size());
  std::memset(R.data(), '0', 12 - N.size());
  uint64_t X = static_cast<uint64_t>(I) * 0x9E3779B97F4A7C15ull;
  for (std::size_t P = 16; P < 76; ++P, X = X * 6364136223846793005ull + 1)
    R[P] = static_cast<char>('A' + (X >> 59));
  return R;
}

bool Open(const std::string& Path, std::string& Pos, int16_t Mode = 0) {
  Pos.assign(PosBlockLen, ' ');
  std::string Data(16, ' '), Key = Path + " ";
  return Call(0, Pos, Data, Key, Mode) == 0;
}

// What the writer shares with the bench: the last insert acknowledged, and when each was.
struct Shared {
  int64_t Acked;
  int64_t AckNs[MaxRecords + 1];
};

[[noreturn]] void Writer(const std::string& Path, Shared& S) {
  std::string Pos, Key(12, '\0');
  if (!Open(Path, Pos)) _exit(2);
  for (int64_t I = 1; I <= MaxRecords; ++I) {
    std::string R = Record(I);
    if (Call(2, Pos, R, Key, 0) != 0) _exit(3);
    S.AckNs[I] = NowNs();
    __atomic_store_n(&S.Acked, I, __ATOMIC_RELEASE);
  }
  _exit(4);
}

// The number of the last record along key 0, and the record count; false on a failure.
bool Kept(const std::string& Path, int64_t& Last, int64_t& Count) {
  std::string Pos;
  if (!Open(Path, Pos, -2)) return false;
  std::string Data(245, ' '), Key(12, '\0');
  int16_t St = Call(13, Pos, Data, Key, 0);  // Get Last
  Last = St == 9 ? 0 : St == 0 ? std::stoll(Data.substr(0, 12)) : -1;
  std::string StatBuf(1024, '\0'), Name(64, '\0');
  bool Ok = Last >= 0 && Call(15, Pos, StatBuf, Name, 0) == 0;
  Count = Ok ? static_cast<uint8_t>(StatBuf[6]) | static_cast<uint8_t>(StatBuf[7]) << 8 |
                   static_cast<uint8_t>(StatBuf[8]) << 16 |
                   int64_t{static_cast<uint8_t>(StatBuf[9])} << 24
             : 0;
  std::string D, K;
  Call(1, Pos, D, K, 0);
  return Ok;
}

}  // namespace

int main(int Argc, char** Argv) {
  CLI::App App{
      "How old an acknowledged insert can be when a crash (SIGKILL) takes it, under group"};
  int Runs = 20, Load = 0;
  int64_t WindowMs = 100;
  std::string Dir;
  App.add_option("--runs", Runs, "kills")->check(CLI::Range(1, 1000));
  App.add_option("--window", WindowMs, "RECMGR_COMMIT_MS")->check(CLI::Range(1, 10000));
  App.add_option("--load", Load, "processes that spin beside the writer")->check(CLI::Range(0, 64));
  App.add_option("-d,--dir", Dir, "directory for the file (default: a fresh temporary one)");
  CLI11_PARSE(App, Argc, Argv);

  bool OwnDir = Dir.empty();
  if (OwnDir) {
    char Tmpl[] = "/tmp/window_bench.XXXXXX";
    if (!mkdtemp(Tmpl)) return 1;
    Dir = Tmpl;
  }
  setenv("RECMGR_COMMIT", "group", 1);
  setenv("RECMGR_COMMIT_MS", std::to_string(WindowMs).c_str(), 1);
  RecMgrLoad();
  auto* S = static_cast<Shared*>(
      mmap(nullptr, sizeof(Shared), PROT_READ | PROT_WRITE, MAP_SHARED | MAP_ANONYMOUS, -1, 0));
  if (S == MAP_FAILED) return 1;
  std::vector<pid_t> Spinners;
  for (int I = 0; I < Load; ++I) {
    pid_t P = fork();
    if (P == 0)
      for (;;) __asm__ volatile("" ::: "memory");
    Spinners.push_back(P);
  }

  std::mt19937 Rng(12345);
  std::uniform_int_distribution<int> KillAfterMs(200, 1200);
  std::vector<double> Lost;
  int Holes = 0, Failed = 0;
  std::printf("run  acknowledged  kept  lost  oldest lost (ms before the kill)\n");
  for (int Run = 1; Run <= Runs; ++Run) {
    std::string Path = Dir + "/window.dat";
    std::filesystem::remove(Path);
    std::string P(PosBlockLen, ' '), Data = Spec, Key = Path + " ";
    if (Call(14, P, Data, Key, 0) != 0) return 1;
    S->Acked = 0;
    pid_t W = fork();
    if (W == 0) Writer(Path, *S);
    usleep(static_cast<useconds_t>(KillAfterMs(Rng)) * 1000);
    int64_t KillNs = NowNs();
    kill(W, SIGKILL);
    int Status = 0;
    waitpid(W, &Status, 0);
    int64_t Acked = __atomic_load_n(&S->Acked, __ATOMIC_ACQUIRE), Last = 0, Count = 0;
    if (!WIFSIGNALED(Status) || !Kept(Path, Last, Count)) {
      ++Failed;
      std::printf("%3d  the writer ended before the kill or the file did not open\n", Run);
      continue;
    }
    // The insert being answered at the kill may have landed before its answer was noted.
    bool Tail = Last == Count && Count <= Acked + 1;
    if (!Tail) ++Holes;
    double Age = Count < Acked ? static_cast<double>(KillNs - S->AckNs[Count + 1]) / 1e6 : 0;
    Lost.push_back(Age);
    std::printf("%3d  %12lld  %lld  %lld  %.1f%s\n", Run, static_cast<long long>(Acked),
                static_cast<long long>(Count), static_cast<long long>(Acked - Count), Age,
                Tail ? "" : "  NOT A TAIL");
  }
  for (pid_t P : Spinners) kill(P, SIGKILL);
  for (pid_t P : Spinners) waitpid(P, nullptr, 0);
  if (OwnDir) std::filesystem::remove_all(Dir);
  if (Lost.empty()) return 1;
  std::sort(Lost.begin(), Lost.end());
  std::printf(
      "window %lld ms, load %d: oldest lost insert min / median / max %.1f / %.1f / %.1f ms"
      " before the kill; %d not a tail, %d failed runs\n",
      static_cast<long long>(WindowMs), Load, Lost.front(), Lost[Lost.size() / 2], Lost.back(),
      Holes, Failed);
  return Holes || Failed ? 1 : 0;
}
