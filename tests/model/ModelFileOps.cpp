// Open, Close, Create and Stat.
#include "recmgr/RecMgrCodes.h"
#include "tests/model/ModelCall.h"

namespace model {
// Handles a file as a whole: opening it, closing a handle on it, creating it from a specification
// and reporting its layout and counts. Open and Create first turn the key buffer into a name and
// look that up, while Close and Stat start from the handle.
int16_t ModelOpen(ModelCall& C) {
  std::string Name;
  if (int16_t S = ModelFileName(C.KeyBuf, Name)) return S;
  ModelFile* F = ModelFindFile(Name);
  if (!F) return 12;
  if (C.PosBlock.size() != PosBlockLen) return 23;
  // Modes other than read-only (-2) and exclusive (-4) open as normal (0) does.
  bool Exclusive = C.KeyNum == -4;
  if (F->ExclusiveCount > 0) return 85;
  if (Exclusive && F->OpenCount > 0) return 88;
  ModelNewHandle(C.PosBlock, *F, Exclusive, C.KeyNum == -2);
  return 0;
}

int16_t ModelClose(ModelCall&, ModelHandle& H) {
  ModelCloseHandle(H);
  return 0;
}

int16_t ModelCreate(ModelCall& C) {
  std::string Name;
  if (int16_t S = ModelFileName(C.KeyBuf, Name)) return S;
  // The new file is parsed completely before the old one is looked at, so a bad specification
  // leaves the old file in place.
  auto F = std::make_unique<ModelFile>();
  if (int16_t S = ModelParseSpec(C.Data.first(C.Len()), *F)) return S;
  if (ModelFile* Old = ModelFindFile(Name)) {
    // Key number -1 refuses to replace a file; otherwise it is replaced unless open, since handles
    // point to it.
    if (C.KeyNum == -1) return 59;
    if (Old->OpenCount > 0) return 85;
  }
  ModelMakeFile(Name, std::move(F));
  return 0;
}

namespace {

void PutU32(std::string& S, std::size_t Off, std::size_t V) {
  for (std::size_t I = 0; I < 4; ++I) S[Off + I] = static_cast<char>((V >> (8 * I)) & 0xFF);
}

// Equal values are neighbours in the index, so comparing with the one before is enough: 3, 3, 5
// counts 2.
std::size_t DistinctValues(const ModelFile& F, std::size_t K) {
  std::size_t N = 0;
  const std::string* Prev = nullptr;
  for (const ModelIndexEntry& E : F.Index[K]) {
    if (!Prev || ModelCompareKey(F, K, *Prev, E.Value) != 0) ++N;
    Prev = &E.Value;
  }
  return N;
}

}  // namespace

int16_t ModelStat(ModelCall& C, ModelHandle& H) {
  const ModelFile& F = *H.File;
  std::string Out = F.Spec;
  if (C.Len() < Out.size()) return 22;
  PutU32(Out, 6, F.Records.size());
  // The top file flag tells an encrypted file, which the model never has.
  Out[11] = static_cast<char>(Out[11] & ~(FfEncrypted >> 8));
  std::size_t Off = 16;
  for (std::size_t K = 0; K < F.Keys.size(); ++K) {
    std::size_t N = DistinctValues(F, K);
    // Each segment of a key has its own 16-byte block, and each gets the key's count.
    for (std::size_t S = 0; S < F.Keys[K].Segs.size(); ++S, Off += 16) PutU32(Out, Off + 6, N);
  }
  std::memcpy(C.Data.data(), Out.data(), Out.size());
  C.DataLen = static_cast<int16_t>(Out.size());
  return 0;
}
}  // namespace model
