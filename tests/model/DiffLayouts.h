// The record layouts of the comparison runs: a specification, its keys as the runs
// see them, and a maker of records whose key fields come from small pools, so that
// duplicates, clashes and hits are frequent.
#pragma once

#include <string>
#include <utility>
#include <vector>

#include "tests/model/DiffValues.h"

namespace model {
struct KeyDesc {
  std::vector<std::pair<std::size_t, std::size_t>> Segs;  // 0-based offset, length
  std::size_t Len = 0;
  bool Modifiable = true;
};

// One field of a record and the values it is drawn from.
struct Field {
  std::size_t Off;
  std::vector<std::string> Pool;  // each exactly the field's width
  int RandomPercent = 0;          // how often a random value replaces the pool
};

struct Layout {
  std::string Name;
  std::string Spec;
  std::size_t RecLen = 0;
  std::size_t MaxLen = 0;  // longer than RecLen for variable-length records
  std::vector<KeyDesc> Keys;
  std::vector<Field> Fields;

  std::string KeyOf(std::size_t K, const std::string& Rec) const {
    std::string V;
    for (auto [Off, Len] : Keys[K].Segs) V += Rec.substr(Off, Len);
    return V;
  }

  std::string SetField(Rng& R, std::string Rec, const Field& F) const {
    std::size_t W = F.Pool.front().size();
    std::string V = Chance(R, F.RandomPercent) ? Bytes(R, W) : F.Pool[Pick(R, F.Pool.size())];
    Rec.replace(F.Off, W, V);
    return Rec;
  }

  std::string MakeRecord(Rng& R) const {
    std::size_t Len =
        MaxLen > RecLen && Chance(R, 70) ? RecLen + Pick(R, MaxLen - RecLen + 1) : RecLen;
    std::string Rec = Bytes(R, Len);
    for (const Field& F : Fields) Rec = SetField(R, Rec, F);
    return Rec;
  }

  // A record with one or two of its fields drawn anew: keys move, most stay.
  std::string Mutate(Rng& R, std::string Rec) const {
    int N = Range(R, 1, 2);
    for (int I = 0; I < N; ++I) Rec = SetField(R, Rec, Fields[Pick(R, Fields.size())]);
    if (Chance(R, 20) && Rec.size() > RecLen) Rec[RecLen + Pick(R, Rec.size() - RecLen)] ^= 1;
    return Rec;
  }
};

// The new history layout: 245 bytes, three string keys with duplicates and one unique.
Layout HistoryLayout();
// Keys of every type: segmented, descending, case-insensitive, null and manual keys,
// a key that may not change, and autoincrement.
Layout TypedLayout();
// Variable-length records, an integer key and a key through a collating table.
Layout VariableLayout();
}  // namespace model
