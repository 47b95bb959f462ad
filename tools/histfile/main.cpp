// histfile: makes an old-layout history file from raw records, and dumps the records
// of a history file, for the converter's demo and its end-to-end tests.
//
//   histfile make FILE [--record-length 246] [--key-length 11]  < records
//   histfile dump FILE [--record-length 245] [--key 0]           > records
//
// make reads standard input as fixed-length records and stores them, in that order,
// in a new record file whose key 0 covers the first key-length bytes and allows
// duplicates. dump writes every record along the given key, byte for byte.
#include <CLI/CLI.hpp>

#include <cstdio>
#include <iostream>
#include <iterator>
#include <string>
#include <vector>

#include "dos/RunError.h"
#include "protr/PROTR.h"
#include "recmgr/RecordManager.h"

namespace {

int Fail(const std::string& What) {
  std::fprintf(stderr, "histfile: %s failed with status %d\n", What.c_str(), BtrStatus);
  BtrCloseAll();
  return 1;
}

int Open(const std::string& File, std::vector<uint8_t>& Buf, int16_t RecLen) {
  std::string Name = File, Owner;
  int16_t DataLen = RecLen;
  BtrOpen(Name, 0, Buf, RecLen, DataLen, Owner);
  return BtrStatus;
}

int Make(const std::string& File, int16_t RecLen, int16_t KeyLen) {
  std::string Input((std::istreambuf_iterator<char>(std::cin)), std::istreambuf_iterator<char>());
  if (RecLen <= 0 || Input.size() % static_cast<size_t>(RecLen) != 0) {
    std::fprintf(stderr, "histfile: the input is not a whole number of %d-byte records\n", RecLen);
    return 1;
  }
  BtrFileSpec(RecLen, 1024, 1, 0, 0, 1, KeyLen, 3, 0);
  std::string Name = File;
  BtrCreate(Name);
  if (BtrStatus != 0) return Fail("creating " + File);
  std::vector<uint8_t> Buf(static_cast<size_t>(RecLen));
  if (Open(File, Buf, RecLen) != 0) return Fail("opening " + File);
  for (size_t At = 0; At < Input.size(); At += Buf.size()) {
    std::copy_n(Input.begin() + static_cast<std::ptrdiff_t>(At), Buf.size(), Buf.begin());
    std::string Key(static_cast<size_t>(KeyLen), ' ');
    int16_t DataLen = RecLen;
    Name = File;
    BtrInsert(Name, 0, Buf, Key, DataLen);
    if (BtrStatus != 0) return Fail("storing record " + std::to_string(At / Buf.size() + 1));
  }
  Name = File;
  BtrClose(Name);
  if (BtrStatus != 0) return Fail("closing " + File);
  return 0;
}

int Dump(const std::string& File, int16_t RecLen, int16_t KeyNum) {
  std::vector<uint8_t> Buf(static_cast<size_t>(RecLen));
  if (Open(File, Buf, RecLen) != 0) return Fail("opening " + File);
  const char* Mnemonic = "LO";
  for (;;) {
    std::string Name = File, Key(255, ' ');
    BtrGet(Name, KeyNum, Buf, Key, "", Mnemonic);
    if (BtrStatus == 9) break;
    if (BtrStatus != 0) return Fail("reading " + File);
    std::fwrite(Buf.data(), 1, static_cast<size_t>(LastLen), stdout);
    Mnemonic = "NX";
  }
  std::string Name = File;
  BtrClose(Name);
  return 0;
}

int Body(int argc, char** argv) {
  CLI::App App("Makes and dumps history record files.", "histfile");
  App.require_subcommand(1);
  std::string File;
  int16_t RecLen = 246, KeyLen = 11, KeyNum = 0;
  CLI::App* MakeCmd = App.add_subcommand(
      "make",
      "Make FILE from standard input, cut into fixed-length records; key 0 covers "
      "the first key-length bytes and allows duplicates.");
  MakeCmd->add_option("FILE", File, "the record file to create (replaced if it exists)")
      ->required();
  MakeCmd->add_option("--record-length", RecLen, "record length")->capture_default_str();
  MakeCmd->add_option("--key-length", KeyLen, "length of key 0")->capture_default_str();
  CLI::App* DumpCmd = App.add_subcommand(
      "dump", "Write every record of FILE along a key to standard output, byte for byte.");
  int16_t DumpLen = 245;
  DumpCmd->add_option("FILE", File, "the record file")->required();
  DumpCmd->add_option("--record-length", DumpLen, "record length")->capture_default_str();
  DumpCmd->add_option("--key", KeyNum, "key number")->capture_default_str();
  try {
    App.parse(argc, argv);
  } catch (const CLI::ParseError& E) {
    return App.exit(E) == 0 ? 0 : 2;
  }
  return MakeCmd->parsed() ? Make(File, RecLen, KeyLen) : Dump(File, DumpLen, KeyNum);
}

}  // namespace

int main(int argc, char** argv) {
  RecMgrLoad();
  return RunProgram(Body, argc, argv);
}
