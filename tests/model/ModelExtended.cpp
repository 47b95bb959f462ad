// The extended Gets and Steps: many records per call, each through a filter, the
// fields an extractor names copied into the answer.
#include "tests/model/ModelCall.h"

namespace model {

namespace {

// Walks many records in one call, tests each against a filter and packs chosen fields of those
// that pass into the caller's area. Parse must finish first, because the request sits in the same
// area the answer overwrites; Desc keeps its own copy. Walk then yields positions in key or
// position order, while FieldsFit and Passes judge the records. The handle moves along with the
// walk, so a later call can carry on from there.
struct Term {
  uint8_t Type = 0;
  uint16_t Len = 0, Off = 0, Other = 0;
  int Cmp = 0;
  bool NoCase = false, WithField = false;
  std::string Value;
  uint8_t Next = 0;  // 0 last, 1 and, 2 or
};

// Extract is the sum of the field lengths; every record in one answer takes the same space, so it
// is worked out once.
struct Desc {
  bool FromCurrent = false;
  uint32_t MaxRejects = 0;
  std::vector<Term> Terms;
  uint16_t Wanted = 0;
  std::vector<std::pair<uint16_t, uint16_t>> Fields;  // length, offset
  std::size_t Extract = 0;
};

// The types without a length test take any length here; Parse refuses zero itself.
bool TypeTakes(uint8_t T, uint16_t L) {
  switch (T) {
    case 0:
    case 10:
    case 11:
    case 14:
      return true;
    case 1:
      return L == 1 || L == 2 || L == 4 || L == 8;
    case 2:
      return L == 4 || L == 8;
    case 3:
    case 4:
      return L == 4;
    case 7:
      return L == 1 || L == 2;
    case 15:
      return L == 2 || L == 4 || L == 8;
    default:
      return false;
  }
}

// The descriptor in the area, or false (62).
bool Parse(std::span<const uint8_t> A, Desc& D) {
  if (A.size() < 4) return false;
  // The first two bytes give the descriptor's own length, low byte first. The area may be larger;
  // reads are held to Total, and what follows it is ignored.
  std::size_t Total = A[0] | (A[1] << 8);
  if (Total < 4 || Total > A.size()) return false;
  std::size_t At = 2;
  bool Ok = true;
  // Once a read would pass Total, Ok stays false and At stops moving. U8 and U16 then give 0
  // without touching the area, so several fields can be read before Ok is tested.
  auto Take = [&](std::size_t N) {
    if (At + N > Total) Ok = false;
    std::size_t From = At;
    if (Ok) At += N;
    return From;
  };
  auto U8 = [&] {
    std::size_t P = Take(1);
    return Ok ? A[P] : uint8_t{0};
  };
  auto U16 = [&] {
    std::size_t P = Take(2);
    return Ok ? static_cast<uint16_t>(A[P] | (A[P + 1] << 8)) : uint16_t{0};
  };
  std::size_t Tag = Take(2);
  if (!Ok) return false;
  if (A[Tag] == 'U' && A[Tag + 1] == 'C')
    D.FromCurrent = true;
  else if (A[Tag] != 'E' || A[Tag + 1] != 'G')
    return false;
  uint16_t Rejects = U16();
  // A limit of 0 stands for the highest one, 65535, not for stopping at the first reject.
  D.MaxRejects = Rejects ? Rejects : 65535;
  uint16_t Terms = U16();
  for (uint16_t I = 0; I < Terms && Ok; ++I) {
    Term T;
    T.Type = U8();
    T.Len = U16();
    T.Off = U16();
    uint8_t Cmp = U8();
    T.Next = U8();
    T.NoCase = Cmp & 32;
    T.WithField = Cmp & 64;
    // Clearing 96 drops the two flag bits, 32 and 64: a byte of 37 means comparison 5 with NoCase
    // set.
    T.Cmp = Cmp & ~96;
    if (T.WithField) {
      T.Other = U16();
    } else {
      std::size_t P = Take(T.Len);
      if (Ok) T.Value.assign(reinterpret_cast<const char*>(A.data() + P), T.Len);
    }
    if (!Ok) return false;
    if (T.Len == 0 || !TypeTakes(T.Type, T.Len) || T.Cmp < 1 || T.Cmp > 6) return false;
    // The last term must say 0 and the earlier ones 1 or 2, so the links agree with the count of
    // terms.
    if (I + 1 == Terms ? T.Next != 0 : (T.Next != 1 && T.Next != 2)) return false;
    D.Terms.push_back(T);
  }
  D.Wanted = U16();
  uint16_t Fields = U16();
  for (uint16_t I = 0; I < Fields && Ok; ++I) {
    uint16_t Len = U16(), Off = U16();
    if (!Ok) break;
    if (Len == 0) return false;
    D.Fields.emplace_back(Len, Off);
    D.Extract += Len;
  }
  // Bytes left over before Total are refused too. Extract must fit the two-byte length written
  // before each record.
  return Ok && At == Total && D.Wanted != 0 && D.Extract <= 0xFFFF;
}

// The sums are made as int, so an offset of 65535 plus a length does not wrap round to a small
// number.
bool FieldsFit(const Desc& D, std::size_t RecLen) {
  for (const Term& T : D.Terms)
    if (T.Off + T.Len > RecLen || (T.WithField && T.Other + T.Len > RecLen)) return false;
  for (auto [Len, Off] : D.Fields)
    if (Off + Len > RecLen) return false;
  return true;
}

// Offsets are not checked here, so FieldsFit must have passed for this record's length.
bool Holds(const Term& T, const std::string& Rec) {
  const auto* P = reinterpret_cast<const uint8_t*>(Rec.data());
  const uint8_t* V = T.WithField ? P + T.Other : reinterpret_cast<const uint8_t*>(T.Value.data());
  int R = ModelCompareField(T.Type, T.Len, T.NoCase, P + T.Off, V);
  switch (T.Cmp) {
    case 1:
      return R == 0;
    case 2:
      return R > 0;
    case 3:
      return R < 0;
    case 4:
      return R != 0;
    case 5:
      return R >= 0;
    default:
      return R <= 0;
  }
}

// Groups of terms joined by "and"; the record passes when one group holds whole.
bool Passes(const Desc& D, const std::string& Rec) {
  if (D.Terms.empty()) return true;
  bool Group = true;
  for (const Term& T : D.Terms) {
    if (!Holds(T, Rec)) Group = false;
    // Anything but "and" closes a group. For A and B or C the links are 1, 2, 0: the first group
    // is judged at B, and if it failed, Group starts again as true for C alone.
    if (T.Next != 1) {
      if (Group) return true;
      Group = true;
    }
  }
  return false;
}

// The records a walk meets, one at a time, from where the handle stands.
struct Walk {
  const ModelFile& F;
  bool AlongKey, Forward;
  std::size_t KeyNo = 0;
  ModelIndex::const_iterator It;  // along a key: the next entry (forward) or the one after it
  std::map<uint32_t, ModelRecord>::const_iterator P;

  // The next record: its position, or false at the end.
  bool Next(uint32_t& Pos) {
    if (AlongKey) {
      const ModelIndex& Ix = F.Index[KeyNo];
      if (Forward) {
        if (It == Ix.end()) return false;
        Pos = It->Pos;
        ++It;
      } else {
        // Going backward, the iterator stands one past the record to return, so it steps first and
        // reads after; that is why end() is a valid start.
        if (It == Ix.begin()) return false;
        --It;
        Pos = It->Pos;
      }
      return true;
    }
    if (Forward) {
      if (P == F.Records.end()) return false;
      Pos = P->first;
      ++P;
    } else {
      if (P == F.Records.begin()) return false;
      --P;
      Pos = P->first;
    }
    return true;
  }
};

}  // namespace

int16_t ModelExtended(ModelCall& C, ModelHandle& H, int Op) {
  ModelFile& F = *H.File;
  bool AlongKey = Op == 36 || Op == 37, Forward = Op == 36 || Op == 38;
  std::size_t KeyNo = 0;
  if (AlongKey) {
    if (C.KeyNum < 0 || static_cast<std::size_t>(C.KeyNum) >= F.Keys.size()) return 6;
    KeyNo = static_cast<std::size_t>(C.KeyNum);
    // ModelPutKey copies the whole key value without looking at the buffer's size, so a short
    // buffer is refused before the walk.
    if (C.KeyBuf.size() < F.Keys[KeyNo].Len) return 21;
  }
  Desc D;
  if (!Parse(C.Data, D)) return 62;
  // Fixed-length records share one length, so one test here covers them all, before the handle
  // moves. Variable ones are tested one by one in the loop.
  if (!F.Variable && !FieldsFit(D, F.RecLen)) return 65;
  Walk W{F, AlongKey, Forward};
  if (AlongKey) {
    // A key walk needs a place on the same key: without a place the answer is 8, with a place on
    // another key 7.
    if (!H.Path) return 8;
    if (H.Path->KeyNo != KeyNo) return 7;
    W.KeyNo = KeyNo;
    const ModelIndex& Ix = F.Index[KeyNo];
    // Value and Seq decide the order, so the position can be left 0. With duplicates of Seq 4, 7
    // and 9 and the handle on 7, going forward starts at 9, or at 7 with "UC"; going backward
    // gives 4, or 7 with "UC".
    ModelIndexEntry Here{H.Path->Value, H.Path->Seq, 0};
    // Forward from the first entry at or after the place ("UC") or after it; backward
    // from the last entry at or before it, or before it.
    W.It = Forward ? (D.FromCurrent ? Ix.lower_bound(Here) : Ix.upper_bound(Here))
                   : (D.FromCurrent ? Ix.upper_bound(Here) : Ix.lower_bound(Here));
  } else if (!H.Phys) {
    W.P = Forward ? F.Records.begin() : F.Records.end();
  } else {
    W.P = Forward
              ? (D.FromCurrent ? F.Records.lower_bound(*H.Phys) : F.Records.upper_bound(*H.Phys))
              : (D.FromCurrent ? F.Records.upper_bound(*H.Phys) : F.Records.lower_bound(*H.Phys));
  }

  // The first two bytes are kept for the count, written after the loop. The area is capped at what
  // a 16-bit data length can tell.
  std::size_t Area = std::min<std::size_t>(C.Data.size(), 0xFFFF), Used = 2;
  uint16_t Count = 0;
  uint32_t Rejects = 0;
  int16_t Status = 0;
  std::optional<uint32_t> Last;  // the last record accounted for
  auto StandOn = [&](uint32_t Pos) {
    H.Current = Pos;
    H.Phys = Pos;
    if (AlongKey) {
      // The walk reached Pos through this key's index, so its entry exists and E is used without a
      // test.
      const ModelIndexEntry* E = ModelEntryOf(F, KeyNo, Pos);
      H.Path = ModelPlace{KeyNo, E->Value, E->Seq};
    } else {
      // A step gives up the place on a key, so a key walk straight after it answers 8.
      H.Path.reset();
    }
  };
  while (Count < D.Wanted) {
    uint32_t Pos = 0;
    if (!W.Next(Pos)) {
      Status = 9;
      break;
    }
    const std::string& Rec = F.Records.at(Pos).Bytes;
    if (F.Variable && !FieldsFit(D, Rec.size())) {
      // The handle stands on it; no key value goes back.
      StandOn(Pos);
      Last.reset();
      Status = 65;
      break;
    }
    bool Pass = Passes(D, Rec);
    if (Pass) {
      // Two bytes of length and four of position come before the fields: fields of 10 and 4 bytes
      // need 20 in all.
      std::size_t Need = 2 + 4 + D.Extract;
      // Leaving before StandOn keeps the handle on the record before, so the next call can meet
      // this one again.
      if (Area < Used + Need) {
        Status = 22;
        break;
      }
      uint8_t* Out = C.Data.data() + Used;
      Out[0] = static_cast<uint8_t>(D.Extract);
      Out[1] = static_cast<uint8_t>(D.Extract >> 8);
      for (int I = 0; I < 4; ++I) Out[2 + I] = static_cast<uint8_t>(Pos >> (8 * I));
      Out += 6;
      for (auto [Len, Off] : D.Fields) {
        std::memcpy(Out, Rec.data() + Off, Len);
        Out += Len;
      }
      Used += Need;
      ++Count;
    }
    // Rejected records move the handle as well, so a call stopped by the reject limit need not go
    // through them again.
    StandOn(Pos);
    Last = Pos;
    if (!Pass && ++Rejects >= D.MaxRejects) {
      Status = 60;
      break;
    }
  }
  // The key value is that of the last record the walk dealt with, which may be a rejected one.
  if (AlongKey && Last) ModelPutKey(C, ModelKeyValue(F, KeyNo, F.Records.at(*Last).Bytes));
  // The count and length are written whatever ended the loop, so records gathered before status 9,
  // 22, 60 or 65 still reach the caller.
  C.Data[0] = static_cast<uint8_t>(Count);
  C.Data[1] = static_cast<uint8_t>(Count >> 8);
  C.DataLen = static_cast<int16_t>(static_cast<uint16_t>(Used));
  return Status;
}

}  // namespace model
