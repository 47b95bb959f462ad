// Descriptions from options, and the checks before Create.
#include "tools/recfile/FileDesc.h"

#include <algorithm>
#include <charconv>

#include "protr/PROTR.h"
#include "recmgr/format/FileSpec.h"
#include "recmgr/format/KeyCodec.h"

#include "tools/recfile/KeyWords.h"
#include "tools/recfile/ToolError.h"

namespace recfile {

namespace {

constexpr size_t SpecLimit = WorkBufLen;  // what WorkBuf carries to Create

// Decimal, or hexadecimal after "0x".
bool ParseNumber(std::string_view Text, long long& Value) {
  int Base = 10;
  // The size test leaves a bare "0x" to the decimal branch, where the x is left over and the text
  // is refused. "0x14" gives 20.
  if (Text.size() > 2 && Text[0] == '0' && (Text[1] == 'x' || Text[1] == 'X')) {
    Text.remove_prefix(2);
    Base = 16;
  }
  if (Text.empty()) return false;
  // A minus sign is accepted here, so "-5" parses and is left for the caller's range check to
  // refuse.
  auto [End, Err] = std::from_chars(Text.data(), Text.data() + Text.size(), Value, Base);
  return Err == std::errc() && End == Text.data() + Text.size();
}

int KeyOptionNumber(std::string_view Part, const char* What, long long High,
                    const std::string& Where) {
  long long Value = 0;
  if (!ParseNumber(Part, Value))
    throw UsageError(Where + ": the " + What + " \"" + std::string(Part) + "\" is not a number");
  // The range is checked on the long long, before the cast, so a large number cannot wrap into a
  // valid int.
  CheckRange(Value, 0, High, Where + ": the " + What);
  return static_cast<int>(Value);
}

// Always returns at least one part and keeps empty ones: "1:2:" gives three parts, the last empty,
// which then fails as a number.
std::vector<std::string_view> SplitColons(std::string_view Text) {
  std::vector<std::string_view> Parts;
  size_t Start = 0;
  while (true) {
    size_t Colon = Text.find(':', Start);
    if (Colon == std::string_view::npos) {
      Parts.push_back(Text.substr(Start));
      return Parts;
    }
    Parts.push_back(Text.substr(Start, Colon - Start));
    Start = Colon + 1;
  }
}

}  // namespace

void CheckRange(long long Value, long long Low, long long High, const std::string& What) {
  if (Value < Low || Value > High)
    throw UsageError(What + " must lie from " + std::to_string(Low) + " to " +
                     std::to_string(High) + ", not " + std::to_string(Value));
}

// ---- Options --------------------------------------------------------------------------

KeySegment ParseKeyOption(std::string_view Text) {
  std::string Where = "key segment \"" + std::string(Text) + "\"";
  std::vector<std::string_view> Parts = SplitColons(Text);
  if (Parts.size() < 3 || Parts.size() > 5)
    throw UsageError(Where + ": write a segment as POS:LEN:FLAGS[:TYPE[:NULL]]");
  KeySegment S;
  S.Position = KeyOptionNumber(Parts[0], "position", 65535, Where);
  S.Length = KeyOptionNumber(Parts[1], "length", 65535, Where);
  S.Flags = KeyOptionNumber(Parts[2], "flags", 65535, Where);
  if (Parts.size() >= 4) {
    // Key type names are tried first and a number only when no name matches.
    std::optional<int> Type = KeyTypeFromText(Parts[3]);
    long long Number = 0;
    if (!Type && ParseNumber(Parts[3], Number)) Type = static_cast<int>(Number);
    if (!Type || *Type < 0 || *Type > 255)
      throw UsageError(Where + ": unknown key type \"" + std::string(Parts[3]) + "\"");
    S.Type = *Type;
    // Added to the flags given, so the user need not include it in FLAGS. The null value below
    // sets no flag; the one that goes with it must be in FLAGS already.
    S.Flags |= KfExtendedType;
  }
  if (Parts.size() == 5) S.Null = KeyOptionNumber(Parts[4], "null value", 255, Where);
  return S;
}

std::vector<KeyDesc> GroupSegments(const std::vector<KeySegment>& Segments) {
  std::vector<KeyDesc> Keys;
  bool Joining = false;
  for (const KeySegment& S : Segments) {
    // A new key starts only when the segment before did not ask to be continued. Segments with
    // flags 16, 0 and 0 thus give two keys, the first with two segments; an empty list gives no
    // keys.
    if (!Joining) Keys.emplace_back();
    Keys.back().push_back(S);
    Joining = (S.Flags & KfSegmented) != 0;
  }
  if (Joining)
    throw UsageError("the last key segment has flag 16 (another segment follows), but none does");
  return Keys;
}

// ---- Checks ---------------------------------------------------------------------------

int DefaultPageSize(int RecordLength) {
  // Tries 1024, 1536 and so on up to 3584 and takes the first that holds the record plus 8 bytes.
  // A record of 1016 bytes fits 1024, one of 1017 gets 1536, and anything above 3576 gets 4096.
  for (int Size = 1024; Size < 4096; Size += 512)
    if (RecordLength + 8 <= Size) return Size;
  return 4096;
}

void CheckDesc(FileDesc& Desc) {
  // The -1 marks a length that a JSON description left out; 0 passes here.
  if (Desc.RecordLength < 0) throw UsageError("the description has no \"record_length\"");
  if (Desc.Keys.empty()) throw UsageError("a record file needs at least one key");
  // Changes the caller's description, so run this before using PageSize; a page size already given
  // is kept.
  if (Desc.PageSize == 0) Desc.PageSize = DefaultPageSize(Desc.RecordLength);
  size_t Segments = 0;
  bool Alternate = false;
  for (const KeyDesc& Key : Desc.Keys)
    for (const KeySegment& S : Key) {
      ++Segments;
      Alternate = Alternate || (S.Flags & KfCollation);
    }
  bool HasSequence = !Desc.Collating.empty() || !Desc.CollatingFile.empty();
  // The flag on a segment and the sequence must come together. One flagged segment in any key is
  // enough, and the sequence may be a file name or the bytes themselves.
  if (Alternate && !HasSequence)
    throw UsageError("a key uses an alternate collating sequence (flag 32), but none is given");
  if (!Alternate && HasSequence)
    throw UsageError("a collating sequence is given, but no key uses it (flag 32)");
  // At 16 bytes for the file and 16 per segment, 47 segments fill the 768 exactly. A 265-byte
  // sequence leaves 487, room for 30.
  size_t Total = static_cast<size_t>(FileSpecLen) + Segments * static_cast<size_t>(KeySpecLen) +
                 (HasSequence ? static_cast<size_t>(CollatingLen) : 0);
  if (Total > SpecLimit)
    throw UsageError("the specification takes " + std::to_string(Total) +
                     " bytes; Create takes at most 768 (16 for the file, 16 per key segment, "
                     "265 for a collating sequence)");
}

std::string KeyValueOf(std::string_view Record, const KeyDesc& Key) {
  std::string Value;
  for (const KeySegment& S : Key) {
    size_t Start = static_cast<size_t>(S.Position - 1);
    size_t Len = static_cast<size_t>(S.Length);
    // One segment out of reach voids the whole value, so a partial key is not returned. The
    // position test guards Start, which would have wrapped for a position of 0.
    if (S.Position < 1 || Start + Len > Record.size()) return {};
    // Segments are joined without separators: 1:2 and 6:3 of "ABCDEFGHI" give "ABFGH", whose 5
    // bytes are what KeyLength adds up.
    Value.append(Record.substr(Start, Len));
  }
  return Value;
}

int KeyLength(const KeyDesc& Key) {
  int Len = 0;
  for (const KeySegment& S : Key) Len += S.Length;
  return Len;
}

std::optional<int> CompareKeys(std::string_view A, std::string_view B, const KeyDesc& Key,
                               std::string_view Collating) {
  using namespace recmgr::format;
  FileDef Def;
  KeyDef K;
  for (const KeySegment& S : Key) {
    SegDef Seg;
    Seg.Len = static_cast<uint16_t>(S.Length);
    Seg.Flags = static_cast<uint16_t>(S.Flags);
    Seg.Type = ResolveType(Seg.Flags, static_cast<uint8_t>(S.Type));
    Seg.Null = static_cast<uint8_t>(S.Null);
    if (!SupportedKeyType(Seg.Type)) return std::nullopt;
    if ((Seg.Flags & KfCollation) && Collating.size() < static_cast<std::size_t>(CollatingLen))
      return std::nullopt;
    K.Segs.push_back(Seg);
    K.Len = static_cast<uint16_t>(K.Len + Seg.Len);
  }
  if (Key.empty() || A.size() < K.Len || B.size() < K.Len) return std::nullopt;
  K.Flags = K.Segs.front().Flags;
  if (Collating.size() >= static_cast<std::size_t>(CollatingLen)) {
    Def.HasCollation = true;
    std::copy_n(Collating.begin() + CollatingTableAt, Def.Collation.size(), Def.Collation.begin());
  }
  std::string X, Y;
  EncodeKeyValue(Def, K, reinterpret_cast<const uint8_t*>(A.data()), X);
  EncodeKeyValue(Def, K, reinterpret_cast<const uint8_t*>(B.data()), Y);
  int Cmp = X.compare(Y);
  return (Cmp > 0) - (Cmp < 0);
}

}  // namespace recfile
