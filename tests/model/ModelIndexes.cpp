// Create and Drop Supplemental Index: a key added to a file that holds records (its
// specifications checked as Create checks them, marked supplemental), and a
// supplemental key taken away with the later keys moving down.
#include "tests/model/ModelCall.h"

namespace model {

namespace {

constexpr uint16_t Segmented = 16, Acs = 32, Supplemental = 128, Duplicates = 1;

uint16_t U16(const std::string& S, std::size_t Off) {
  return static_cast<uint16_t>(static_cast<uint8_t>(S[Off]) |
                               (static_cast<uint8_t>(S[Off + 1]) << 8));
}

void Put16(std::string& S, std::size_t Off, std::size_t V) {
  S[Off] = static_cast<char>(V & 0xFF);
  S[Off + 1] = static_cast<char>((V >> 8) & 0xFF);
}

std::size_t SegmentsOf(const ModelFile& F) {
  std::size_t N = 0;
  for (const ModelKey& K : F.Keys) N += K.Segs.size();
  return N;
}

// The file's indexes made anew from its records, each ordered by its own key number.
void Reindex(ModelFile& F) {
  F.Index.clear();
  for (std::size_t K = 0; K < F.Keys.size(); ++K) F.Index.emplace_back(ModelIndexLess{&F, K});
  for (const auto& [Pos, R] : F.Records)
    for (std::size_t K = 0; K < F.Keys.size(); ++K)
      if (R.Seq[K]) F.Index[K].insert(ModelIndexEntry{ModelKeyValue(F, K, R.Bytes), R.Seq[K], Pos});
}

// Takes over a parsed specification's keys and table.
void TakeKeys(ModelFile& F, ModelFile& Parsed) {
  F.Spec = Parsed.Spec;
  F.Keys = std::move(Parsed.Keys);
  F.HasAcs = Parsed.HasAcs;
  F.Acs = Parsed.Acs;
}

}  // namespace

int16_t ModelCreateIndex(ModelCall& C, ModelHandle& H) {
  if (H.ReadOnly) return 46;
  ModelFile& F = *H.File;
  std::string Buf(reinterpret_cast<const char*>(C.Data.data()), C.Len());
  std::string Segs;
  bool WantsTable = false;
  for (std::size_t At = 0;; At += 16) {
    if (Buf.size() < At + 16) return 22;
    std::string Seg = Buf.substr(At, 16);
    uint16_t Flags = U16(Seg, 4);
    WantsTable = WantsTable || (Flags & Acs);
    Put16(Seg, 4, Flags | Supplemental);
    Segs += Seg;
    if (!(Flags & Segmented)) break;
  }
  std::size_t Head = 16 + 16 * SegmentsOf(F);
  std::string Spec = F.Spec.substr(0, Head);
  Put16(Spec, 4, F.Keys.size() + 1);
  Spec += Segs;
  std::string Table = F.Spec.substr(Head);
  if (WantsTable && Buf.size() >= Segs.size() + 265) {
    std::string Given = Buf.substr(Segs.size(), 265);
    if (!Table.empty() && Given != Table) return 48;
    Table = Given;
  }
  if (WantsTable && Table.empty()) return 22;
  Spec += Table;
  ModelFile Parsed;
  int16_t St =
      ModelParseSpec(std::span(reinterpret_cast<const uint8_t*>(Spec.data()), Spec.size()), Parsed);
  if (St) return St;

  // A unique key that two records share refuses the whole key.
  std::size_t New = Parsed.Keys.size() - 1;
  ModelIndex Check(ModelIndexLess{&Parsed, New});
  for (const auto& [Pos, R] : F.Records) {
    if (!ModelKeyIncludes(Parsed, New, R.Bytes)) continue;
    ModelIndexEntry E{ModelKeyValue(Parsed, New, R.Bytes), 0, Pos};
    auto Same = Check.lower_bound(E);
    if (!(Parsed.Keys[New].Flags & Duplicates) && Same != Check.end() &&
        ModelCompareKey(Parsed, New, Same->Value, E.Value) == 0)
      return 5;
    E.Seq = Pos;
    Check.insert(E);
  }
  TakeKeys(F, Parsed);
  // Each record's entry takes the sequence NextSeq + its position: duplicates on the
  // new key come in position order, before any value given later.
  for (auto& [Pos, R] : F.Records)
    R.Seq.push_back(ModelKeyIncludes(F, New, R.Bytes) ? F.NextSeq + Pos : 0);
  F.NextSeq += F.NextPos;
  Reindex(F);
  return 0;
}

int16_t ModelDropIndex(ModelCall& C, ModelHandle& H) {
  if (H.ReadOnly) return 46;
  ModelFile& F = *H.File;
  int Key = C.KeyNum;
  if (Key < 0 || static_cast<std::size_t>(Key) >= F.Keys.size()) return 6;
  auto K = static_cast<std::size_t>(Key);
  if (!(F.Keys[K].Flags & Supplemental)) return 41;
  std::size_t At = 16;
  for (std::size_t I = 0; I < K; ++I) At += 16 * F.Keys[I].Segs.size();
  std::string Spec = F.Spec;
  Spec.erase(At, 16 * F.Keys[K].Segs.size());
  Put16(Spec, 4, F.Keys.size() - 1);
  ModelFile Parsed;
  int16_t St =
      ModelParseSpec(std::span(reinterpret_cast<const uint8_t*>(Spec.data()), Spec.size()), Parsed);
  if (St) return St;
  TakeKeys(F, Parsed);
  for (auto& [Pos, R] : F.Records) R.Seq.erase(R.Seq.begin() + Key);
  Reindex(F);
  // Positions on the dropped key are gone; those on later keys move down with them.
  for (ModelHandle* O : ModelHandlesOn(F)) {
    if (!O->Path || O->Path->KeyNo < K) continue;
    if (O->Path->KeyNo == K)
      O->Path.reset();
    else
      --O->Path->KeyNo;
  }
  return 0;
}

}  // namespace model
