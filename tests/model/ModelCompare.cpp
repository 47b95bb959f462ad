// Key comparison written out type by type: the order in which a key returns records.
#include <bit>
#include <cmath>
#include <cstring>

#include "tests/model/ModelState.h"

namespace model {
namespace {

// Orders two key values segment by segment, each by the rule of its type, and settles ties between
// equal keys by sequence number. ModelIndexLess asks ModelCompareKey, which goes through
// CompareSegment until one segment differs. ModelCompareField reaches the same CompareSegment for
// a single field, so filters and indexes agree on the order. Buffer sizes are not checked on the
// way, so callers must pass values at least as long as the segments say.
int Sign(long long V) { return V < 0 ? -1 : (V > 0 ? 1 : 0); }

// Folding to upper case comes before the table, so with both flags set 'a' (97) is looked up as
// Acs[65].
uint8_t StringByte(const ModelFile& F, const ModelSegment& S, uint8_t C) {
  if ((S.Flags & 1024) && C >= 'a' && C <= 'z') C = static_cast<uint8_t>(C - 'a' + 'A');
  if ((S.Flags & 32) && F.HasAcs) C = F.Acs[C];
  return C;
}

// Two byte strings as the segment's string rules say; a shorter prefix first.
int CompareText(const ModelFile& F, const ModelSegment& S, const uint8_t* A, std::size_t LA,
                const uint8_t* B, std::size_t LB) {
  std::size_t N = LA < LB ? LA : LB;
  for (std::size_t I = 0; I < N; ++I) {
    uint8_t X = StringByte(F, S, A[I]);
    uint8_t Y = StringByte(F, S, B[I]);
    if (X != Y) return X < Y ? -1 : 1;
  }
  return Sign(static_cast<long long>(LA) - static_cast<long long>(LB));
}

int64_t SignedLE(const uint8_t* P, std::size_t Len) {
  uint64_t U = 0;
  for (std::size_t I = 0; I < Len; ++I) U |= static_cast<uint64_t>(P[I]) << (8 * I);
  // Extends the sign: a single byte 0xFE has its top bit set, so bits 8 to 63 are filled and the
  // result is -2. Eight bytes need no filling, and shifting by 64 would be undefined.
  if (Len < 8 && Len > 0 && (P[Len - 1] & 0x80)) U |= ~uint64_t{0} << (8 * Len);
  return static_cast<int64_t>(U);
}

int CompareUnsignedLE(const uint8_t* A, const uint8_t* B, std::size_t Len) {
  // The last byte weighs most, so it is compared first: 256, stored as 00 01, comes after 255,
  // stored as FF 00.
  for (std::size_t I = Len; I-- > 0;)
    if (A[I] != B[I]) return A[I] < B[I] ? -1 : 1;
  return 0;
}

// Floats in numeric order, -0 before +0, every NaN after the infinities by its bits.
int CompareFloat(const uint8_t* A, const uint8_t* B, std::size_t Len) {
  uint64_t BitsA = 0, BitsB = 0;
  double X = 0, Y = 0;
  if (Len == 4) {
    uint32_t U, V;
    std::memcpy(&U, A, 4);
    std::memcpy(&V, B, 4);
    BitsA = U;
    BitsB = V;
    X = std::bit_cast<float>(U);
    Y = std::bit_cast<float>(V);
  } else {
    std::memcpy(&BitsA, A, 8);
    std::memcpy(&BitsB, B, 8);
    X = std::bit_cast<double>(BitsA);
    Y = std::bit_cast<double>(BitsB);
  }
  bool NanX = std::isnan(X), NanY = std::isnan(Y);
  if (NanX || NanY) {
    if (NanX != NanY) return NanX ? 1 : -1;
    return BitsA == BitsB ? 0 : (BitsA < BitsB ? -1 : 1);
  }
  if (X != Y) return X < Y ? -1 : 1;
  // -0 and +0 count as equal in the test above, so the sign bit has to part them.
  bool NegX = std::signbit(X), NegY = std::signbit(Y);
  if (NegX != NegY) return NegX ? -1 : 1;
  return 0;
}

int CompareFields(const uint8_t* A, const uint8_t* B, std::initializer_list<int> Offsets,
                  std::initializer_list<int> Widths) {
  auto W = Widths.begin();
  for (int Off : Offsets) {
    int R = CompareUnsignedLE(A + Off, B + Off, static_cast<std::size_t>(*W++));
    if (R) return R;
  }
  return 0;
}

std::size_t ZeroTerminatedLen(const uint8_t* P, std::size_t Len) {
  const void* Z = std::memchr(P, 0, Len);
  return Z ? static_cast<std::size_t>(static_cast<const uint8_t*>(Z) - P) : Len;
}

int CompareSegment(const ModelFile& F, const ModelSegment& S, const uint8_t* A, const uint8_t* B) {
  std::size_t L = S.Len;
  switch (S.Type) {
    case 1:
    case 15: {
      int64_t X = SignedLE(A, L), Y = SignedLE(B, L);
      return X == Y ? 0 : (X < Y ? -1 : 1);
    }
    case 14:
    case 7:
      return CompareUnsignedLE(A, B, L);
    case 2:
      return CompareFloat(A, B, L);
    case 3:  // day, month, year
      // The heaviest field goes first: the two year bytes at offset 2, then the month at 1, then
      // the day at 0.
      return CompareFields(A, B, {2, 1, 0}, {2, 1, 1});
    case 4:  // hundredths, second, minute, hour
      return CompareFields(A, B, {3, 2, 1, 0}, {1, 1, 1, 1});
    case 10: {
      // The first byte is the text's length, held to the L - 1 bytes that follow it: with L = 5, a
      // length byte of 9 compares 4 characters.
      std::size_t LA = A[0] < L - 1 ? A[0] : L - 1;
      std::size_t LB = B[0] < L - 1 ? B[0] : L - 1;
      return CompareText(F, S, A + 1, LA, B + 1, LB);
    }
    case 11:
      return CompareText(F, S, A, ZeroTerminatedLen(A, L), B, ZeroTerminatedLen(B, L));
    default:
      return CompareText(F, S, A, L, B, L);
  }
}

}  // namespace

int ModelCompareKey(const ModelFile& F, std::size_t KeyNo, const std::string& A,
                    const std::string& B) {
  const auto* PA = reinterpret_cast<const uint8_t*>(A.data());
  const auto* PB = reinterpret_cast<const uint8_t*>(B.data());
  std::size_t Off = 0;
  for (const ModelSegment& S : F.Keys[KeyNo].Segs) {
    int R = CompareSegment(F, S, PA + Off, PB + Off);
    // Flag 64 turns round this segment's result alone, so one key can mix rising and falling
    // segments.
    if (S.Flags & 64) R = -R;
    if (R) return R;
    Off += S.Len;
  }
  return 0;
}

int ModelCompareField(uint8_t Type, uint16_t Len, bool NoCase, const uint8_t* A, const uint8_t* B) {
  static const ModelFile NoTable;
  ModelSegment S;
  S.Len = Len;
  S.Type = Type;
  S.Flags = NoCase ? 1024 : 0;
  return CompareSegment(NoTable, S, A, B);
}

bool ModelIndexLess::operator()(const ModelIndexEntry& A, const ModelIndexEntry& B) const {
  int R = ModelCompareKey(*File, KeyNo, A.Value, B.Value);
  if (R) return R < 0;
  return A.Seq < B.Seq;
}
}  // namespace model
