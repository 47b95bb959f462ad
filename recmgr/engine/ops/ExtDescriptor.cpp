// Reading an extended operation's descriptor, and Insert Extended's list of records.
#include "recmgr/engine/ops/ExtDescriptor.h"

#include "recmgr/RecMgrCodes.h"
#include "recmgr/engine/Format.h"

namespace recmgr::engine {

namespace {

// Reads the descriptor's bytes in order; any read past its end marks it short.
struct Reader {
  std::span<const uint8_t> B;
  std::size_t At = 0;
  bool Short = false;
  // Once Short is set it stays set, so later reads yield 0 or an empty string and leave At where
  // it is. At moves only after this check passes, so it never exceeds B.size() and the subtraction
  // cannot wrap.
  bool Has(std::size_t N) {
    if (B.size() - At < N) Short = true;
    return !Short;
  }
  uint8_t U8() {
    if (!Has(1)) return 0;
    return B[At++];
  }
  uint16_t U16() {
    if (!Has(2)) return 0;
    uint16_t V = GetU16(B.data() + At);
    At += 2;
    return V;
  }
  std::string Bytes(std::size_t N) {
    if (!Has(N)) return {};
    std::string S(reinterpret_cast<const char*>(B.data() + At), N);
    At += N;
    return S;
  }
};

bool KnownComparison(uint8_t Cmp) { return Cmp >= CmpEqual && Cmp <= CmpLessOrEqual; }

}  // namespace

int16_t ParseExtDescriptor(std::span<const uint8_t> Area, ExtDescriptor& D) {
  if (Area.size() < ExtHeaderLen) return StBadDescriptor;
  uint16_t Total = GetU16(Area.data());
  if (Total > Area.size() || Total < ExtHeaderLen) return StBadDescriptor;
  // Reading starts after the length field and is confined to Total bytes; the rest of the area is
  // ignored.
  Reader R{Area.first(Total), 2};
  std::string Tag = R.Bytes(2);
  ExtDescriptor Out;
  if (Tag == ExtStartCurrent)
    Out.FromCurrent = true;
  else if (Tag != ExtStartNext)
    return StBadDescriptor;

  uint16_t Rejects = R.U16();
  Out.MaxRejects = Rejects ? Rejects : DefaultMaxRejects;
  uint16_t Terms = R.U16();
  // Stopping on a short read keeps a large count from looping on over missing bytes.
  for (uint16_t I = 0; I < Terms && !R.Short; ++I) {
    ExtTerm T;
    T.Type = R.U8();
    T.Len = R.U16();
    T.Offset = R.U16();
    uint8_t Cmp = R.U8();
    T.Connector = R.U8();
    T.NoCase = Cmp & CmpNoCase;
    T.OtherField = Cmp & CmpOtherField;
    T.Cmp = static_cast<uint8_t>(Cmp & ~(CmpNoCase | CmpOtherField));
    if (T.OtherField)
      T.Other = R.U16();
    else
      T.Value = R.Bytes(T.Len);
    if (R.Short) break;
    if (!SupportedKeyType(T.Type) || T.Len == 0 || !LengthFitsKeyType(T.Type, T.Len) ||
        !KnownComparison(T.Cmp))
      return StBadDescriptor;
    // Every term but the last joins the next one; the last ends the filter.
    bool Last = I + 1 == Terms;
    if (Last ? T.Connector != ConLast : (T.Connector != ConAnd && T.Connector != ConOr))
      return StBadDescriptor;
    // Encoding needs the type, length, flags and value set, so it follows the checks.
    PrepareExtTerm(T);
    Out.Terms.push_back(std::move(T));
  }
  // A header of 4 bytes, filter counts of 4, one term with a 3-byte value (7 + 3), extractor
  // counts of 4 and one field of 4 make 26, which At must then equal Total.
  Out.Wanted = R.U16();
  uint16_t Fields = R.U16();
  for (uint16_t I = 0; I < Fields && !R.Short; ++I) {
    ExtField F;
    F.Len = R.U16();
    F.Offset = R.U16();
    if (F.Len == 0) return StBadDescriptor;
    // The sum is kept wider than 16 bits so the limit check below sees the true total;
    // ExtAnswer::Add stores it in two bytes.
    Out.ExtractLen += F.Len;
    Out.Fields.push_back(F);
  }
  // The length must be exactly what the counts need.
  if (R.Short || R.At != Total || Out.Wanted == 0 || Out.ExtractLen > 0xFFFF)
    return StBadDescriptor;
  // D is assigned only here, so a refused descriptor leaves the caller's D untouched.
  D = std::move(Out);
  return StOk;
}

int16_t CheckExtFields(const ExtDescriptor& D, std::size_t RecLen) {
  // The sum is made in size_t, so two 16-bit values cannot wrap. Offset 10 with length 5 fits a
  // 15-byte record, not a 14-byte one.
  auto Within = [&](std::size_t Off, std::size_t Len) { return Off + Len <= RecLen; };
  for (const ExtTerm& T : D.Terms)
    if (!Within(T.Offset, T.Len) || (T.OtherField && !Within(T.Other, T.Len)))
      return StBadFieldOffset;
  for (const ExtField& F : D.Fields)
    if (!Within(F.Offset, F.Len)) return StBadFieldOffset;
  return StOk;
}

// Buf must outlive the views. On failure Records keeps those read so far; a count of 0 succeeds
// with none, and bytes after the last record are ignored.
int16_t ParseExtRecords(std::span<const uint8_t> Buf, std::vector<std::string_view>& Records) {
  Records.clear();
  if (Buf.size() < 2) return StBadDescriptor;
  uint16_t Count = GetU16(Buf.data());
  std::size_t At = 2;
  for (uint16_t I = 0; I < Count; ++I) {
    if (Buf.size() - At < 2) return StBadDescriptor;
    uint16_t Len = GetU16(Buf.data() + At);
    At += 2;
    if (Buf.size() - At < Len) return StBadDescriptor;
    Records.emplace_back(reinterpret_cast<const char*>(Buf.data() + At), Len);
    At += Len;
  }
  return StOk;
}

}  // namespace recmgr::engine
