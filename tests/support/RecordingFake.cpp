/*
 * Stands in behind RecMgrCall: FakeEntry records a call as it arrives, then answers it from the
 * front of a queue of replies, or from the default once the queue is empty. The recorded calls,
 * the queue and the default are globals that the functions here share. FakeInstall clears all
 * three, so a test scripts its replies after it. FakeUninstall leaves the recorded calls readable.
 */
#include "tests/support/RecordingFake.h"

#include <algorithm>

#include "recmgr/RecMgrCall.h"
#include "recmgr/RecordManager.h"

namespace {
std::vector<RecordedCall> Calls;
std::deque<FakeReply> Replies;
FakeReply Default;

void Overwrite(std::string& Target, const std::string& Bytes) {
  // The target keeps its length: "AB" over four blanks leaves "AB" and two blanks.
  std::copy_n(Bytes.begin(), std::min(Bytes.size(), Target.size()), Target.begin());
}

void FakeEntry(int16_t Op, int16_t& Status, std::string& PosBlock, std::span<uint8_t> Data,
               int16_t& DataLen, std::string& KeyBuf, uint8_t KeyNum) {
  // Comes before the recording, so that File Services neither enter the list nor use up a reply.
  if (FakePassesOn(Op, Status, PosBlock, Data, DataLen, KeyBuf, KeyNum, FakeEntry)) return;
  RecordedCall Call;
  Call.Op = Op;
  Call.PosBlock = PosBlock;
  Call.DataPtr = Data.data();
  Call.DataSize = Data.size();
  Call.Data.assign(Data.begin(), Data.end());
  Call.DataLen = DataLen;
  Call.KeyBuf = KeyBuf;
  Call.KeyNum = KeyNum;
  Calls.push_back(std::move(Call));

  // A copy, so the default stays whole for later calls.
  FakeReply Reply = Default;
  if (!Replies.empty()) {
    Reply = Replies.front();
    Replies.pop_front();
  }
  Status = Reply.Status;
  if (Reply.DataLen) DataLen = *Reply.DataLen;
  if (Reply.Data)
    std::copy_n(Reply.Data->begin(), std::min(Reply.Data->size(), Data.size()), Data.begin());
  if (Reply.KeyBuf) Overwrite(KeyBuf, *Reply.KeyBuf);
  if (Reply.PosBlock) Overwrite(PosBlock, *Reply.PosBlock);
}
}  // namespace

bool FakePassesOn(int16_t Op, int16_t& Status, std::string& PosBlock, std::span<uint8_t> Data,
                  int16_t& DataLen, std::string& KeyBuf, uint8_t KeyNum, RecMgrEntry Fake) {
  if (Op != OpFileServices) return false;
  RecMgrLoad();
  RecMgrCall(Op, Status, PosBlock, Data.data(), Data.size(), DataLen, KeyBuf, RecMgrKeyNum(KeyNum));
  // Without this, later calls would go past the fake.
  RecMgrInstall(Fake);
  return true;
}

void FakeInstall() {
  Calls.clear();
  Replies.clear();
  Default = FakeReply{};
  RecMgrInstall(FakeEntry);
}

void FakeUninstall() { RecMgrInstall(nullptr); }

std::vector<RecordedCall>& FakeCalls() { return Calls; }

void FakeScript(FakeReply Reply) { Replies.push_back(std::move(Reply)); }

void FakeDefault(FakeReply Reply) { Default = std::move(Reply); }
