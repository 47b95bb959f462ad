// The record manager's entry: decodes the operation code and hands the call to the
// operation. Codes that nothing handles answer 1.
#include "recmgr/RecMgrCall.h"
#include "recmgr/engine/Engine.h"
#include "recmgr/engine/Locks.h"

namespace recmgr::engine {
namespace {

// Splits Op into the operation, the key-only form and the lock kind. False for a
// code that is no operation: a lock bias only goes with a Get, a Step or Get Direct.
bool Decode(int16_t Op, Call& C) {
  if (Op < 0) return false;
  int Base = Op % LockBiasStep, Lock = Op / LockBiasStep;
  if (Lock > MaxLockKind) return false;
  bool KeyOnly = IsKeyGetOp(Base - BiasKeyOnly);
  if (KeyOnly) Base -= BiasKeyOnly;
  if (Lock && !(IsKeyGetOp(Base) || IsStepOp(Base) || Base == OpGetDirect)) return false;
  C.Op = Base;
  C.KeyOnly = KeyOnly;
  C.Lock = Lock;
  return true;
}

// Operations on an open file, after its position block passed.
int16_t OnHandle(Call& C, Handle& H) {
  if (IsKeyGetOp(C.Op)) return ServeGetKey(C, H);
  if (IsStepOp(C.Op)) return ServeStep(C, H);
  switch (C.Op) {
    case OpClose:
      return ServeClose(C, H);
    case OpInsert:
      return ServeInsert(C, H);
    case OpUpdate:
      return ServeUpdate(C, H);
    case OpDelete:
      return ServeDelete(C, H);
    case OpStat:
      return ServeStat(C, H);
    case OpExtend:
      return ServeExtend(C, H);
    case OpGetPosition:
      return ServeGetPosition(C, H);
    case OpGetDirect:
      return ServeGetDirect(C, H);
    case OpSetOwner:
      return ServeSetOwner(C, H);
    case OpClearOwner:
      return ServeClearOwner(C, H);
    case OpCreateIndex:
      return ServeCreateIndex(C, H);
    case OpDropIndex:
      return ServeDropIndex(C, H);
    case OpGetNextExtended:
    case OpGetPreviousExtended:
    case OpStepNextExtended:
    case OpStepPreviousExtended:
      return ServeExtended(C, H);
    case OpInsertExtended:
      return ServeInsertExtended(C, H);
    default:
      return StInvalidOp;
  }
}

// A call on an open file under the definition in force. An unlocked Get may read first
// and look afterwards (the store's quick read); a quick read that cannot vouch for the
// definition had no effect, and the call is served again after a look.
int16_t FollowingDefinition(Call& C, Handle& H) {
  Store& Storage = *H.File->Storage;
  if (DefinitionStands(C, H)) return ServeWithLocks(C, H, OnHandle);
  if (C.Lock == 0 && (IsKeyGetOp(C.Op) || C.Op == OpGetDirect) && Storage.BeginQuickRead()) {
    DropFileCursors(*H.File);  // the walk reads the file as it is now
    int16_t St = ServeWithLocks(C, H, OnHandle);
    if (!Storage.QuickReadUnsure()) return St;
  }
  bool Held = FollowDefinition(C, H);
  int16_t St = ServeWithLocks(C, H, OnHandle);
  if (Held) Storage.EndCall();
  return St;
}

// A failure of its file that a call answered (its own commit's, a change's) has been
// told. Close may have ended the file.
void NoteAnswered(OpenFile* File, int16_t St) {
  for (auto& F : OpenFiles())
    if (F.get() == File && F->Failed != StOk && F->Failed == St) F->FailureTold = true;
}

bool OnOpenFile(int Op) {
  return IsKeyGetOp(Op) || IsStepOp(Op) || (Op >= OpClose && Op <= OpDelete) || Op == OpStat ||
         Op == OpExtend || Op == OpGetPosition || Op == OpGetDirect || Op == OpSetOwner ||
         Op == OpClearOwner || Op == OpUnlock || Op == OpCreateIndex || Op == OpDropIndex ||
         (Op >= OpGetNextExtended && Op <= OpInsertExtended);
}

}  // namespace

void RecMgrEntryPoint(int16_t Op, int16_t& Status, std::string& PosBlock, std::span<uint8_t> Data,
                      int16_t& DataLen, std::string& KeyBuf, uint8_t KeyNum) {
  EngineCall Serving;  // one call at a time, and never beside the commit timer
  Call C{0, false, 0, PosBlock, Data, DataLen, KeyBuf, RecMgrKeyNum(KeyNum)};
  if (!Decode(Op, C) ||
      !(C.Op == OpOpen || C.Op == OpCreate || OnOpenFile(C.Op) || IsProcessOp(C.Op))) {
    Status = StInvalidOp;
    return;
  }
  // What the commit window has made due is committed first. A failed commit of this
  // call's own file, now or earlier, is this call's answer when it would write.
  CommitDue();
  int16_t St = StOk;
  if (C.Op == OpOpen) {
    St = ServeOpen(C);
  } else if (C.Op == OpCreate) {
    St = ServeCreate(C);
  } else if (IsProcessOp(C.Op)) {
    St = ServeProcess(C);
  } else if (Handle* H = FindHandle(PosBlock); !H) {
    St = StNotOpen;
  } else if (!H->File->Storage) {
    // A file whose connection could not be opened again after its rewrite (Set or
    // Clear Owner of an encrypted file) cannot be read until it is closed.
    St = C.Op == OpClose ? ServeClose(C, *H) : StIoError;
  } else if (St = FailureAnswer(C.Op, *H); St == StOk) {
    OpenFile* File = H->File;
    bool Filling = File->Storage->Filling();
    St = FollowingDefinition(C, *H);
    // A file that began or stopped being filled (its indexes built, its transaction
    // ended) shares the cache out anew. Close may have ended the file itself.
    if (C.Op != OpClose && File->Storage && File->Storage->Filling() != Filling) ShareCacheBudget();
    if (St != StOk) NoteAnswered(File, St);
  }
  SettleLocks();
  KickTimer();
  Status = St;
}
}  // namespace recmgr::engine
