// File maintenance on an open file as a whole: statistics, extension, owner name.
#include <array>

#include "protr/LibInternal.h"

using namespace protr;

namespace {

// Extend's and Clear Owner's data area: 4 bytes of library scratch.
std::array<uint8_t, 4> ExtendScratch{};
std::array<uint8_t, 4> ClearOwnerScratch{};
// Clear Owner's key buffer, which stays empty.
std::string ClearOwnerKey;

void Restart() {
  ExtendScratch.fill(0);
  ClearOwnerScratch.fill(0);
  ClearOwnerKey.clear();
}
const LibraryRestartHook Hook(Restart);

constexpr int StatKeyLen = 64;

// The access mode handed over as the key number. Only -1 and 0 count as flag values;
// any other pair asks for the strictest unencrypted mode.
int16_t AccessMode(int16_t ReadNeedsOwner, int16_t Encrypt) {
  if (ReadNeedsOwner == -1 && Encrypt == 0) return OwnerEveryAccess;
  if (ReadNeedsOwner == 0 && Encrypt == 0) return OwnerReadFree;
  if (ReadNeedsOwner == -1 && Encrypt == -1) return OwnerEncrypted;
  if (ReadNeedsOwner == 0 && Encrypt == -1) return OwnerEncryptedReadFree;
  return OwnerEveryAccess;
}

}  // namespace

void BtrStat(std::string& FileName, std::span<uint8_t> DataBuf, int16_t& DataLen,
             std::string& KeyBuf) {
  if (!LookUpFile(FileName)) {
    BtrStatus = StNotOpen;
    return;
  }
  KeyBuf.assign(StatKeyLen, ' ');
  CallOnSlot(OpStat, DataBuf, DataLen, KeyBuf, 0);
}

void BtrExtend(std::string& FileName, int16_t KeyNum, std::string& ExtName) {
  // The extension name is rewritten first, whether or not the file is open.
  NormaliseName(ExtName);
  BtrSlotCall(OpExtend, ExtendScratch, FileName, ExtName, KeyNum);
}

void BtrSetOwner(std::string& FileName, int16_t ReadNeedsOwner, int16_t Encrypt,
                 std::string& Owner) {
  if (!LookUpFile(FileName)) {
    BtrStatus = StNotOpen;
    return;
  }
  int16_t Mode = AccessMode(ReadNeedsOwner, Encrypt);
  TrimBlanks(Owner);
  if (Owner.empty()) {
    Owner.assign(9, ' ');
  } else if (Owner.back() != '\0') {
    Owner.push_back('\0');
  }
  std::string OwnerKey = Owner;
  // A name too long for a 16-bit length is also too long for the key buffer, and the
  // call refuses it before the length is read.
  int16_t OwnerLen = static_cast<int16_t>(Owner.size());
  FillWorkBuf(Owner);
  CallOnSlot(OpSetOwner, WorkBufSpan(), OwnerLen, OwnerKey, Mode);
}

void BtrClearOwner(std::string& FileName) {
  BtrSlotCall(OpClearOwner, ClearOwnerScratch, FileName, ClearOwnerKey, 0);
}
