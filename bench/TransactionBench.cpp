// What transactions and owner names cost: inserts of history records (245 bytes, four
// keys) under the group commit policy, inside one transaction, and in transactions of
// ten inserts each; then Set Owner and an Open that checks the owner name.
//
//   TransactionBench [records]   (default 20000; run from any directory)
#include <stdlib.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <functional>
#include <string>

#include "recmgr/RecMgrCall.h"
#include "recmgr/RecordManager.h"

namespace {

// Low byte first: 245 becomes F5 00 and 1024 becomes 00 04. Just the low sixteen bits of V are
// kept.
std::string U16(int V) {
  return std::string{static_cast<char>(V & 0xFF), static_cast<char>((V >> 8) & 0xFF)};
}

// One key is sixteen bytes: position, length and flags in two bytes each, then ten zero bytes. Pos
// counts from 1, so the fields that Record writes at offsets 16 and 46 are given as 17 and 47.
std::string KeySpec(int Pos, int Len, int Flags) {
  return U16(Pos) + U16(Len) + U16(Flags) + std::string(10, '\0');
}

// Eighty bytes: a sixteen-byte head with record length, page size and number of keys, then four
// keys of sixteen bytes. Keys 0 and 3 both begin at byte 1 and overlap in the first twelve bytes.
const std::string Spec = U16(245) + U16(1024) + U16(4) + std::string(10, '\0') + KeySpec(1, 12, 3) +
                         KeySpec(17, 30, 3) + KeySpec(47, 30, 3) + KeySpec(1, 16, 2);

// Status starts at -1 so that a call that leaves it alone is not taken for success, which is 0.
// Data.size() tells the room in the buffer and Len the length in use; whatever the call leaves in
// DataLen is dropped.
int16_t Call(int16_t Op, std::string& Pos, std::string& Data, std::string& Key, int16_t KeyNum,
             int Len) {
  int16_t Status = -1, DataLen = static_cast<int16_t>(Len);
  RecMgrCall(Op, Status, Pos, reinterpret_cast<uint8_t*>(Data.data()), Data.size(), DataLen, Key,
             KeyNum);
  return Status;
}

// For operations that concern no single file, such as 19 and 20 around a transaction: the position
// block is a blank one made for this call.
int16_t Control(int16_t Op) {
  std::string Pos(PosBlockLen, ' '), Data(16, ' '), Key;
  return Call(Op, Pos, Data, Key, 0, 0);
}

// Creates the file (14) and opens it (0). The create uses a block of its own, and Data and Key are
// filled again before the open because the first call had them by reference. After true, Pos is
// the block that every later call on the file must pass.
bool Fresh(const std::string& Name, std::string& Pos, const std::string& Owner = "") {
  std::string P(PosBlockLen, ' '), Data = Spec, Key = Name + " ";
  if (Call(14, P, Data, Key, 0, static_cast<int>(Spec.size())) != 0) return false;
  Pos.assign(PosBlockLen, ' ');
  Data = Owner + std::string(768, ' ');
  Key = Name + " ";
  return Call(0, Pos, Data, Key, 0, 0) == 0;
}

std::string Record(int I) {
  char Key[32];
  std::snprintf(Key, sizeof Key, "%012d%04d", I, I % 10000);
  std::string R(245, ' ');
  std::memcpy(R.data(), Key, 16);
  // The multiplication scatters neighbouring records along the key: I = 200 gives 1583800 %
  // 1000003 = 583797, so name00583797.
  std::snprintf(Key, sizeof Key, "name%08d", (I * 7919) % 1000003);
  // strlen leaves the terminator out, so the rest of the field stays blank.
  std::memcpy(R.data() + 16, Key, std::strlen(Key));
  std::snprintf(Key, sizeof Key, "city%08d", (I * 104729) % 1000033);
  std::memcpy(R.data() + 46, Key, std::strlen(Key));
  return R;
}

// Failed work ends the process, so a returned time stands for work that succeeded.
double Seconds(const std::function<bool()>& Work) {
  auto Start = std::chrono::steady_clock::now();
  if (!Work()) {
    std::fprintf(stderr, "a call failed\n");
    std::exit(1);
  }
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - Start).count();
}

// Inserts N records, with a transaction around every Batch of them (0: none).
bool Inserts(const std::string& Name, int N, int Batch) {
  std::string Pos;
  if (!Fresh(Name, Pos)) return false;
  for (int I = 0; I < N; ++I) {
    if (Batch && I % Batch == 0 && Control(19) != 0) return false;
    std::string Data = Record(I), Key(30, ' ');
    if (Call(2, Pos, Data, Key, 0, 245) != 0) return false;
    // The last record also ends a transaction, or a short last batch would stay open: with N = 25
    // and Batch = 10 the ends come after records 9, 19 and 24.
    if (Batch && (I % Batch == Batch - 1 || I == N - 1) && Control(20) != 0) return false;
  }
  std::string Data(4, '\0'), Key;
  // The close runs inside the timed work, so what it costs counts towards the inserts.
  return Call(1, Pos, Data, Key, 0, 0) == 0;
}

}  // namespace

int main(int Argc, char** Argv) {
  if (Argc > 1 && (std::strcmp(Argv[1], "--help") == 0 || std::strcmp(Argv[1], "-h") == 0)) {
    std::printf(
        "usage: TransactionBench [records]\n"
        "Times inserts without and with transactions, and owner names.\n");
    return 0;
  }
  // atoi gives 0 for text that is no number, and the next line turns that into the default.
  int N = Argc > 1 ? std::atoi(Argv[1]) : 20000;
  if (N <= 0) N = 20000;
  std::filesystem::path Dir = std::filesystem::temp_directory_path() / "txbench-XXXXXX";
  std::string Template = Dir.string();
  // mkdtemp replaces the X characters in place, so from here on Template is the name of the real
  // directory.
  if (!mkdtemp(Template.data())) return 1;
  std::filesystem::current_path(Template);
  RecMgrLoad();

  double Group = Seconds([&] { return Inserts("group.dat", N, 0); });
  // The transaction begins before the file is created and ends after it is closed, so create, open
  // and close all lie within it.
  double One =
      Seconds([&] { return Control(19) == 0 && Inserts("one.dat", N, 0) && Control(20) == 0; });
  int Small = N / 10;
  double Tens = Seconds([&] { return Inserts("tens.dat", Small, 10); });
  std::printf("%d inserts, group commit:        %8.3f s  %7.2f us/insert\n", N, Group,
              Group * 1e6 / N);
  std::printf("%d inserts, one transaction:     %8.3f s  %7.2f us/insert  (%.2fx group)\n", N, One,
              One * 1e6 / N, One / Group);
  std::printf("%d inserts, transactions of 10:  %8.3f s  %7.2f us/insert\n", Small, Tens,
              Tens * 1e6 / Small);

  std::string Pos;
  if (!Fresh("owned.dat", Pos)) return 1;
  // The zero byte is added by hand and counted in size(), so Set Owner gets a length of 7 for the
  // six letters.
  std::string Owner = std::string("Secret") + '\0';
  double Set = Seconds([&] {
    std::string Data = Owner + std::string(768, ' '), Key = Owner;
    return Call(29, Pos, Data, Key, 0, static_cast<int>(Owner.size())) == 0;
  });
  std::string Data(4, '\0'), Key;
  // The file is closed first so that the timed open below starts from a closed file with a new
  // position block.
  Call(1, Pos, Data, Key, 0, 0);
  double Check = Seconds([&] {
    std::string P(PosBlockLen, ' '), D = Owner + std::string(768, ' '), K = "owned.dat ";
    return Call(0, P, D, K, 0, 0) == 0;
  });
  std::printf("Set Owner: %.3f s; Open with the owner name: %.3f s\n", Set, Check);
  Control(25);
  // Steps out of the temporary directory before removing it.
  std::filesystem::current_path("/");
  std::filesystem::remove_all(Template);
  return 0;
}
