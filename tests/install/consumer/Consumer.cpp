// A small program built against the installed record file library: it creates a record
// file, stores three records, reads them back along the key and checks them, and catches
// a run-time error of the library. Prints one line per record and a last line "ok".
#include <array>
#include <cstdio>
#include <cstring>
#include <string>

#include "dos/RunError.h"
#include "protr/PROTR.h"
#include "recmgr/RecordManager.h"
#include "recmgr/StatusText.h"

namespace {

constexpr int16_t RecLen = 24;  // an 8-byte key, then 16 bytes of name

bool Check(const char* What) {
  if (BtrStatus == StOk) return true;
  std::fprintf(stderr, "%s: %s\n", What, StatusText(BtrStatus).c_str());
  return false;
}

}  // namespace

int main() {
  RecMgrLoad();

  // Key 0: bytes 1 to 8, unique, modifiable.
  BtrFileSpec(RecLen, 1024, 1, 0, 0, 1, 8, KfModifiable, KtString);
  std::string Name = "people.dat";
  BtrCreate(Name);
  if (!Check("create")) return 1;

  std::array<uint8_t, RecLen> Rec{};
  int16_t DataLen = RecLen;
  std::string Owner;
  Name = "people.dat";
  BtrOpen(Name, OpenNormal, Rec, RecLen, DataLen, Owner);
  if (!Check("open")) return 1;

  const char* People[] = {"00000003Carol           ", "00000001Alice           ",
                          "00000002Bob             "};
  for (const char* Person : People) {
    std::memcpy(Rec.data(), Person, RecLen);
    std::string Key(8, ' ');
    DataLen = RecLen;
    BtrInsert(Name, 0, Rec, Key, DataLen);
    if (!Check("insert")) return 1;
  }
  std::string Key(8, ' ');
  BtrInsert(Name, 0, Rec, Key, DataLen);
  if (BtrStatus != StDuplicate) {
    std::fprintf(stderr, "a repeated key gave %s\n", StatusText(BtrStatus).c_str());
    return 1;
  }

  const char* Expected[] = {People[1], People[2], People[0]};
  int Read = 0;
  for (const char* Mnemonic = "LO";; Mnemonic = "NX") {
    Key.assign(8, ' ');
    BtrGet(Name, 0, Rec, Key, "", Mnemonic);
    if (BtrStatus == StEndOfFile) break;
    if (!Check("get")) return 1;
    if (Read == 3 || std::memcmp(Rec.data(), Expected[Read], RecLen) != 0) {
      std::fprintf(stderr, "record %d is not the one stored\n", Read + 1);
      return 1;
    }
    std::printf("%.*s\n", RecLen, reinterpret_cast<const char*>(Rec.data()));
    ++Read;
  }
  if (Read != 3) {
    std::fprintf(stderr, "%d records read back, 3 stored\n", Read);
    return 1;
  }
  BtrClose(Name);
  if (!Check("close")) return 1;

  // A one-byte field given 300 is a run-time error, which the program may catch.
  try {
    BtrKeySpecX(1, 8, 0, 300, 0);
    std::fprintf(stderr, "no run-time error\n");
    return 1;
  } catch (const dos::RunTimeError& Err) {
    std::printf("caught: %s\n", Err.what());
  }
  std::printf("ok\n");
  return 0;
}
