/*
 * Turns the bytes of a Create buffer into a FileDef, and a FileDef back into the bytes Stat
 * answers with. ParseFileSpec first walks the buffer to size it, then runs its checks in a fixed
 * order, so the first that fails decides the status, and only then fills Def. StatLayout relies on
 * the Spec bytes kept there: it steps through them segment by segment, in the order they were
 * parsed, and writes the counts into a copy.
 */
#include "recmgr/format/FileSpec.h"

#include <cstring>

#include "recmgr/RecMgrCodes.h"

namespace recmgr::format {
namespace {

// KeyDef.Flags is taken from the first segment alone, so a key whose segments differ in one of
// these is refused.
constexpr uint16_t AgreeingFlags = KfDuplicates | KfModifiable | KfNullAll | KfNullAny;

}  // namespace

// The extended type wins even when the binary flag is set too.
uint8_t ResolveType(uint16_t Flags, uint8_t ExtType) {
  if (Flags & KfExtendedType) return ExtType;
  return (Flags & KfBinary) ? KtUnsigned : KtString;
}

bool SupportedKeyType(uint8_t Type) {
  switch (Type) {
    case KtString:
    case KtInteger:
    case KtFloat:
    case KtDate:
    case KtTime:
    case KtLogical:
    case KtLString:
    case KtZString:
    case KtUnsigned:
    case KtAutoInc:
      return true;
    default:
      return false;
  }
}

// Whether Len suits Type; types without a fixed size take any length from 1 to MaxKeyLen.
bool LengthFitsKeyType(uint8_t Type, uint16_t Len) {
  // An unsupported type also gets true here, and a length of 0 is not caught for types without a
  // fixed size; ParseFileSpec tests both itself.
  switch (Type) {
    case KtInteger:
      return Len == 1 || Len == 2 || Len == 4 || Len == 8;
    case KtFloat:
      return Len == 4 || Len == 8;
    case KtDate:
    case KtTime:
      return Len == 4;
    case KtLogical:
      return Len == 1 || Len == 2;
    case KtAutoInc:
      return Len == 2 || Len == 4 || Len == 8;
    default:
      return true;
  }
}

namespace {

struct RawSeg {
  uint16_t Pos, Len, Flags;
  uint8_t ExtType, Null;
};

}  // namespace

int16_t ParseFileSpec(std::span<const uint8_t> Buf, FileDef& Def) {
  if (Buf.size() < FileSpecLen) return StDataLength;
  const uint8_t* F = Buf.data();
  uint16_t NumKeys = GetU16(F + 4);

  // Walk the key specifications: the counts say how many bytes are needed.
  std::vector<std::vector<RawSeg>> Keys;
  std::size_t At = FileSpecLen;
  bool WantsCollation = false;
  for (uint16_t K = 0; K < NumKeys; ++K) {
    std::vector<RawSeg> Segs;
    for (;;) {
      // At never passes the buffer's end, so this unsigned subtraction cannot wrap.
      if (Buf.size() - At < KeySpecLen) return StDataLength;
      const uint8_t* S = F + At;
      At += KeySpecLen;
      RawSeg Seg{GetU16(S), GetU16(S + 2), GetU16(S + 4), S[10], S[11]};
      if (Seg.Flags & KfCollation) WantsCollation = true;
      Segs.push_back(Seg);
      // The flag says that another segment of the same key follows. Every key thus has at least
      // one segment, which the reads of Segs[0] below need.
      if (!(Seg.Flags & KfSegmented)) break;
    }
    Keys.push_back(std::move(Segs));
  }
  // One collating block serves all keys and follows the last key specification.
  std::size_t CollationAt = At;
  if (WantsCollation) {
    if (Buf.size() - At < CollatingLen) return StDataLength;
    At += CollatingLen;
  }

  uint16_t RecLen = GetU16(F);
  uint16_t PageSize = GetU16(F + 2);
  uint16_t FileFlags = GetU16(F + 10);
  if (PageSize < 512 || PageSize > 4096 || PageSize % 512 != 0) return StPageSize;
  // A fixed-length record must leave 8 bytes of its page: with pages of 1024, RecLen may be at
  // most 1016.
  if (RecLen < 4 || (!(FileFlags & FfVariable) && RecLen > PageSize - 8)) return StRecordLength;
  if (NumKeys > MaxKeys) return StKeyCount;
  // Positions count from 1: Pos 9 with Len 4 covers bytes 8 to 11 and needs a RecLen of at least
  // 12.
  for (const auto& Segs : Keys)
    for (const RawSeg& S : Segs)
      if (S.Pos < 1 || S.Pos - 1 + S.Len > RecLen) return StKeyPosition;
  for (const auto& Segs : Keys) {
    unsigned Total = 0;
    for (const RawSeg& S : Segs) {
      uint8_t Type = ResolveType(S.Flags, S.ExtType);
      if (S.Len == 0 || S.Len > MaxKeyLen) return StKeyLength;
      // Unsupported types pass here so that they get StKeyType below, after the flags are
      // compared.
      if (SupportedKeyType(Type) && !LengthFitsKeyType(Type, S.Len)) return StKeyLength;
      Total += S.Len;
    }
    // The whole key value must fit a key buffer.
    if (Total > MaxKeyLen) return StKeyLength;
  }
  for (const auto& Segs : Keys)
    for (const RawSeg& S : Segs)
      if ((S.Flags & AgreeingFlags) != (Segs[0].Flags & AgreeingFlags)) return StInconsistentFlags;
  for (const auto& Segs : Keys)
    for (const RawSeg& S : Segs)
      if (!SupportedKeyType(ResolveType(S.Flags, S.ExtType))) return StKeyType;
  if (WantsCollation && F[CollationAt] != CollatingMark) return StBadCollation;

  // Up to here Def is untouched, so a refused buffer leaves the caller's definition as it was.
  Def = FileDef{};
  Def.RecLen = RecLen;
  Def.PageSize = PageSize;
  Def.FileFlags = FileFlags;
  for (const auto& Segs : Keys) {
    KeyDef Key;
    Key.Flags = Segs[0].Flags;
    for (const RawSeg& S : Segs) {
      SegDef Seg;
      Seg.Pos = static_cast<uint16_t>(S.Pos - 1);
      Seg.Len = S.Len;
      Seg.Flags = S.Flags;
      Seg.Type = ResolveType(S.Flags, S.ExtType);
      Seg.Null = S.Null;
      Key.Len = static_cast<uint16_t>(Key.Len + S.Len);
      Key.Segs.push_back(Seg);
    }
    Def.Keys.push_back(std::move(Key));
  }
  if (WantsCollation) {
    Def.HasCollation = true;
    std::memcpy(Def.Collation.data(), F + CollationAt + CollatingTableAt, 256);
  }
  // Bytes after the last part parsed are dropped.
  Def.Spec.assign(reinterpret_cast<const char*>(F), At);
  // The counts are Stat's to fill; what Create was given there is not kept.
  std::memset(Def.Spec.data() + 6, 0, 4);
  std::size_t Seg = FileSpecLen;
  for (const KeyDef& Key : Def.Keys)
    for (std::size_t I = 0; I < Key.Segs.size(); ++I, Seg += KeySpecLen)
      std::memset(Def.Spec.data() + Seg + 6, 0, 4);
  return StOk;
}

// Distinct needs one entry per key, in key order; a key of two segments gets its count written
// twice.
std::string StatLayout(const FileDef& Def, uint32_t Records,
                       const std::vector<uint32_t>& Distinct) {
  std::string Out = Def.Spec;
  auto* P = reinterpret_cast<uint8_t*>(Out.data());
  PutU32(P + 6, Records);
  std::size_t Seg = FileSpecLen;
  for (std::size_t K = 0; K < Def.Keys.size(); ++K)
    for (std::size_t I = 0; I < Def.Keys[K].Segs.size(); ++I, Seg += KeySpecLen)
      PutU32(P + Seg + 6, Distinct[K]);
  return Out;
}
}  // namespace recmgr::format
