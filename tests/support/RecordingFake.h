// A recording fake record manager for tests of the library's exact calls.
//
// FakeInstall() puts it behind RecMgrCall. Every call is recorded as it arrived
// (before the fake's scripted writes), and answered with the next scripted reply, or
// with status 0 and no writes when nothing is scripted. File Services (holds and
// journals of whole files) are no record operation: the real record manager serves them,
// unrecorded.
#pragma once

#include <cstdint>
#include <deque>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "recmgr/RecMgrCall.h"

struct RecordedCall {
  int16_t Op = 0;
  std::string PosBlock;
  const uint8_t* DataPtr = nullptr;  // the address handed over
  std::size_t DataSize = 0;          // the size of the area handed over
  std::vector<uint8_t> Data;         // the whole area as it was at the call
  int16_t DataLen = 0;
  std::string KeyBuf;
  uint8_t KeyNum = 0;  // as it travels: the low byte
};

struct FakeReply {
  int16_t Status = 0;
  std::optional<int16_t> DataLen;       // written back into the data length
  std::optional<std::string> Data;      // written into the area, cut at its size
  std::optional<std::string> KeyBuf;    // written into the key buffer, cut at its length
  std::optional<std::string> PosBlock;  // written into the position block, cut at its length
};

void FakeInstall();
// For a fake entry of a test's own: serves File Services by the real record manager (true)
// and puts Fake back behind RecMgrCall.
bool FakePassesOn(int16_t Op, int16_t& Status, std::string& PosBlock, std::span<uint8_t> Data,
                  int16_t& DataLen, std::string& KeyBuf, uint8_t KeyNum, RecMgrEntry Fake);
void FakeUninstall();
std::vector<RecordedCall>& FakeCalls();
void FakeScript(FakeReply Reply);   // queue one reply
void FakeDefault(FakeReply Reply);  // reply when the queue is empty
