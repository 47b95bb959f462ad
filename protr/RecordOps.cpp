// Reading records: Get by comparison mnemonic, Get Direct, Get Position, the re-read by
// position, and the Step operations in physical order.
#include "protr/LibInternal.h"
#include "protr/OpCodes.h"

using namespace protr;

namespace {

// BtrGetPos's empty key buffer.
std::string GetPosKey;

// BtrReread's data length, set to the slot's record length before each of its calls.
int16_t RereadLen = 0;

void Restart() {
  GetPosKey.clear();
  RereadLen = 0;
}
const LibraryRestartHook Hook(Restart);

// One Step call: the code raised by the modifier, key number 0.
void Step(int16_t Op, std::string& FileName, std::span<uint8_t> Data, std::string& KeyBuf,
          const std::string& LockMod) {
  BtrLockBias(LockMod, Op);
  BtrSlotCall(Op, Data, FileName, KeyBuf, 0);
}

}  // namespace

void BtrGet(std::string& FileName, int16_t KeyNum, std::span<uint8_t> Data, std::string& KeyBuf,
            const std::string& LockMod, const std::string& Mnemonic) {
  int16_t Op = MnemonicOp(Mnemonic);
  BtrLockBias(LockMod, Op);
  BtrSlotCall(Op, Data, FileName, KeyBuf, KeyNum);
}

void BtrGetDirect(std::string& FileName, int16_t KeyNum, std::span<uint8_t> Data,
                  std::string& KeyBuf, const std::string& LockMod) {
  int16_t Op = OpGetDirect;
  BtrLockBias(LockMod, Op);
  BtrSlotCall(Op, Data, FileName, KeyBuf, KeyNum);
}

void BtrGetPos(std::string& FileName, std::span<uint8_t> Data) {
  BtrSlotCall(OpGetPosition, Data, FileName, GetPosKey, 0);
}

void BtrReread(std::string& FileName, int16_t KeyNum, std::span<uint8_t> Data, std::string& KeyBuf,
               const std::string& LockMod) {
  if (!LookUpFile(FileName)) {
    BtrStatus = StNotOpen;
    return;
  }
  RereadLen = CurrentSlot().RecLen;
  CallOnSlot(OpGetPosition, Data, RereadLen, KeyBuf, KeyNum);
  if (BtrStatus != StOk) return;

  // The position that Get Position left in the data buffer is what Get Direct reads.
  int16_t Op = OpGetDirect;
  BtrLockBias(LockMod, Op);
  RereadLen = CurrentSlot().RecLen;
  CallOnSlot(Op, Data, RereadLen, KeyBuf, KeyNum);
  LastLen = RereadLen;
}

void BtrStepNext(std::string& FileName, std::span<uint8_t> Data, std::string& KeyBuf,
                 const std::string& LockMod) {
  Step(OpStepNext, FileName, Data, KeyBuf, LockMod);
}

void BtrStepFirst(std::string& FileName, std::span<uint8_t> Data, std::string& KeyBuf,
                  const std::string& LockMod) {
  Step(OpStepFirst, FileName, Data, KeyBuf, LockMod);
}

void BtrStepLast(std::string& FileName, std::span<uint8_t> Data, std::string& KeyBuf,
                 const std::string& LockMod) {
  Step(OpStepLast, FileName, Data, KeyBuf, LockMod);
}

// A second entry for Step Next: the very same call.
void BtrStepDirect(std::string& FileName, std::span<uint8_t> Data, std::string& KeyBuf,
                   const std::string& LockMod) {
  Step(OpStepNext, FileName, Data, KeyBuf, LockMod);
}

void BtrStepNextX(std::string& FileName, std::span<uint8_t> Data, std::string& KeyBuf,
                  const std::string& LockMod) {
  Step(OpStepNextExtended, FileName, Data, KeyBuf, LockMod);
}

void BtrStepPrev(std::string& FileName, std::span<uint8_t> Data, std::string& KeyBuf,
                 const std::string& LockMod) {
  Step(OpStepPrevious, FileName, Data, KeyBuf, LockMod);
}

void BtrStepPrevX(std::string& FileName, std::span<uint8_t> Data, std::string& KeyBuf,
                  const std::string& LockMod) {
  Step(OpStepPreviousExtended, FileName, Data, KeyBuf, LockMod);
}
