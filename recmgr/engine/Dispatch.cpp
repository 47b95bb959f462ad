// The record manager's entry: decodes the operation code and hands the call to the
// operation. Codes that nothing handles answer 1.
#include "recmgr/RecMgrCall.h"
#include "recmgr/engine/Engine.h"

namespace {

constexpr int KeyOnlyBias = 50;
constexpr int LockBiasStep = 100;
constexpr int MaxLockKind = 4;

bool IsKeyGet(int Op) { return Op >= 5 && Op <= 13; }
bool IsStep(int Op) { return Op == 24 || Op == 33 || Op == 34 || Op == 35; }

// Splits Op into the operation, the key-only form and the lock kind. False for a
// code that is no operation: a lock bias only goes with a Get, a Step or Get Direct.
bool Decode(int16_t Op, Call& C) {
  if (Op < 0) return false;
  int Base = Op % LockBiasStep, Lock = Op / LockBiasStep;
  if (Lock > MaxLockKind) return false;
  bool KeyOnly = IsKeyGet(Base - KeyOnlyBias);
  if (KeyOnly) Base -= KeyOnlyBias;
  if (Lock && !(IsKeyGet(Base) || IsStep(Base) || Base == 23)) return false;
  C.Op = Base;
  C.KeyOnly = KeyOnly;
  C.Lock = Lock;
  return true;
}

// Operations on an open file, after its position block passed.
int16_t OnHandle(Call& C, Handle& H) {
  if (IsKeyGet(C.Op)) return OpGetKey(C, H);
  if (IsStep(C.Op)) return OpStep(C, H);
  switch (C.Op) {
    case 1:
      return OpClose(C, H);
    case 2:
      return OpInsert(C, H);
    case 3:
      return OpUpdate(C, H);
    case 4:
      return OpDelete(C, H);
    case 15:
      return OpStat(C, H);
    case 16:
      return OpExtend(C, H);
    case 22:
      return OpGetPosition(C, H);
    case 23:
      return OpGetDirect(C, H);
    case 29:
      return OpSetOwner(C, H);
    case 30:
      return OpClearOwner(C, H);
    default:
      return StInvalidOp;
  }
}

bool OnOpenFile(int Op) {
  return IsKeyGet(Op) || IsStep(Op) || (Op >= 1 && Op <= 4) || Op == 15 || Op == 16 || Op == 22 ||
         Op == 23 || Op == 29 || Op == 30;
}

}  // namespace

void RecMgrEntryPoint(int16_t Op, int16_t& Status, std::string& PosBlock, std::span<uint8_t> Data,
                      int16_t& DataLen, std::string& KeyBuf, uint8_t KeyNum) {
  Call C{0, false, 0, PosBlock, Data, DataLen, KeyBuf, RecMgrKeyNum(KeyNum)};
  if (!Decode(Op, C) || !(C.Op == 0 || C.Op == 14 || OnOpenFile(C.Op) || IsProcessOp(C.Op))) {
    Status = StInvalidOp;
    return;
  }
  // What the commit window has made due is committed first; a failure to commit is
  // this call's answer.
  int16_t St = CommitDue();
  if (St == StOk) {
    if (C.Op == 0) {
      St = OpOpen(C);
    } else if (C.Op == 14) {
      St = OpCreate(C);
    } else if (IsProcessOp(C.Op)) {
      St = OpProcess(C);
    } else {
      Handle* H = FindHandle(PosBlock);
      St = H ? OnHandle(C, *H) : StNotOpen;
    }
  }
  Status = St;
}
