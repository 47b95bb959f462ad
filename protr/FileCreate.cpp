// Creating record files and supplemental indexes from SpecBuf, and dropping an index.
#include <array>

#include "protr/LibInternal.h"

using namespace protr;

namespace {

// Create's key buffer (a copy of the normalised name) and data length.
std::string CreateKey;
int16_t CreateLen = 0;

// Create Supplemental Index's empty key buffer and data length.
std::string AddIndexKey;
int16_t AddIndexLen = 0;

// Drop Supplemental Index's 4-byte scratch area of zeros and empty key buffer; the
// record manager writes no data for it, and the area's size bounds what it could.
std::array<uint8_t, 4> DropScratch{};
std::string DropKey;

void Restart() {
  CreateKey.clear();
  CreateLen = 0;
  AddIndexKey.clear();
  AddIndexLen = 0;
  DropScratch.fill(0);
  DropKey.clear();
}
const LibraryRestartHook Hook(Restart);

// SpecBuf goes to the record manager through WorkBuf, which holds 768 bytes. A longer
// specification is refused whole, never cut: no call, SpecBuf kept for the caller.
bool SpecFits() {
  if (SpecBuf.size() <= WorkBuf.size()) return true;
  BtrStatus = StDataLength;
  return false;
}

// Hands SpecBuf over through WorkBuf, then empties it whatever the status.
void Create(std::string& FileName, int16_t KeyNum) {
  LookUpFile(FileName);  // for the normalised name only; the table is not changed
  if (!SpecFits()) return;
  CreateKey = FileName;
  CreateLen = static_cast<int16_t>(SpecBuf.size());
  FillWorkBuf(SpecBuf);
  CallUnbound(OpCreate, WorkBufSpan(), CreateLen, CreateKey, KeyNum);
  SpecBuf.clear();
}

}  // namespace

void BtrCreate(std::string& FileName) { Create(FileName, CreateReplace); }

void BtrCreateNew(std::string& FileName) { Create(FileName, CreateKeepExisting); }

void BtrAddIndex(std::string& FileName) {
  if (!LookUpFile(FileName)) {
    BtrStatus = StNotOpen;
    return;
  }
  if (!SpecFits()) return;
  AddIndexLen = static_cast<int16_t>(SpecBuf.size());
  FillWorkBuf(SpecBuf);
  CallOnSlot(OpCreateIndex, WorkBufSpan(), AddIndexLen, AddIndexKey, 0);
  SpecBuf.clear();
}

void BtrDropIndex(std::string& FileName, int16_t KeyNum) {
  BtrSlotCall(OpDropIndex, DropScratch, FileName, DropKey, KeyNum);
}
