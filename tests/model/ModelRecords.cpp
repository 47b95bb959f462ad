// Records and their key index entries: storing, replacing and erasing a record keeps
// every index in step; a key value that changes gets a new sequence number, so that
// duplicates come back in the order in which they got their value.
#include <cstring>
#include <limits>

#include "tests/model/ModelState.h"

namespace model {
// Segments are joined in key order, not record order: on "ABCD", position 3 length 2 and then
// position 1 length 1 give "CDA". Rec must reach the end of the last segment, as append throws
// when a start lies past the end and cuts a short tail.
std::string ModelKeyValue(const ModelFile& F, std::size_t KeyNo, const std::string& Rec) {
  std::string V;
  for (const ModelSegment& S : F.Keys[KeyNo].Segs) V.append(Rec, S.Pos - 1u, S.Len);
  return V;
}

bool ModelKeyIncludes(const ModelFile& F, std::size_t KeyNo, const std::string& Rec) {
  const ModelKey& K = F.Keys[KeyNo];
  // Flag 512 leaves a record out when at least one segment is null, flag 8 when they all are. With
  // one null segment out of two, 512 drops the record and 8 keeps it.
  if (!(K.Flags & (8 | 512))) return true;
  bool All = true, Any = false;
  for (const ModelSegment& S : K.Segs) {
    bool Null = true;
    for (std::size_t I = 0; I < S.Len; ++I)
      if (static_cast<uint8_t>(Rec[S.Pos - 1u + I]) != S.Null) Null = false;
    All = All && Null;
    Any = Any || Null;
  }
  if ((K.Flags & 512) && Any) return false;
  if ((K.Flags & 8) && All) return false;
  return true;
}

const ModelIndexEntry* ModelFindEqual(const ModelFile& F, std::size_t KeyNo,
                                      const std::string& Value) {
  const ModelIndex& Ix = F.Index[KeyNo];
  // Sequence 0 makes this the first of several duplicates. The pointer goes into the set and is
  // good until that entry is erased.
  auto It = Ix.lower_bound(ModelIndexEntry{Value, 0, 0});
  if (It == Ix.end() || ModelCompareKey(F, KeyNo, It->Value, Value) != 0) return nullptr;
  return &*It;
}

const ModelIndexEntry* ModelEntryOf(const ModelFile& F, std::size_t KeyNo, uint32_t Pos) {
  auto R = F.Records.find(Pos);
  // A stored sequence number of 0 means the record has no entry under this key, so there is
  // nothing to look up.
  if (R == F.Records.end() || R->second.Seq[KeyNo] == 0) return nullptr;
  auto It = F.Index[KeyNo].find(
      ModelIndexEntry{ModelKeyValue(F, KeyNo, R->second.Bytes), R->second.Seq[KeyNo], Pos});
  return It == F.Index[KeyNo].end() ? nullptr : &*It;
}

// A zero autoincrement value becomes the key's highest value plus one.
bool ModelApplyAutoinc(const ModelFile& F, std::string& Rec) {
  for (std::size_t K = 0; K < F.Keys.size(); ++K) {
    const ModelKey& Key = F.Keys[K];
    if (Key.Segs.size() != 1 || Key.Segs[0].Type != 15) continue;
    const ModelSegment& S = Key.Segs[0];
    std::string V = ModelKeyValue(F, K, Rec);
    // A value with a nonzero byte was chosen by the caller and stays.
    if (V.find_first_not_of('\0') != std::string::npos) continue;
    int64_t High = 0;
    bool Any = false;
    for (const ModelIndexEntry& E : F.Index[K]) {
      int64_t X = 0;
      uint64_t U = 0;
      for (std::size_t I = 0; I < S.Len; ++I)
        U |= static_cast<uint64_t>(static_cast<uint8_t>(E.Value[I])) << (8 * I);
      // A value shorter than 8 bytes is sign-extended: FE FF of length 2 becomes -2. Length 8 is
      // excluded because a shift by 64 is undefined.
      if (S.Len < 8 && (U >> (8 * S.Len - 1)) & 1) U |= ~uint64_t{0} << (8 * S.Len);
      X = static_cast<int64_t>(U);
      if (!Any || X > High) High = X;
      Any = true;
    }
    // A key at its type's highest value has no next one to give.
    int64_t Max = S.Len == 8 ? INT64_MAX : (int64_t{1} << (8 * S.Len - 1)) - 1;
    // For length 2 the limit is 32767. Rec may already hold a new number for an earlier key at
    // this point; ModelInsert works on a copy and drops it.
    if (Any && High >= Max) return false;
    // An empty index gives 1.
    uint64_t Next = static_cast<uint64_t>(Any ? High : 0) + 1;
    for (std::size_t I = 0; I < S.Len; ++I)
      Rec[S.Pos - 1u + I] = static_cast<char>((Next >> (8 * I)) & 0xFF);
  }
  return true;
}

namespace {

// Fills R.Seq and brings the indexes from Old to R; Old is null for a new record. R.Seq must come
// in as zeros, since a key that leaves the record out is skipped without setting it.
void AddEntries(ModelFile& F, uint32_t Pos, ModelRecord& R, const ModelRecord* Old) {
  for (std::size_t K = 0; K < F.Keys.size(); ++K) {
    bool In = ModelKeyIncludes(F, K, R.Bytes);
    std::string V = ModelKeyValue(F, K, R.Bytes);
    if (Old && Old->Seq[K] != 0) {
      std::string OldV = ModelKeyValue(F, K, Old->Bytes);
      // An unchanged value keeps its number, and with it its place among the duplicates.
      if (In && OldV == V) {
        R.Seq[K] = Old->Seq[K];
        continue;
      }
      // The old entry is found by its old value and number, so it goes before either is lost.
      F.Index[K].erase(ModelIndexEntry{OldV, Old->Seq[K], Pos});
    }
    if (!In) continue;
    R.Seq[K] = F.NextSeq++;
    F.Index[K].insert(ModelIndexEntry{V, R.Seq[K], Pos});
  }
}

}  // namespace

uint32_t ModelStore(ModelFile& F, std::string Rec) {
  // Erasing does not give a position back, so a handle or lock that still holds an old one does
  // not meet a newer record there.
  uint32_t Pos = F.NextPos++;
  ModelRecord R{std::move(Rec), std::vector<uint64_t>(F.Keys.size(), 0)};
  AddEntries(F, Pos, R, nullptr);
  F.Records.emplace(Pos, std::move(R));
  return Pos;
}

void ModelReplace(ModelFile& F, uint32_t Pos, std::string Rec) {
  ModelRecord& Old = F.Records.at(Pos);
  ModelRecord R{std::move(Rec), std::vector<uint64_t>(F.Keys.size(), 0)};
  // The old bytes are needed to find the entries to remove, so the record is overwritten
  // afterwards. Pos must exist, or at() above throws.
  AddEntries(F, Pos, R, &Old);
  Old = std::move(R);
}

void ModelErase(ModelFile& F, uint32_t Pos) {
  auto It = F.Records.find(Pos);
  if (It == F.Records.end()) return;
  // The index entries are rebuilt from the record's bytes and therefore go before the record
  // itself.
  for (std::size_t K = 0; K < F.Keys.size(); ++K)
    if (It->second.Seq[K] != 0)
      F.Index[K].erase(
          ModelIndexEntry{ModelKeyValue(F, K, It->second.Bytes), It->second.Seq[K], Pos});
  F.Records.erase(It);
}
}  // namespace model
