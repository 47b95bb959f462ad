// The open-file table: lookup by name, open, close, the generic record call and the
// current-slot query.
#include <array>

#include "protr/LibInternal.h"
#include "recmgr/RecMgrCall.h"

using namespace protr;

namespace {

// BtrSlotCall's data length, set to the slot's record length just before each call.
int16_t CallLen = 0;

// BtrClose's own call values: a 4-byte scratch area, a data length that starts at 0
// and that the library never sets, and an empty key buffer.
std::array<uint8_t, 4> CloseScratch{};
int16_t CloseLen = 0;
std::string CloseKey;

// BtrOpen's copy of the normalised name, handed over as the key buffer.
std::string OpenKey;

// The slot the last search found.
int16_t LastFound = 0;

void Restart() {
  LastFound = 0;
  CallLen = 0;
  CloseScratch.fill(0);
  CloseLen = 0;
  CloseKey.clear();
  OpenKey.clear();
}
const LibraryRestartHook Hook(Restart);

}  // namespace

namespace protr {

bool LookUpFile(std::string& FileName) {
  int16_t Found = 0;
  BtrFindSlot(FileName, CurSlot, Found);
  return Found == -1;
}

FileSlot& CurrentSlot() { return FileTable[static_cast<size_t>(CurSlot - 1)]; }

void CallOnSlot(int16_t Op, std::span<uint8_t> Data, int16_t& DataLen, std::string& KeyBuf,
                int16_t KeyNum) {
  RecMgrCall(Op, BtrStatus, CurrentSlot().PosBlock, Data.data(), Data.size(), DataLen, KeyBuf,
             KeyNum);
}

}  // namespace protr

void BtrFindSlot(std::string& FileName, int16_t& Slot, int16_t& Found) {
  Found = 0;
  int16_t Free = 0;
  NormaliseName(FileName);
  // No two slots hold the same name, so the slot found last time, when it still holds
  // this name, is the one the search would find.
  if (LastFound >= 1 && LastFound <= MaxFiles &&
      FileTable[static_cast<size_t>(LastFound - 1)].Name == FileName) {
    Found = -1;
    Slot = LastFound;
    return;
  }
  for (int16_t I = 1; I <= MaxFiles; ++I) {
    const std::string& Name = FileTable[static_cast<size_t>(I - 1)].Name;
    if (Name == FileName) {
      Found = -1;
      Slot = LastFound = I;
      return;
    }
    if (Free == 0 && Name.empty()) Free = I;
  }
  Slot = Free;
}

void BtrSlotCall(int16_t Op, std::span<uint8_t> DataBuf, std::string& FileName, std::string& KeyBuf,
                 int16_t KeyNum) {
  if (!LookUpFile(FileName)) {
    BtrStatus = StNotOpen;
    return;
  }
  CallLen = CurrentSlot().RecLen;
  CallOnSlot(Op, DataBuf, CallLen, KeyBuf, KeyNum);
  LastLen = CallLen;
}

void BtrOpen(std::string& FileName, int16_t OpenMode, std::span<uint8_t> /*RecBuf*/, int16_t RecLen,
             int16_t& DataLen, std::string& Owner) {
  if (LookUpFile(FileName)) {
    BtrStatus = StOk;
    SpecBuf.clear();
    return;
  }
  if (CurSlot == 0) {
    // Every slot is taken: no slot is touched and the record manager is not asked.
    BtrStatus = StTableFull;
    SpecBuf.clear();
    return;
  }
  FileSlot& Slot = CurrentSlot();
  Slot.PosBlock.assign(PosBlockLen, ' ');
  Slot.Name = FileName;

  TrimBlanks(Owner);
  if (!Owner.empty() && Owner.back() != '\0') Owner.push_back('\0');
  FillWorkBuf(Owner.empty() ? std::string(9, ' ') : Owner);

  OpenKey = FileName;
  RecMgrCall(OpOpen, BtrStatus, Slot.PosBlock, WorkBuf.data(), WorkBuf.size(), DataLen, OpenKey,
             OpenMode);
  if (BtrStatus != StOk) {
    Slot.Name.clear();
  } else {
    Slot.RecLen = RecLen;
  }
  SpecBuf.clear();
}

void BtrClose(std::string& FileName) {
  if (!LookUpFile(FileName)) {
    BtrStatus = StNotOpen;
    return;
  }
  CallOnSlot(OpClose, CloseScratch, CloseLen, CloseKey, 0);
  if (BtrStatus == StOk) {
    CurrentSlot().Name.clear();
    CurrentSlot().PosBlock.clear();
  }
}

void BtrCloseAll() {
  int16_t Failures = 0;
  for (const FileSlot& Slot : FileTable) {
    if (Slot.Name.empty()) continue;
    std::string Name = Slot.Name;
    BtrClose(Name);
    if (BtrStatus != StOk) ++Failures;
  }
  BtrStatus = Failures;
}

void BtrCurrent(int16_t& Slot, std::string& FileName, int16_t& RecLen, int16_t& DataLen) {
  if (CurSlot < 1 || CurSlot > MaxFiles) {
    CurSlot = 0;
    return;
  }
  const FileSlot& Current = CurrentSlot();
  Slot = CurSlot;
  FileName = Current.Name;
  RecLen = Current.RecLen;
  DataLen = LastLen;
}
