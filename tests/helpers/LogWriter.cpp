// log_writer FILE LENGTH: a writer that ends without closing FILE, for the tests that
// need a file whose last commits are still in the storage engine's write-ahead log.
// Inserts the records of LENGTH bytes that standard input holds, in the commit policy
// of the environment, then ends at once (no close, no commit at the end). Exit code 0,
// 1 for bad arguments, 2 when the open failed, 3 when an insert failed.
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <iterator>
#include <string>

#include "recmgr/RecMgrCall.h"
#include "recmgr/RecordManager.h"

namespace {

int16_t Call(int16_t Op, std::string& Pos, std::string& Data, int16_t Len, std::string& Key) {
  int16_t Status = -1;
  RecMgrCall(Op, Status, Pos, reinterpret_cast<uint8_t*>(Data.data()), Data.size(), Len, Key,
             0);
  return Status;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc == 2 && std::string(argv[1]) == "--help") {
    std::puts("usage: log_writer FILE LENGTH < records\n"
              "Inserts the LENGTH-byte records of standard input into FILE and ends without "
              "closing it.");
    return 0;
  }
  if (argc != 3 || std::atoi(argv[2]) <= 0) {
    std::fputs("usage: log_writer FILE LENGTH < records\n", stderr);
    return 1;
  }
  std::size_t Length = static_cast<std::size_t>(std::atoi(argv[2]));
  std::string Input(std::istreambuf_iterator<char>(std::cin), {});
  RecMgrLoad();
  std::string Pos(PosBlockLen, ' '), Data(768, ' '), Key = std::string(argv[1]) + " ";
  if (Call(0, Pos, Data, 0, Key) != 0) _exit(2);
  for (std::size_t At = 0; At + Length <= Input.size(); At += Length) {
    std::string Record = Input.substr(At, Length), RecKey(255, ' ');
    if (Call(2, Pos, Record, static_cast<int16_t>(Length), RecKey) != 0) _exit(3);
  }
  _exit(0);
}
