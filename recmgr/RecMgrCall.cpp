/*
 * Passes each operation on to one installed function pointer, shared by the whole program, after
 * checking the key length.
 */
#include "recmgr/RecMgrCall.h"

#include "dos/RunError.h"

namespace {
RecMgrEntry Installed = nullptr;
}  // namespace

void RecMgrInstall(RecMgrEntry Entry) { Installed = Entry; }

bool RecMgrInstalled() { return Installed != nullptr; }

void RecMgrCall(int16_t Op, int16_t& Status, std::string& PosBlock, uint8_t* DataBuf,
                std::size_t DataSize, int16_t& DataLen, std::string& KeyBuf, int16_t KeyNum) {
  // Comes first, so an overlong key is an error even with nothing installed.
  if (KeyBuf.size() > RecMgrMaxKeyLen)
    dos::RunError("Illegal function call", "a key buffer of " + std::to_string(KeyBuf.size()) +
                                               " bytes; at most " +
                                               std::to_string(RecMgrMaxKeyLen) + " can be passed");
  // Taken once: a record manager may uninstall itself (Stop) during the call.
  RecMgrEntry Entry = Installed;
  if (!Entry) {
    Status = StInactive;
    return;
  }
  // A null buffer gives an empty span, whatever DataSize says.
  std::span<uint8_t> Data(DataBuf, DataBuf ? DataSize : 0);
  // Key number -2 travels as 254, which RecMgrKeyNum reads back as -2.
  Entry(Op, Status, PosBlock, Data, DataLen, KeyBuf, static_cast<uint8_t>(KeyNum & 0xFF));
}
