// Writing records: Insert, Insert Extended, Update, their re-reading forms, Delete, and
// releasing locks.
#include <array>

#include "protr/LibInternal.h"

using namespace protr;

namespace {

// Each operation's own call values: a 4-byte scratch area that holds zero (the record
// manager writes no record data for Delete and Unlock, and the area's size keeps it
// from writing more than four bytes) and an empty key buffer.
struct CallValues {
  std::array<uint8_t, 4> Scratch{};
  std::string Key;
};
CallValues DeleteValues, UnlockValues, UnlockAllValues;

// BtrUnlockPos sends the caller's data, and only its own empty key buffer.
std::string UnlockPosKey;

void Restart() {
  for (CallValues* V : {&DeleteValues, &UnlockValues, &UnlockAllValues}) *V = CallValues{};
  UnlockPosKey.clear();
}
const LibraryRestartHook Hook(Restart);

// Insert, Insert Extended and Update send the caller's own data length, which receives
// what the record manager reports; LastLen is left alone.
void WriteRecord(int16_t Op, std::string& FileName, int16_t KeyNum, std::span<uint8_t> Data,
                 std::string& KeyBuf, int16_t& DataLen) {
  if (!LookUpFile(FileName)) {
    BtrStatus = StNotOpen;
    return;
  }
  CallOnSlot(Op, Data, DataLen, KeyBuf, KeyNum);
}

}  // namespace

void BtrInsert(std::string& FileName, int16_t KeyNum, std::span<uint8_t> Data, std::string& KeyBuf,
               int16_t& DataLen) {
  WriteRecord(OpInsert, FileName, KeyNum, Data, KeyBuf, DataLen);
}

void BtrInsertX(std::string& FileName, int16_t KeyNum, std::span<uint8_t> Data, std::string& KeyBuf,
                int16_t& DataLen) {
  WriteRecord(OpInsertExtended, FileName, KeyNum, Data, KeyBuf, DataLen);
}

void BtrUpdate(std::string& FileName, int16_t KeyNum, std::span<uint8_t> Data, std::string& KeyBuf,
               int16_t& DataLen) {
  WriteRecord(OpUpdate, FileName, KeyNum, Data, KeyBuf, DataLen);
}

// The inserts read the new record back by its position, the update by its key.
void BtrInsertReread(std::string& FileName, int16_t KeyNum, std::span<uint8_t> Data,
                     std::string& KeyBuf, int16_t& DataLen, const std::string& LockMod) {
  BtrInsert(FileName, KeyNum, Data, KeyBuf, DataLen);
  if (BtrStatus == StOk) BtrReread(FileName, KeyNum, Data, KeyBuf, LockMod);
}

void BtrInsertXReread(std::string& FileName, int16_t KeyNum, std::span<uint8_t> Data,
                      std::string& KeyBuf, int16_t& DataLen, const std::string& LockMod) {
  BtrInsertX(FileName, KeyNum, Data, KeyBuf, DataLen);
  if (BtrStatus == StOk) BtrReread(FileName, KeyNum, Data, KeyBuf, LockMod);
}

void BtrUpdateReread(std::string& FileName, int16_t KeyNum, std::span<uint8_t> Data,
                     std::string& KeyBuf, int16_t& DataLen, const std::string& LockMod) {
  BtrUpdate(FileName, KeyNum, Data, KeyBuf, DataLen);
  if (BtrStatus == StOk) BtrGet(FileName, KeyNum, Data, KeyBuf, LockMod, "EQ");
}

void BtrDelete(std::string& FileName, int16_t KeyNum) {
  BtrSlotCall(OpDelete, DeleteValues.Scratch, FileName, DeleteValues.Key, KeyNum);
}

void BtrUnlock(std::string& FileName) {
  BtrSlotCall(OpUnlock, UnlockValues.Scratch, FileName, UnlockValues.Key, UnlockSingle);
}

void BtrUnlockAll(std::string& FileName) {
  BtrSlotCall(OpUnlock, UnlockAllValues.Scratch, FileName, UnlockAllValues.Key, UnlockAllOfFile);
}

void BtrUnlockPos(std::string& FileName, std::span<uint8_t> Data) {
  BtrSlotCall(OpUnlock, Data, FileName, UnlockPosKey, UnlockByPosition);
}
