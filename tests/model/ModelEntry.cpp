// The model's entry behind RecMgrCall: splits the operation code into the operation
// and its bias, checks the position block, and hands the call on.
#include "tests/model/Model.h"
#include "tests/model/ModelCall.h"

namespace {

bool IsGet(int Base) { return Base >= 5 && Base <= 13; }
bool IsGetKey(int Base) { return Base >= 55 && Base <= 63; }
bool IsStep(int Base) { return Base == 24 || Base == 33 || Base == 34 || Base == 35; }

// The operation of Op with its lock bias taken off, or -1 when there is none.
int BaseOperation(int Op) {
  if (Op < 0) return -1;
  int Bias = Op / 100, Base = Op % 100;
  if (Bias == 0) return Base;
  if (Bias > 4) return -1;
  return IsGet(Base) || IsGetKey(Base) || IsStep(Base) || Base == 23 ? Base : -1;
}

int16_t OnHandle(ModelCall& C, int Base) {
  ModelHandle* H = ModelHandleOf(C.PosBlock);
  if (!H) return 3;
  if (H->ReadOnly && (Base == 2 || Base == 3 || Base == 4)) return 46;
  if (IsGet(Base)) return ModelGet(C, *H, Base, false);
  if (IsGetKey(Base)) return ModelGet(C, *H, Base - 50, true);
  if (IsStep(Base)) return ModelStep(C, *H, Base);
  switch (Base) {
    case 1:
      return ModelClose(C, *H);
    case 2:
      return ModelInsert(C, *H);
    case 3:
      return ModelUpdate(C, *H);
    case 4:
      return ModelDelete(C, *H);
    case 15:
      return ModelStat(C, *H);
    case 22:
      return ModelGetPosition(C, *H);
    case 23:
      return ModelGetDirect(C, *H);
    case 31:
      return ModelCreateIndex(C, *H);
    case 32:
      return ModelDropIndex(C, *H);
    case 36:
    case 37:
    case 38:
    case 39:
      return ModelExtended(C, *H, Base);
  }
  return 1;
}

}  // namespace

void ModelEntry(int16_t Op, int16_t& Status, std::string& PosBlock, std::span<uint8_t> Data,
                int16_t& DataLen, std::string& KeyBuf, uint8_t KeyNum) {
  ModelCall C{PosBlock, Data, DataLen, KeyBuf, static_cast<int8_t>(KeyNum)};
  int Base = BaseOperation(Op);
  if (Base == 0)
    Status = ModelOpen(C);
  else if (Base == 14)
    Status = ModelCreate(C);
  else if (Base == 1 || Base == 2 || Base == 3 || Base == 4 || Base == 15 || Base == 22 ||
           Base == 23 || Base == 31 || Base == 32 || (Base >= 36 && Base <= 39) || IsGet(Base) ||
           IsGetKey(Base) || IsStep(Base))
    Status = OnHandle(C, Base);
  else
    Status = 1;
}

void ModelReset() { ModelForgetAll(); }
