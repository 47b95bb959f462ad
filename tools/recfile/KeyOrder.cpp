/*
 * Puts two key values in order by the rules of their key. CompareKeys cuts both values at the
 * segment lengths and hands the pieces to CompareSegment, which settles the type and picks a text,
 * signed, unsigned or float comparison. The first segment that differs decides, with its result
 * turned round when it is descending. An absent result means that no order is known and is passed
 * up at once; callers must keep it apart from 0, which means equal.
 */
#include "tools/recfile/KeyOrder.h"

#include <cstdint>

#include "tools/recfile/KeyWords.h"

namespace recfile {

namespace {

constexpr size_t CollatingTableAt = 9;  // after 0xAC and the 8-byte name

int Sign(long long V) { return (V > 0) - (V < 0); }

uint8_t Byte(std::string_view S, size_t I) { return static_cast<uint8_t>(S[I]); }

// Unsigned little-endian: the last byte is the most significant.
int CompareUnsigned(std::string_view A, std::string_view B) {
  // I-- > 0 tests before it lowers I, so the loop runs from the last byte down to byte 0, and not
  // at all for an empty value. B must be as long as A, which CompareKeys sees to. The bytes 00 01
  // (256) come after FF 00 (255).
  for (size_t I = A.size(); I-- > 0;)
    if (Byte(A, I) != Byte(B, I)) return Byte(A, I) < Byte(B, I) ? -1 : 1;
  return 0;
}

int CompareSigned(std::string_view A, std::string_view B) {
  if (A.empty()) return 0;
  // The sign is the top bit of the last byte. FF FF (-1) against 01 00 (1) is settled by it;
  // compared as unsigned, the first would be 65535 and come last.
  bool NegA = Byte(A, A.size() - 1) & 0x80, NegB = Byte(B, B.size() - 1) & 0x80;
  if (NegA != NegB) return NegA ? -1 : 1;
  return CompareUnsigned(A, B);  // two's complement orders as unsigned within one sign
}

// IEEE 754 in numeric order, -0 before +0; nothing for a NaN.
std::optional<int> CompareFloat(std::string_view A, std::string_view B) {
  auto Orderable = [](std::string_view V) -> std::optional<uint64_t> {
    uint64_t Bits = 0;
    for (size_t I = V.size(); I-- > 0;) Bits = Bits << 8 | Byte(V, I);
    unsigned Width = static_cast<unsigned>(V.size() * 8);
    uint64_t SignBit = uint64_t{1} << (Width - 1);
    uint64_t ExpMask = V.size() == 4 ? 0x7F800000ULL : 0x7FF0000000000000ULL;
    uint64_t Fraction = V.size() == 4 ? 0x007FFFFFULL : 0x000FFFFFFFFFFFFFULL;
    // All exponent bits set with a fraction is a NaN. With a zero fraction it is an infinity,
    // which has its place in the order.
    if ((Bits & ExpMask) == ExpMask && (Bits & Fraction)) return std::nullopt;
    // Setting the sign bit lifts positive values above the negative ones; inverting a negative
    // value puts the larger magnitude first. In 4 bytes, 1.0 (3F800000) becomes BF800000, -1.0
    // (BF800000) becomes 407FFFFF, and -0 becomes 7FFFFFFF, one below +0 at 80000000. The mask
    // drops the bits above the value's width that ~ sets.
    return Bits & SignBit ? ~Bits & (SignBit | (SignBit - 1)) : Bits | SignBit;
  };
  std::optional<uint64_t> X = Orderable(A), Y = Orderable(B);
  if (!X || !Y) return std::nullopt;
  return *X < *Y ? -1 : (*X > *Y ? 1 : 0);
}

// Text with the key's case rule or collating sequence.
int CompareText(std::string_view A, std::string_view B, int Flags, std::string_view Collating) {
  auto Weight = [&](uint8_t C) -> uint8_t {
    // The collating sequence goes before the case rule: when both flags are set, KfNoCase has no
    // effect.
    if (Flags & KfCollation) return Byte(Collating, CollatingTableAt + C);
    if ((Flags & KfNoCase) && C >= 'a' && C <= 'z') return static_cast<uint8_t>(C - 32);
    return C;
  };
  size_t N = std::min(A.size(), B.size());
  for (size_t I = 0; I < N; ++I) {
    uint8_t X = Weight(Byte(A, I)), Y = Weight(Byte(B, I));
    if (X != Y) return X < Y ? -1 : 1;
  }
  // Equal as far as both reach, so the shorter comes first. This matters for length-prefixed and
  // zero-terminated text; plain strings arrive here with equal lengths.
  return Sign(static_cast<long long>(A.size()) - static_cast<long long>(B.size()));
}

std::string_view LengthPrefixed(std::string_view V) {
  if (V.empty()) return V;
  // A length byte that claims too much is cut to what is there: 9 in a 5-byte segment gives the 4
  // bytes after it.
  return V.substr(1, std::min<size_t>(Byte(V, 0), V.size() - 1));
}

// With no zero byte, find gives npos and the whole value is kept.
std::string_view ZeroTerminated(std::string_view V) { return V.substr(0, V.find('\0')); }

std::optional<int> CompareSegment(std::string_view A, std::string_view B, const KeySegment& S,
                                  std::string_view Collating) {
  // The segment's type number counts only with KfExtendedType; without it the binary flag alone
  // chooses between unsigned and string.
  int Type = S.Flags & KfExtendedType ? S.Type : (S.Flags & KfBinary ? KtUnsigned : KtString);
  bool Text = Type == KtString || Type == KtLString || Type == KtZString;
  // CompareText looks up any byte value without a check of its own, so the table must reach index
  // 9 + 255.
  if (Text && (S.Flags & KfCollation) && Collating.size() < CollatingTableAt + 256)
    return std::nullopt;
  switch (Type) {
    case KtString:
      return CompareText(A, B, S.Flags, Collating);
    case KtLString:
      return CompareText(LengthPrefixed(A), LengthPrefixed(B), S.Flags, Collating);
    case KtZString:
      return CompareText(ZeroTerminated(A), ZeroTerminated(B), S.Flags, Collating);
    case KtInteger:
    case KtAutoInc:
      return CompareSigned(A, B);
    case KtUnsigned:
    case KtLogical:
      return CompareUnsigned(A, B);
    case KtFloat:
      if (A.size() != 4 && A.size() != 8) return std::nullopt;
      return CompareFloat(A, B);
    case KtDate:
    case KtTime:
      // Day, month, year (2 bytes) and hundredths, second, minute, hour: the last byte
      // is the most significant, as in an unsigned number.
      if (A.size() != 4) return std::nullopt;
      return CompareUnsigned(A, B);
    default:
      return std::nullopt;
  }
}

}  // namespace

std::optional<int> CompareKeys(std::string_view A, std::string_view B, const KeyDesc& Key,
                               std::string_view Collating) {
  size_t At = 0;
  for (const KeySegment& S : Key) {
    size_t Len = static_cast<size_t>(S.Length);
    // Values too short for the key have no order here. Bytes after the last segment are not looked
    // at.
    if (At + Len > A.size() || At + Len > B.size()) return std::nullopt;
    std::optional<int> C = CompareSegment(A.substr(At, Len), B.substr(At, Len), S, Collating);
    if (!C) return std::nullopt;
    if (*C) return S.Flags & KfDescending ? -*C : *C;
    At += Len;
  }
  return 0;
}

}  // namespace recfile
