// Create's specification: the file specification, the key segments and the collating
// table, checked in the order that decides which status a bad specification gets.
#include <algorithm>

#include "tests/model/ModelState.h"

namespace model {
namespace {

// Low byte first: 00 02 is 512. The caller makes sure that Off + 1 lies inside D.
uint16_t U16(std::span<const uint8_t> D, std::size_t Off) {
  return static_cast<uint16_t>(D[Off] | (D[Off + 1] << 8));
}

bool LengthFitsType(const ModelSegment& S) {
  // Lengths are restricted just for extended types (flag 256). A type not listed here passes and
  // is left to the later check that answers 49.
  if (!(S.Flags & 256)) return true;
  auto Any = [&](std::initializer_list<uint16_t> Ok) {
    return std::find(Ok.begin(), Ok.end(), S.Len) != Ok.end();
  };
  switch (S.Type) {
    case 1:
      return Any({1, 2, 4, 8});
    case 2:
      return Any({4, 8});
    case 3:
    case 4:
      return Any({4});
    case 7:
      return Any({1, 2});
    case 15:
      return Any({2, 4, 8});
    default:
      return true;
  }
}

bool KnownType(uint8_t T) {
  return T == 0 || T == 1 || T == 2 || T == 3 || T == 4 || T == 7 || T == 10 || T == 11 ||
         T == 14 || T == 15;
}

}  // namespace

// F is written after the last check, so a refused specification leaves it as it was. It should
// come in empty, because the indexes are appended.
int16_t ModelParseSpec(std::span<const uint8_t> D, ModelFile& F) {
  if (D.size() < 16) return 22;
  uint16_t RecLen = U16(D, 0), PageSize = U16(D, 2), KeyCount = U16(D, 4);
  uint16_t FileFlags = U16(D, 10);
  std::size_t Off = 16;
  bool AnyAcs = false;
  std::vector<ModelKey> Keys;
  for (uint16_t K = 0; K < KeyCount; ++K) {
    ModelKey Key;
    uint16_t Flags = 0;
    do {
      // Flag 16 says that another segment of the same key follows, so the segment count is known
      // only by walking them. This bound also ends a chain that runs off the data.
      if (Off + 16 > D.size()) return 22;
      ModelSegment S;
      S.Pos = U16(D, Off);
      S.Len = U16(D, Off + 2);
      S.Flags = Flags = U16(D, Off + 4);
      S.Type = (Flags & 256) ? D[Off + 10] : ((Flags & 4) ? uint8_t{14} : uint8_t{0});
      S.Null = D[Off + 11];
      AnyAcs = AnyAcs || (Flags & 32);
      Key.Segs.push_back(S);
      Off += 16;
    } while (Flags & 16);
    Keys.push_back(std::move(Key));
  }
  // The table follows the last segment once, however many segments ask for it: 9 bytes, then 256
  // entries. One single-segment key with a table needs 16 + 16 + 265 = 297 bytes.
  std::size_t Total = Off + (AnyAcs ? 265 : 0);
  if (Total > D.size()) return 22;

  if (PageSize < 512 || PageSize > 4096 || PageSize % 512) return 24;
  bool Variable = FileFlags & 1;
  // With 512-byte pages a fixed record has at most 504 bytes; variable records escape that limit.
  if (RecLen < 4 || (!Variable && RecLen > PageSize - 8)) return 28;
  if (KeyCount > 24) return 26;
  // Position 5 with length 4 just fits a record length of 8. ModelKeyValue relies on this range.
  for (const ModelKey& K : Keys)
    for (const ModelSegment& S : K.Segs)
      if (S.Pos < 1 || S.Pos - 1 + S.Len > RecLen) return 27;
  for (ModelKey& K : Keys) {
    for (const ModelSegment& S : K.Segs) {
      if (S.Len == 0 || S.Len > 255 || !LengthFitsType(S)) return 29;
      K.Len += S.Len;
    }
    if (K.Len > 255) return 29;  // could never travel in a key buffer
  }
  for (ModelKey& K : Keys) {
    K.Flags = K.Segs.front().Flags;
    // The exclusive or leaves the bits in which a segment differs from the first one; these four
    // must agree because they are read per key.
    for (const ModelSegment& S : K.Segs)
      if ((S.Flags ^ K.Flags) & (1 | 2 | 8 | 512)) return 45;
  }
  for (const ModelKey& K : Keys)
    for (const ModelSegment& S : K.Segs)
      if ((S.Flags & 256) && !KnownType(S.Type)) return 49;
  if (AnyAcs && D[Off] != 0xAC) return 48;

  F.Spec.assign(reinterpret_cast<const char*>(D.data()), Total);
  F.RecLen = RecLen;
  F.Variable = Variable;
  F.Keys = std::move(Keys);
  F.HasAcs = AnyAcs;
  if (AnyAcs) std::copy_n(D.begin() + static_cast<std::ptrdiff_t>(Off + 9), 256, F.Acs.begin());
  // The comparator keeps the address of F, so the file must stay where it is once its indexes
  // exist.
  for (std::size_t K = 0; K < F.Keys.size(); ++K) F.Index.emplace_back(ModelIndexLess{&F, K});
  return 0;
}
}  // namespace model
