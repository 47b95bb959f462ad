// What the server tests store and how they call the record manager without a file: a
// counter record of 16 bytes with its unique 8-byte key, and an operation on no file.
#pragma once

#include <string>

#include "recmgr/RecMgrCall.h"
#include "tests/recmgr/RmTest.h"

inline std::string Counter(int I) { return Rec("rec-" + std::to_string(1000 + I), 16); }
inline std::string CounterSpec() { return FileSpecBytes(16, 512, 1) + KeySpecBytes(1, 8, 1); }

inline int16_t Control(int16_t Op) {
  std::string Pos(PosBlockLen, ' '), Key(64, ' ');
  uint8_t Data[8] = {};
  int16_t Len = 0, Status = -1;
  RecMgrCall(Op, Status, Pos, Data, sizeof Data, Len, Key, 0);
  return Status;
}
