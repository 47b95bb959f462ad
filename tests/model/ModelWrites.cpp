// Insert, Update and Delete, with their checks in the order that decides the status.
#include "tests/model/ModelCall.h"

namespace model {
namespace {

// The checks that Insert and Update share: data length, key number, key buffer.
int16_t CheckWrite(const ModelCall& C, const ModelFile& F) {
  std::size_t Len = C.Len();
  if (F.Variable ? Len < F.RecLen : Len != F.RecLen) return 22;
  if (C.KeyNum < 0 || static_cast<std::size_t>(C.KeyNum) >= F.Keys.size()) return 6;
  if (C.KeyBuf.size() < F.Keys[static_cast<std::size_t>(C.KeyNum)].Len) return 21;
  return 0;
}

// A unique key that would hold Rec's value twice (Self is the record being updated).
bool Clashes(const ModelFile& F, const std::string& Rec, std::optional<uint32_t> Self) {
  for (std::size_t K = 0; K < F.Keys.size(); ++K) {
    if ((F.Keys[K].Flags & 1) || !ModelKeyIncludes(F, K, Rec)) continue;
    const ModelIndexEntry* E = ModelFindEqual(F, K, ModelKeyValue(F, K, Rec));
    if (E && (!Self || E->Pos != *Self)) return true;
  }
  return false;
}

// After a write, the handle stands on the record along the key number of the call.
void StandOn(ModelHandle& H, std::size_t KeyNo, uint32_t Pos) {
  H.Current = Pos;
  const ModelIndexEntry* E = ModelEntryOf(*H.File, KeyNo, Pos);
  if (E)
    H.Path = ModelPlace{KeyNo, E->Value, E->Seq};
  else
    H.Path.reset();
}

bool HasCurrent(const ModelHandle& H) {
  return H.Current && H.File->Records.count(*H.Current) != 0;
}

}  // namespace

int16_t ModelInsert(ModelCall& C, ModelHandle& H) {
  ModelFile& F = *H.File;
  if (int16_t S = CheckWrite(C, F)) return S;
  auto KeyNo = static_cast<std::size_t>(C.KeyNum);
  std::string Rec(reinterpret_cast<const char*>(C.Data.data()), C.Len());
  if (!ModelApplyAutoinc(F, Rec) || Clashes(F, Rec, std::nullopt)) return 5;
  std::memcpy(C.Data.data(), Rec.data(), Rec.size());
  ModelPutKey(C, ModelKeyValue(F, KeyNo, Rec));
  uint32_t Pos = ModelStore(F, std::move(Rec));
  StandOn(H, KeyNo, Pos);
  H.Phys = Pos;
  return 0;
}

int16_t ModelUpdate(ModelCall& C, ModelHandle& H) {
  ModelFile& F = *H.File;
  if (int16_t S = CheckWrite(C, F)) return S;
  if (!HasCurrent(H)) return 8;
  auto KeyNo = static_cast<std::size_t>(C.KeyNum);
  uint32_t Pos = *H.Current;
  const std::string& Old = F.Records.at(Pos).Bytes;
  std::string Rec(reinterpret_cast<const char*>(C.Data.data()), C.Len());
  for (std::size_t K = 0; K < F.Keys.size(); ++K)
    if (!(F.Keys[K].Flags & 2) && ModelKeyValue(F, K, Old) != ModelKeyValue(F, K, Rec)) return 10;
  if (Clashes(F, Rec, Pos)) return 5;
  ModelPutKey(C, ModelKeyValue(F, KeyNo, Rec));
  ModelReplace(F, Pos, std::move(Rec));
  StandOn(H, KeyNo, Pos);
  return 0;
}

// Insert Extended: a 2-byte count, then per record its 2-byte length and bytes, each
// inserted as by Insert until the first refusal. The key number and key buffer are
// checked first (6, 21), as by the extended Gets; then a count whose records run past
// the data length inserts nothing and answers 62 (lengths that do not add up), the
// area untouched. Otherwise the area gets the number inserted and their positions.
int16_t ModelInsertExtended(ModelCall& C, ModelHandle& H) {
  const ModelFile& F = *H.File;
  if (C.KeyNum < 0 || static_cast<std::size_t>(C.KeyNum) >= F.Keys.size()) return 6;
  if (C.KeyBuf.size() < F.Keys[static_cast<std::size_t>(C.KeyNum)].Len) return 21;
  std::size_t Len = C.Len();
  auto U16At = [&](std::size_t At) {
    return static_cast<std::size_t>(C.Data[At] | (C.Data[At + 1] << 8));
  };
  if (Len < 2) return 62;
  std::size_t Count = U16At(0), At = 2;
  std::vector<std::string> Recs;
  for (std::size_t I = 0; I < Count; ++I) {
    if (At + 2 > Len) return 62;
    std::size_t RecLen = U16At(At);
    At += 2;
    if (At + RecLen > Len) return 62;
    Recs.emplace_back(reinterpret_cast<const char*>(C.Data.data() + At), RecLen);
    At += RecLen;
  }
  std::vector<uint32_t> Positions;
  int16_t Status = 0;
  for (std::string& Rec : Recs) {
    int16_t RecLen = static_cast<int16_t>(Rec.size());
    ModelCall One{C.PosBlock, std::span<uint8_t>(reinterpret_cast<uint8_t*>(Rec.data()), Rec.size()),
                  RecLen, C.KeyBuf, C.KeyNum};
    Status = ModelInsert(One, H);
    if (Status) break;
    Positions.push_back(*H.Current);
  }
  std::size_t Out = 0;
  auto Put = [&](uint32_t V, int Bytes) {
    for (int I = 0; I < Bytes; ++I) C.Data[Out++] = static_cast<uint8_t>(V >> (8 * I));
  };
  Put(static_cast<uint32_t>(Positions.size()), 2);
  for (uint32_t P : Positions) Put(P, 4);
  C.DataLen = static_cast<int16_t>(Out);
  return Status;
}

int16_t ModelDelete(ModelCall&, ModelHandle& H) {
  if (!HasCurrent(H)) return 8;
  uint32_t Pos = *H.Current;
  ModelErase(*H.File, Pos);
  H.Current.reset();
  H.Phys = Pos;
  return 0;
}
}  // namespace model
