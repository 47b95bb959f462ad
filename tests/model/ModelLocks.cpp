// Record locks among the handles of one process, as the record manager keeps them: a
// record locked by another handle answers 84, or 78 to a wait; a single lock goes with
// the handle's next record operation that succeeds; Update and Delete of a record that
// another handle holds answer 84. A call that fails leaves everything as it was.
#include <vector>

#include "tests/model/ModelCall.h"

namespace model {

namespace {

bool IsRead(int Base) {
  return IsKeyGetOp(Base) || IsKeyGetOp(Base - BiasKeyOnly) || IsStepOp(Base) ||
         Base == OpGetDirect;
}

// A record cut to the data length (22) is found too, but Get Direct refuses an area
// without room for a position with 22.
bool Found(int Base, int16_t St, std::size_t LenBefore) {
  if (St == StDataLength) return IsRead(Base) && !(Base == OpGetDirect && LenBefore < PositionLen);
  return St == StOk;
}

bool IsRecordOp(int Base) {
  return IsRead(Base) || Base == OpInsert || Base == OpUpdate || Base == OpDelete ||
         Base == OpInsertExtended;
}

std::optional<uint32_t> SingleOf(const ModelFile& F, uint32_t Me) {
  for (const auto& [Pos, L] : F.Locks)
    if (L.first == Me && !L.second) return Pos;
  return std::nullopt;
}

void Drop(ModelFile& F, uint32_t Pos, uint32_t Me) {
  auto It = F.Locks.find(Pos);
  if (It != F.Locks.end() && It->second.first == Me) F.Locks.erase(It);
}

int16_t Unlock(ModelCall& C, ModelHandle& H) {
  ModelFile& F = *H.File;
  uint32_t Me = H.Generation;
  switch (C.KeyNum) {
    case UnlockSingle:
      if (auto P = SingleOf(F, Me)) Drop(F, *P, Me);
      return StOk;
    case UnlockByPosition: {
      if (C.Len() < PositionLen) return StDataLength;
      uint32_t P = 0;
      for (int I = 3; I >= 0; --I) P = (P << 8) | C.Data[static_cast<std::size_t>(I)];
      auto It = F.Locks.find(P);
      if (It != F.Locks.end() && It->second.second) Drop(F, P, Me);
      return StOk;
    }
    case UnlockAllOfFile:
      std::erase_if(F.Locks, [&](const auto& L) { return L.second.first == Me; });
      return StOk;
    default:
      return StBadKeyNum;
  }
}

}  // namespace

int16_t ModelWithLocks(ModelCall& C, ModelHandle& H, int Base, int Lock,
                       int16_t (*Serve)(ModelCall&, ModelHandle&, int)) {
  if (Base == OpUnlock) return Unlock(C, H);
  if (!IsRecordOp(Base)) return Serve(C, H, Base);
  ModelFile& F = *H.File;
  uint32_t Me = H.Generation;
  std::optional<uint32_t> Single = SingleOf(F, Me), Locked, Target = H.Current;
  if ((Base == OpUpdate || Base == OpDelete) && !H.ReadOnly && Target) {
    auto It = F.Locks.find(*Target);
    if (It != F.Locks.end() && It->second.first != Me) return StRecordInUse;
  }
  int16_t St = StOk;
  std::size_t LenBefore = C.Len();
  if (Lock) {
    ModelHandle Before = H;
    std::string Key = C.KeyBuf;
    std::vector<uint8_t> Data(C.Data.begin(), C.Data.begin() + static_cast<long>(C.Len()));
    int16_t Len = C.DataLen;
    St = Serve(C, H, Base);
    if (Found(Base, St, LenBefore)) {
      uint32_t P = *H.Current;
      auto It = F.Locks.find(P);
      if (It != F.Locks.end() && It->second.first != Me) {
        H = Before;
        C.KeyBuf = Key;
        std::copy(Data.begin(), Data.end(), C.Data.begin());
        C.DataLen = Len;
        int Bias = Lock * LockBiasStep;
        return Bias == BiasSingleWait || Bias == BiasMultipleWait ? StDeadlock : StRecordInUse;
      }
      bool Multiple = Lock * LockBiasStep >= BiasMultipleWait;
      if (It == F.Locks.end())
        F.Locks[P] = {Me, Multiple};
      else
        It->second.second = It->second.second || Multiple;
      Locked = P;
    }
  } else {
    St = Serve(C, H, Base);
  }
  // Insert Extended is a run of Inserts: the first one that succeeds takes the single
  // lock away, whatever stops the run later. A new record has a new position.
  bool Inserted = Base == OpInsertExtended && H.Current && H.Current != Target;
  if (Inserted || (Base != OpInsertExtended && Found(Base, St, LenBefore))) {
    if (Single && Single != Locked) Drop(F, *Single, Me);
    if (Base == OpDelete && Target) Drop(F, *Target, Me);
  }
  return St;
}

}  // namespace model
