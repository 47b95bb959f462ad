// Server backend benchmark: the same work through RecMgrCall on a local record file and
// on a server drive (PostgreSQL over its Unix socket and over TCP on loopback), in one
// run, with the same records and the same commit policy on every side:
//   insert     N records of 64 bytes, two keys (unique, duplicates), default policy
//   scan       Get First, then Get Next to the end along key 0
//   equal      Get Equal of random keys
//   opens      Open and Close of the file, shared and alone (mode -4)
//   rmw        Get Equal with a lock bias, Update, End Transaction, from 1, 4 and 16
//              client processes at once (each its own records), for a fixed time
// Each side runs in child processes of its own; --runs repeats and reports the
// minimum, median and maximum of each figure.
//
//   eval "$(bash scripts/pg-cluster start)"
//   build/bench/server_bench --records 100000 --runs 3 [--sorted]
//
// The server URIs come from RECMGR_TEST_SERVER (socket) and RECMGR_TEST_SERVER_TCP; a
// side without its URI is left out.
#include <sys/wait.h>
#include <unistd.h>

#include <CLI/CLI.hpp>
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <map>
#include <random>
#include <string>
#include <vector>

#include "recmgr/RecMgrCall.h"
#include "recmgr/RecMgrCodes.h"
#include "recmgr/RecordManager.h"

namespace {

// Times record manager calls on one to three drives and prints the spread of each rate over the
// runs. main maps drive letters to a temporary directory and the server URIs through the
// environment, then calls RunSide once per drive and run. RunSide forks a child for each phase,
// which inherits the environment and SortedKeys, loads the record manager and sends one double
// back through a pipe. The insert phase must come first, since the later phases read the file it
// built and work out its keys again with MakeRecord. Spread turns the collected figures into the
// printed columns.
constexpr std::size_t RecLen = 64;
constexpr int RmwClients[] = {1, 4, 16};

struct Options {
  uint32_t Records = 100000;
  uint32_t Lookups = 20000;
  uint32_t Opens = 2000;
  double RmwSeconds = 3;
  int Runs = 1;
  bool Sorted = false;  // keys rising with the record number
};
// Set by main before the first fork, so parent and children agree on the keys MakeRecord builds.
bool SortedKeys = false;

using Clock = std::chrono::steady_clock;
double Since(Clock::time_point T) {
  return std::chrono::duration<double>(Clock::now() - T).count();
}

// One open of a file. Pos carries the state of that open from call to call, so the calls from Open
// to Close must go through the same File.
struct File {
  std::string Pos = std::string(PosBlockLen, ' ');
  std::string Name;
  // Len goes in by reference and may come back changed, which is why the callers set it again
  // before each call.
  int16_t Call(int16_t Op, uint8_t* Data, std::size_t Area, int16_t& Len, std::string& Key,
               int16_t KeyNum = 0) {
    int16_t Status = -1;
    RecMgrCall(Op, Status, Pos, Data, Area, Len, Key, KeyNum);
    return Status;
  }
};

// Makes a call that belongs to no file, with a blank position block that is thrown away. Begin,
// End and Stop go this way, so a transaction is not tied to the Pos of the file it covers.
int16_t Control(int16_t Op) {
  File F;
  uint8_t Data[8] = {};
  int16_t Len = 0;
  std::string Key(64, ' ');
  return F.Call(Op, Data, sizeof Data, Len, Key);
}

std::string KeyOf(uint32_t I) {
  char Text[16];
  // Ten digits hold the largest uint32_t, 4294967295, so the key is 11 bytes for any I, and the
  // zero padding makes byte order equal to number order.
  std::snprintf(Text, sizeof Text, "K%010u", static_cast<unsigned>(I));
  return Text;
}

// Record I: its unique key (11 bytes), a key with duplicates (4 bytes), a counter.
void MakeRecord(uint32_t I, uint8_t* Rec) {
  // The product is taken in 64 bits, so it cannot overflow. The modulus is prime and does not
  // divide the multiplier, so numbers below 1000000007 give distinct keys: record 1 becomes
  // K0654435747 and record 2 K0308871487, out of insert order.
  std::memset(Rec, 0, RecLen);
  std::string K = SortedKeys
                      ? KeyOf(I)
                      : KeyOf(static_cast<uint32_t>((uint64_t{I} * 2654435761u) % 1000000007u));
  std::memcpy(Rec, K.data(), 11);
  // The size 5 leaves room for four digits and the terminator, which lands on byte 15, already
  // zero. With 100000 records each of the 997 values occurs about 100 times.
  std::snprintf(reinterpret_cast<char*>(Rec) + 11, 5, "%04u", I % 997);
}

// Builds the 48-byte file description: 16 bytes for the file and 16 for each of the two keys,
// numbers low byte first, so 4096 is 00 10. Key positions count from 1: position 12 is offset 11
// in MakeRecord.
std::string Spec() {
  auto U16 = [](int V) {
    return std::string{static_cast<char>(V & 0xFF), static_cast<char>(V >> 8)};
  };
  std::string S = U16(RecLen) + U16(4096) + U16(2) + std::string(10, '\0');
  auto Key = [&](int Pos, int Len, int Flags) {
    return U16(Pos) + U16(Len) + U16(Flags) + std::string(10, '\0');
  };
  return S + Key(1, 11, 0) + Key(12, 4, KfDuplicates);
}

// The position block used here is dropped on return, so the caller has to Open the file before it
// can insert.
bool Create(const std::string& Name) {
  File F;
  std::string Data = Spec();
  int16_t Len = static_cast<int16_t>(Data.size());
  std::string Key = Name + " ";
  return F.Call(OpCreate, reinterpret_cast<uint8_t*>(Data.data()), Data.size(), Len, Key) == StOk;
}

bool Open(File& F, const std::string& Name) {
  F.Name = Name;
  uint8_t Data[8] = {};
  int16_t Len = 0;
  std::string Key = Name + " ";
  return F.Call(OpOpen, Data, sizeof Data, Len, Key) == StOk;
}

void Close(File& F) {
  uint8_t Data[8] = {};
  int16_t Len = 0;
  std::string Key(1, ' ');
  F.Call(OpClose, Data, sizeof Data, Len, Key);
}

struct Figures {
  double Insert = 0, Scan = 0, Equal = 0, Opens = 0, Alone = 0;
  double Rmw[3] = {0, 0, 0};
  int Failures = 0;
};

// Runs Body in a child process; its figure comes back through a pipe.
template <typename Body>
double InChild(Body B) {
  int P[2];
  if (pipe(P) != 0) return -1;
  pid_t Pid = fork();
  if (Pid == 0) {
    // Loading happens in the child, so each phase starts with a record manager that no earlier
    // phase has used.
    close(P[0]);
    RecMgrLoad();
    double V = B();
    Control(OpStop);
    (void)!write(P[1], &V, sizeof V);
    // _exit skips the exit handlers and stdio buffers copied from the parent, which would
    // otherwise run or be flushed a second time.
    _exit(0);
  }
  // The parent must give up its write end first: only then does read see end of file, rather than
  // block, when the child dies without an answer.
  close(P[1]);
  double V = -1;
  if (read(P[0], &V, sizeof V) != sizeof V) V = -1;
  close(P[0]);
  waitpid(Pid, nullptr, 0);
  return V;
}

// Records per second of each phase; negative when the phase failed.
Figures RunSide(const Options& O, const std::string& Drive) {
  Figures Fig;
  std::string Name = std::string(1, Drive[0]) + ":BENCH.DAT";
  Fig.Insert = InChild([&] {
    // Written -1.0 and not -1, because a lambda without a declared return type needs the same type
    // from every return, here double.
    if (!Create(Name)) return -1.0;
    File F;
    if (!Open(F, Name)) return -1.0;
    uint8_t Rec[RecLen];
    std::string Key(255, ' ');
    // The clock starts after Create and Open but stops after Close, so the cost of closing counts
    // towards the insert rate.
    auto T = Clock::now();
    for (uint32_t I = 0; I < O.Records; ++I) {
      MakeRecord(I, Rec);
      int16_t Len = RecLen;
      if (F.Call(OpInsert, Rec, RecLen, Len, Key) != StOk) return -1.0;
    }
    Close(F);
    return O.Records / Since(T);
  });
  Fig.Scan = InChild([&] {
    File F;
    if (!Open(F, Name)) return -1.0;
    uint8_t Rec[RecLen];
    std::string Key(11, ' ');
    auto T = Clock::now();
    uint32_t N = 0;
    int16_t Len = RecLen;
    int16_t St = F.Call(OpGetFirst, Rec, RecLen, Len, Key);
    while (St == StOk) {
      ++N;
      Len = RecLen;
      St = F.Call(OpGetNext, Rec, RecLen, Len, Key);
    }
    double S = Since(T);
    Close(F);
    // A scan that stops early would look fast, so the rate counts only if the end of file was
    // reached and every record was seen.
    return St == StEndOfFile && N == O.Records ? N / S : -1.0;
  });
  Fig.Equal = InChild([&] {
    File F;
    if (!Open(F, Name)) return -1.0;
    // The fixed seed gives every side the same sequence of keys, and the remainder by Records
    // keeps each one among the inserted records.
    std::mt19937 Rng(7);
    uint8_t Rec[RecLen];
    auto T = Clock::now();
    for (uint32_t I = 0; I < O.Lookups; ++I) {
      MakeRecord(static_cast<uint32_t>(Rng() % O.Records), Rec);
      std::string Key(reinterpret_cast<char*>(Rec), 11);
      int16_t Len = RecLen;
      if (F.Call(OpGetEqual, Rec, RecLen, Len, Key) != StOk) return -1.0;
    }
    double S = Since(T);
    Close(F);
    return O.Lookups / S;
  });
  // The open mode travels in the key number argument: 0 for shared, OpenExclusive for alone. Each
  // pass starts from a new File with a blank position block.
  for (bool Exclusive : {false, true}) {
    (Exclusive ? Fig.Alone : Fig.Opens) = InChild([&] {
      auto T = Clock::now();
      for (uint32_t I = 0; I < O.Opens; ++I) {
        File F;
        F.Name = Name;
        uint8_t Data[8] = {};
        int16_t Len = 0;
        std::string Key = Name + " ";
        if (F.Call(OpOpen, Data, sizeof Data, Len, Key, Exclusive ? OpenExclusive : 0) != StOk)
          return -1.0;
        Close(F);
      }
      return O.Opens / Since(T);
    });
  }
  for (int C = 0; C < 3; ++C) {
    int Clients = RmwClients[C];
    std::vector<int> Pipes;
    std::vector<pid_t> Pids;
    // InChild would run the clients one after another, so they are all forked here first and read
    // afterwards, which lets their timed loops overlap.
    for (int K = 0; K < Clients; ++K) {
      int P[2];
      if (pipe(P) != 0) break;
      pid_t Pid = fork();
      if (Pid == 0) {
        close(P[0]);
        RecMgrLoad();
        File F;
        double Done = 0;
        if (Open(F, Name)) {
          std::mt19937 Rng(static_cast<unsigned>(K + 1));
          uint8_t Rec[RecLen];
          auto T = Clock::now();
          while (Since(T) < O.RmwSeconds) {
            // Client K updates the records whose number leaves K over Clients.
            uint32_t I = static_cast<uint32_t>(Rng() % (O.Records / Clients)) * Clients + K;
            // Gives the key of the chosen record. With 100000 records and 4 clients, client 1
            // drawing 3 takes record 13, and its highest is 24999 * 4 + 1 = 99997, so the number
            // stays in range and no two clients share a record.
            MakeRecord(I, Rec);
            std::string Key(reinterpret_cast<char*>(Rec), 11);
            int16_t Len = RecLen;
            // The transaction begins before the locking read, so that read, update and commit form
            // one unit. A call that fails leaves the loop before Done counts the round.
            if (Control(OpBeginTran) != StOk) break;
            if (F.Call(OpGetEqual + BiasSingleWait, Rec, RecLen, Len, Key) != StOk) break;
            // Changes the last byte of the record just read, which lies outside both keys (bytes 0
            // to 14), so no key value changes. It wraps from 255 to 0.
            ++Rec[RecLen - 1];
            Len = RecLen;
            if (F.Call(OpUpdate, Rec, RecLen, Len, Key) != StOk) break;
            if (Control(OpEndTran) != StOk) break;
            ++Done;
          }
          // Each client divides by its own elapsed time, so the parent can add the rates even
          // though the clients did not start together.
          Done /= Since(T);
          Close(F);
        }
        Control(OpStop);
        (void)!write(P[1], &Done, sizeof Done);
        _exit(0);
      }
      // Closed before the next fork, or later clients would inherit this write end and the read
      // below could not see end of file if client K died.
      close(P[1]);
      Pipes.push_back(P[0]);
      Pids.push_back(Pid);
    }
    double Total = 0;
    for (std::size_t K = 0; K < Pipes.size(); ++K) {
      double V = 0;
      if (read(Pipes[K], &V, sizeof V) != sizeof V || V <= 0) ++Fig.Failures;
      Total += V;
      close(Pipes[K]);
      waitpid(Pids[K], nullptr, 0);
    }
    Fig.Rmw[C] = Total;
  }
  // Adds one failure however many of these five phases failed, while the loop above adds one for
  // each client without a positive rate.
  if (Fig.Insert < 0 || Fig.Scan < 0 || Fig.Equal < 0 || Fig.Opens < 0 || Fig.Alone < 0)
    ++Fig.Failures;
  return Fig;
}

// Needs at least one value, which main ensures by refusing --runs below 1. With an even count the
// upper middle is taken, so for two runs the median equals the maximum.
std::string Spread(std::vector<double> V) {
  std::sort(V.begin(), V.end());
  char Out[96];
  std::snprintf(Out, sizeof Out, "%9.0f %9.0f %9.0f", V.front(), V[V.size() / 2], V.back());
  return Out;
}

}  // namespace

int main(int argc, char** argv) {
  Options O;
  CLI::App App("Record manager on a local file and on a PostgreSQL server drive, side by side.",
               "server_bench");
  App.add_option("--records", O.Records, "Records inserted and scanned (default 100000)");
  App.add_option("--lookups", O.Lookups, "Get Equal calls (default 20000)");
  App.add_option("--opens", O.Opens, "Open and Close pairs of each mode (default 2000)");
  App.add_option("--rmw-seconds", O.RmwSeconds,
                 "Seconds of each read-modify-write run (default 3)");
  App.add_option("--runs", O.Runs, "Runs of every side (default 1)");
  App.add_flag("--sorted", O.Sorted, "Insert in key order (default: keys in random order)");
  CLI11_PARSE(App, argc, argv);
  // 16 is the largest client count: with fewer records, Records / Clients would be 0 and the
  // remainder by it undefined.
  if (O.Records < 16 || O.Runs < 1) {
    std::fprintf(stderr, "server_bench: --records at least 16, --runs at least 1\n");
    return 2;
  }

  SortedKeys = O.Sorted;
  std::filesystem::path Dir =
      std::filesystem::temp_directory_path() / ("server_bench." + std::to_string(getpid()));
  std::filesystem::create_directories(Dir);
  // The drive variables must be set before RunSide forks, because the children get them by
  // inheritance.
  setenv("RECMGR_DRIVE_L", Dir.c_str(), 1);
  std::vector<std::pair<std::string, std::string>> Sides = {{"L", "local file"}};
  if (const char* U = std::getenv("RECMGR_TEST_SERVER")) {
    setenv("RECMGR_DRIVE_S", U, 1);
    Sides.push_back({"S", "server, Unix socket"});
  }
  if (const char* U = std::getenv("RECMGR_TEST_SERVER_TCP")) {
    setenv("RECMGR_DRIVE_T", U, 1);
    Sides.push_back({"T", "server, TCP loopback"});
  }

  std::map<std::string, std::vector<Figures>> All;
  int Failures = 0;
  for (int Run = 0; Run < O.Runs; ++Run)
    for (const auto& [Drive, What] : Sides) {
      Figures F = RunSide(O, Drive);
      Failures += F.Failures;
      All[Drive].push_back(F);
    }

  std::printf(
      "%u records of %zu bytes (keys %s), %u Get Equal, %d run%s; per second: min median max\n",
      O.Records, RecLen, O.Sorted ? "in order" : "at random", O.Lookups, O.Runs,
      O.Runs == 1 ? "" : "s");
  for (const auto& [Drive, What] : Sides) {
    const auto& V = All[Drive];
    auto Pick = [&](auto Get) {
      std::vector<double> Out;
      for (const Figures& F : V) Out.push_back(Get(F));
      return Out;
    };
    std::printf("%s\n", What.c_str());
    std::printf("  insert            %s\n",
                Spread(Pick([](const Figures& F) { return F.Insert; })).c_str());
    std::printf("  get next scan     %s\n",
                Spread(Pick([](const Figures& F) { return F.Scan; })).c_str());
    std::printf("  get equal         %s\n",
                Spread(Pick([](const Figures& F) { return F.Equal; })).c_str());
    std::printf("  open, close       %s\n",
                Spread(Pick([](const Figures& F) { return F.Opens; })).c_str());
    std::printf("  open -4, close    %s\n",
                Spread(Pick([](const Figures& F) { return F.Alone; })).c_str());
    for (int C = 0; C < 3; ++C)
      std::printf("  rmw %2d client%s   %s\n", RmwClients[C], RmwClients[C] == 1 ? " " : "s",
                  Spread(Pick([C](const Figures& F) { return F.Rmw[C]; })).c_str());
    // The ratio is taken within each run and then sorted, so it is not the ratio of the medians
    // above. Rates of 900 and 300 give 3.00, and since Spread prints no decimals the line is
    // formatted here.
    std::vector<double> Ratio = Pick([](const Figures& F) { return F.Rmw[1] / F.Rmw[0]; });
    std::sort(Ratio.begin(), Ratio.end());
    std::printf("  rmw 4 / 1 clients %9.2f %9.2f %9.2f\n", Ratio.front(), Ratio[Ratio.size() / 2],
                Ratio.back());
  }
  std::filesystem::remove_all(Dir);
  if (Failures) std::fprintf(stderr, "server_bench: %d phase(s) failed\n", Failures);
  return Failures ? 1 : 0;
}
