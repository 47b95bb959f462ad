// The model's entry behind RecMgrCall: splits the operation code into the operation
// and its bias, checks the position block, and hands the call on.
#include "recmgr/Operations.h"
#include "tests/model/Model.h"
#include "tests/model/ModelCall.h"

namespace model {
namespace {

// Turns one raw call into one status. ModelEntry decodes the operation code and answers Open and
// Create itself; operations on an open file go through OnHandle, which finds the handle and
// refuses writes on a read-only one. ModelWithLocks then runs Serve, which picks the operation,
// between its lock checks.
bool IsGet(int Base) { return IsKeyGetOp(Base); }
bool IsGetKey(int Base) { return IsKeyGetOp(Base - BiasKeyOnly); }
bool IsStep(int Base) { return IsStepOp(Base); }

int16_t Serve(ModelCall& C, ModelHandle& H, int Base) {
  if (IsGet(Base)) return ModelGet(C, H, Base, false);
  if (IsGetKey(Base)) return ModelGet(C, H, Base - BiasKeyOnly, true);
  if (IsStep(Base)) return ModelStep(C, H, Base);
  switch (Base) {
    case OpClose:
      return ModelClose(C, H);
    case OpInsert:
      return ModelInsert(C, H);
    case OpUpdate:
      return ModelUpdate(C, H);
    case OpDelete:
      return ModelDelete(C, H);
    case OpInsertExtended:
      return ModelInsertExtended(C, H);
    case OpStat:
      return ModelStat(C, H);
    case OpGetPosition:
      return ModelGetPosition(C, H);
    case OpGetDirect:
      return ModelGetDirect(C, H);
    case OpCreateIndex:
      return ModelCreateIndex(C, H);
    case OpDropIndex:
      return ModelDropIndex(C, H);
    case OpGetNextExtended:
    case OpGetPreviousExtended:
    case OpStepNextExtended:
    case OpStepPreviousExtended:
      return ModelExtended(C, H, Base);
  }
  // Unlock has no case above because ModelWithLocks answers it before it would call Serve.
  return StInvalidOp;
}

int16_t OnHandle(ModelCall& C, int Base, int Lock) {
  ModelHandle* H = ModelHandleOf(C.PosBlock);
  if (!H) return StNotOpen;
  // Find is given the plain operation, so the key-only bias is taken off first.
  if (H->ReadOnly && recmgr::ops::Find(IsGetKey(Base) ? Base - BiasKeyOnly : Base).Writes())
    return StAccessDenied;
  // Serve is passed as a function so that ModelWithLocks can save the handle and buffers before it
  // runs, and put them back when another handle holds the record found.
  return ModelWithLocks(C, *H, Base, Lock, Serve);
}

}  // namespace

void ModelEntry(int16_t Op, int16_t& Status, std::string& PosBlock, std::span<uint8_t> Data,
                int16_t& DataLen, std::string& KeyBuf, uint8_t KeyNum) {
  // C refers to the caller's own buffers, so answers land there directly. A KeyNum of 255 becomes
  // -1, which ModelDropIndex refuses with 6.
  ModelCall C{PosBlock, Data, DataLen, KeyBuf, static_cast<int8_t>(KeyNum)};
  recmgr::ops::Decoded D;
  if (!recmgr::ops::Decode(Op, D)) {
    Status = StInvalidOp;
    return;
  }
  // The key-only Gets keep their bias: the model serves them apart.
  int Base = D.Op + (D.KeyOnly ? BiasKeyOnly : 0);
  if (Base == OpOpen)
    Status = ModelOpen(C);
  else if (Base == OpCreate)
    Status = ModelCreate(C);
  else if (recmgr::ops::Find(D.Op).OnFile())
    Status = OnHandle(C, Base, D.Lock);
  else
    Status = StInvalidOp;
}

void ModelReset() { ModelForgetAll(); }
}  // namespace model
