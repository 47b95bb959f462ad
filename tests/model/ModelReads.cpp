// The Get operations along a key path, Get Direct, the Step operations in position
// order, and Get Position.
#include <limits>

#include "tests/model/ModelCall.h"

namespace model {
namespace {

// As a sequence number this sorts behind the duplicates of a value, and 0 sorts before them,
// because NextSeq starts at 1 and 0 marks a record the key leaves out.
constexpr uint64_t AfterAll = std::numeric_limits<uint64_t>::max();

// The key number is checked first because the length check indexes Keys with it. A key buffer
// longer than the key passes, and Search uses just its first Len bytes.
bool KeyChecks(const ModelCall& C, const ModelFile& F, int16_t& Status) {
  if (C.KeyNum < 0 || static_cast<std::size_t>(C.KeyNum) >= F.Keys.size()) {
    Status = 6;
  } else if (C.KeyBuf.size() < F.Keys[static_cast<std::size_t>(C.KeyNum)].Len) {
    Status = 21;
  } else {
    return true;
  }
  return false;
}

// Finds the entry that a Get asks for, or answers its status.
const ModelIndexEntry* Search(const ModelCall& C, const ModelHandle& H, int Op, int16_t& Status) {
  const ModelFile& F = *H.File;
  auto KeyNo = static_cast<std::size_t>(C.KeyNum);
  const ModelIndex& Ix = F.Index[KeyNo];
  std::string Value = C.KeyBuf.substr(0, F.Keys[KeyNo].Len);
  ModelIndex::const_iterator It = Ix.end();
  // End stands for "no such entry" and becomes status 9 below. Stepping back from begin would be
  // undefined, so it maps to end too.
  auto Before = [&](ModelIndex::const_iterator I) {
    return I == Ix.begin() ? Ix.end() : std::prev(I);
  };
  switch (Op) {
    case 5:
      // Sequence 0 lands on the first duplicate of the value. If the value is absent, lower_bound
      // gives the next higher entry, hence the comparison.
      It = Ix.lower_bound(ModelIndexEntry{Value, 0, 0});
      if (It == Ix.end() || ModelCompareKey(F, KeyNo, It->Value, Value) != 0) {
        Status = 4;
        return nullptr;
      }
      break;
    case 6:
    case 7: {
      if (!H.Path) {
        Status = 8;
        return nullptr;
      }
      if (H.Path->KeyNo != KeyNo) {
        Status = 7;
        return nullptr;
      }
      // The place need not exist any more, since both bounds work on order alone. With duplicates
      // numbered 3, 5 and 8 and the handle at an erased 5, operation 6 finds 8 and operation 7
      // finds 3.
      ModelIndexEntry Place{H.Path->Value, H.Path->Seq, 0};
      It = Op == 6 ? Ix.upper_bound(Place) : Before(Ix.lower_bound(Place));
      break;
    }
    case 8:
      It = Ix.upper_bound(ModelIndexEntry{Value, AfterAll, 0});
      break;
    case 9:
      It = Ix.lower_bound(ModelIndexEntry{Value, 0, 0});
      break;
    case 10:
      It = Before(Ix.lower_bound(ModelIndexEntry{Value, 0, 0}));
      break;
    case 11:
      // This is the last duplicate of the value, or the nearest lower entry when the value is
      // absent.
      It = Before(Ix.upper_bound(ModelIndexEntry{Value, AfterAll, 0}));
      break;
    case 12:
      It = Ix.begin();
      break;
    case 13:
      It = Before(Ix.end());
      break;
  }
  if (It == Ix.end()) {
    Status = 9;
    return nullptr;
  }
  return &*It;
}

}  // namespace

int16_t ModelGet(ModelCall& C, ModelHandle& H, int Op, bool KeyOnly) {
  int16_t Status = 0;
  if (!KeyChecks(C, *H.File, Status)) return Status;
  const ModelIndexEntry* E = Search(C, H, Op, Status);
  if (!E) return Status;
  auto KeyNo = static_cast<std::size_t>(C.KeyNum);
  // A failed search has returned by now with the handle unmoved. From here the handle moves before
  // the data is copied, so it stands on the record whatever ModelPutRecord answers.
  H.Current = E->Pos;
  H.Phys = E->Pos;
  H.Path = ModelPlace{KeyNo, E->Value, E->Seq};
  ModelPutKey(C, E->Value);
  if (KeyOnly) return 0;
  return ModelPutRecord(C, H.File->Records.at(E->Pos).Bytes);
}

int16_t ModelGetDirect(ModelCall& C, ModelHandle& H) {
  int16_t Status = 0;
  ModelFile& F = *H.File;
  if (!KeyChecks(C, F, Status)) return Status;
  if (C.Len() < 4) return 22;
  // The low byte comes first: 2C 01 00 00 is position 300. The top byte is widened to unsigned
  // before its shift, which keeps it out of an int's sign bit.
  uint32_t Pos = static_cast<uint32_t>(C.Data[0] | (C.Data[1] << 8) | (C.Data[2] << 16) |
                                       (static_cast<uint32_t>(C.Data[3]) << 24));
  auto R = F.Records.find(Pos);
  if (R == F.Records.end()) return 43;
  auto KeyNo = static_cast<std::size_t>(C.KeyNum);
  H.Current = Pos;
  H.Phys = Pos;
  // There is no entry when the key leaves the record out. The path is then cleared, so a following
  // operation 6 or 7 answers 8.
  const ModelIndexEntry* E = ModelEntryOf(F, KeyNo, Pos);
  if (E)
    H.Path = ModelPlace{KeyNo, E->Value, E->Seq};
  else
    H.Path.reset();
  ModelPutKey(C, ModelKeyValue(F, KeyNo, R->second.Bytes));
  return ModelPutRecord(C, R->second.Bytes);
}

int16_t ModelStep(ModelCall& C, ModelHandle& H, int Op) {
  const auto& Recs = H.File->Records;
  auto It = Recs.end();
  switch (Op) {
    case 33:
      It = Recs.begin();
      break;
    case 34:
      It = Recs.empty() ? Recs.end() : std::prev(Recs.end());
      break;
    case 24:
      // Phys may name an erased record, as after ModelDelete; the search by order still finds its
      // neighbour.
      It = H.Phys ? Recs.upper_bound(*H.Phys) : Recs.begin();
      break;
    case 35: {
      // Without a Phys the bound is end, so the step back gives the last record. In an empty file
      // begin equals end and the answer is 9.
      auto Lb = H.Phys ? Recs.lower_bound(*H.Phys) : Recs.end();
      It = Lb == Recs.begin() ? Recs.end() : std::prev(Lb);
      break;
    }
  }
  if (It == Recs.end()) return 9;
  H.Current = It->first;
  H.Phys = It->first;
  H.Path.reset();
  return ModelPutRecord(C, It->second.Bytes);
}

int16_t ModelGetPosition(ModelCall& C, ModelHandle& H) {
  // Another handle may have erased the record that Current still names, so its presence is checked
  // as well.
  if (!H.Current || H.File->Records.count(*H.Current) == 0) return 8;
  if (C.Data.size() < 4) return 22;
  for (std::size_t I = 0; I < 4; ++I) C.Data[I] = static_cast<uint8_t>(*H.Current >> (8 * I));
  C.DataLen = 4;
  return 0;
}
}  // namespace model
