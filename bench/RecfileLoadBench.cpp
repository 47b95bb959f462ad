// recfile load benchmark: the same unload file of history records (245 bytes, the four
// keys of the new history file) loaded into a fresh file with each commit setting of
// the load, in turns, each run in a process of its own: no transactions (every insert
// left to the record manager's commit window, as loads were made before batches),
// batches of each size asked for, and one transaction (--atomic). Reports the time,
// the bytes written (write calls, and what reached the disk) and the peak memory of
// each as min/median/max, and each one's ratio to the one-transaction load of the same
// round, which writes the least.
//
//   RecfileLoadBench [--records N] [--repeats N] [--batch N[,N...]]
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "recmgr/RecordManager.h"
#include "tools/recfile/Commands.h"
#include "tools/recfile/RecordStream.h"

namespace {

constexpr std::size_t RecLen = 245;

struct Figures {
  double Seconds = 0;
  double WrittenMb = 0;  // bytes passed to write calls
  double DiskMb = 0;     // bytes the kernel sent to the disk
  double PeakMb = 0;
};

struct Mode {
  std::string Name;
  int Batch;
  bool Atomic;
  std::vector<Figures> Runs;
};

void IoCounters(double& Wchar, double& WriteBytes) {
  Wchar = WriteBytes = 0;
  std::FILE* F = std::fopen("/proc/self/io", "r");
  if (!F) return;
  char Name[64];
  unsigned long long V;
  while (std::fscanf(F, "%63s %llu", Name, &V) == 2) {
    if (std::strcmp(Name, "wchar:") == 0) Wchar = static_cast<double>(V) / 1e6;
    if (std::strcmp(Name, "write_bytes:") == 0) WriteBytes = static_cast<double>(V) / 1e6;
  }
  std::fclose(F);
}

void MakeInput(const std::string& Path, int Records) {
  std::FILE* Out = std::fopen(Path.c_str(), "wb");
  uint64_t Seed = 12345;
  std::string Rec(RecLen, ' ');
  for (int I = 0; I < Records; ++I) {
    Seed = Seed * 6364136223846793005ULL + 1442695040888963407ULL;
    // Bytes 1 to 10 a name that repeats, 11 to 16 the ordinal: key 3 (1 to 16) unique.
    char Key[32];
    std::snprintf(Key, sizeof Key, "%-5.5s%05d%06d", "NAME", static_cast<int>(Seed >> 45) % 100000,
                  I % 1000000);
    std::memcpy(Rec.data(), Key, 16);
    for (std::size_t J = 16; J < 76; ++J)
      Rec[J] = static_cast<char>('a' + static_cast<int>((Seed >> (J % 40)) % 26));
    recfile::WriteUnloadRecord(Out, Rec);
  }
  recfile::WriteUnloadEnd(Out);
  std::fclose(Out);
}

Figures RunOnce(const std::string& Dir, const Mode& M) {
  int Pipe[2];
  if (pipe(Pipe) != 0) std::exit(1);
  pid_t Child = fork();
  if (Child == 0) {
    close(Pipe[0]);
    if (chdir(Dir.c_str()) != 0) _exit(1);
    std::freopen("/dev/null", "w", stdout);
    std::filesystem::remove("HIST.DAT");
    RecMgrLoad();
    recfile::CreateOptions C;
    C.File = "hist.dat";
    C.RecordLength = static_cast<int>(RecLen);
    C.Keys = {"1:12:3", "17:30:3", "47:30:3", "1:16:2"};
    if (recfile::RunCreate(C) != 0) _exit(1);
    recfile::LoadOptions L;
    L.File = "hist.dat";
    L.Input = "in.unl";
    L.Batch = M.Batch;
    L.Atomic = M.Atomic;
    Figures F;
    double W0, D0, W1, D1;
    IoCounters(W0, D0);
    auto Start = std::chrono::steady_clock::now();
    int Rc = recfile::RunLoad(L);
    // The bytes reach the disk when the kernel writes them back: ask for it now.
    sync();
    F.Seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - Start).count();
    IoCounters(W1, D1);
    F.WrittenMb = W1 - W0;
    F.DiskMb = D1 - D0;
    if (write(Pipe[1], &F, sizeof F) != sizeof F) _exit(1);
    _exit(Rc);
  }
  close(Pipe[1]);
  Figures F;
  if (read(Pipe[0], &F, sizeof F) != sizeof F) std::fprintf(stderr, "a run failed\n");
  close(Pipe[0]);
  int Status = 0;
  struct rusage Use {};
  wait4(Child, &Status, 0, &Use);
  if (!WIFEXITED(Status) || WEXITSTATUS(Status) != 0) std::fprintf(stderr, "a load failed\n");
  F.PeakMb = static_cast<double>(Use.ru_maxrss) / 1024.0;
  return F;
}

double Median(std::vector<double> V) {
  std::sort(V.begin(), V.end());
  return V[V.size() / 2];
}

// One figure of every mode: min/median/max over the runs, and the ratio against the
// one-transaction load of the same round (the bytes a load needs), paired run by run.
template <typename Get>
void Line(const char* What, const std::vector<Mode>& Modes, Get Pick, const char* Unit) {
  const Mode& Base = Modes.back();
  for (const Mode& M : Modes) {
    std::vector<double> V, Ratio;
    for (size_t R = 0; R < M.Runs.size(); ++R) {
      V.push_back(Pick(M.Runs[R]));
      double B = Pick(Base.Runs[R]);
      Ratio.push_back(B > 0 ? Pick(M.Runs[R]) / B : 0.0);
    }
    std::sort(V.begin(), V.end());
    std::sort(Ratio.begin(), Ratio.end());
    std::printf("  %-9s %-22s %8.2f %8.2f %8.2f %-2s  ratio %5.2f %5.2f %5.2f\n", What,
                M.Name.c_str(), V.front(), Median(V), V.back(), Unit, Ratio.front(), Median(Ratio),
                Ratio.back());
  }
}

}  // namespace

int main(int argc, char** argv) {
  int Records = 200000, Repeats = 3;
  std::vector<int> Batches;
  for (int I = 1; I + 1 < argc; I += 2) {
    std::string Opt = argv[I];
    if (Opt == "--records") Records = std::atoi(argv[I + 1]);
    if (Opt == "--repeats") Repeats = std::atoi(argv[I + 1]);
    if (Opt == "--batch")
      for (const char* P = argv[I + 1]; *P; P = std::strchr(P, ',') ? std::strchr(P, ',') + 1 : "")
        Batches.push_back(std::atoi(P));
  }
  if (argc == 2 && std::string(argv[1]) == "--help") {
    std::printf(
        "RecfileLoadBench [--records N] [--repeats N] [--batch N[,N...]]\n"
        "  loads N records (default 200000) without transactions, in batches of each size\n"
        "  (default: the load's default) and in one transaction; --repeats rounds (3)\n");
    return 0;
  }
  if (Batches.empty()) Batches.push_back(recfile::DefaultBatch);
  if (Records < 1 || Repeats < 1) return 2;
  std::string Dir =
      std::filesystem::temp_directory_path() / ("recfile-bench-" + std::to_string(getpid()));
  std::filesystem::create_directories(Dir);
  MakeInput(Dir + "/in.unl", Records);
  std::vector<Mode> Modes = {{"no transactions", 0, false, {}}};
  for (int B : Batches) Modes.push_back({"batches of " + std::to_string(B), B, false, {}});
  Modes.push_back({"one (--atomic)", 0, true, {}});
  for (int R = 0; R < Repeats; ++R)
    for (Mode& M : Modes) M.Runs.push_back(RunOnce(Dir, M));
  std::printf(
      "recfile load of %d records of %zu bytes, 4 keys; %d rounds, modes in "
      "turns\n"
      "  %-9s %-22s %8s %8s %8s %-2s  %-17s\n",
      Records, RecLen, Repeats, "", "", "min", "median", "max", "", "ratio to --atomic");
  Line(
      "time", Modes, [](const Figures& F) { return F.Seconds; }, "s");
  Line(
      "written", Modes, [](const Figures& F) { return F.WrittenMb; }, "MB");
  Line(
      "to disk", Modes, [](const Figures& F) { return F.DiskMb; }, "MB");
  Line(
      "peak mem", Modes, [](const Figures& F) { return F.PeakMb; }, "MB");
  std::filesystem::remove_all(Dir);
  return 0;
}
