#include "recmgr/format/KeyCodec.h"

#include <cstring>

namespace recmgr::format {
namespace {

uint8_t FoldLetter(uint8_t C) { return (C >= 'a' && C <= 'z') ? static_cast<uint8_t>(C - 32) : C; }

// A string byte as it compares: letters folded first, then the collating table.
uint8_t StringByte(const FileDef& Def, const SegDef& Seg, uint8_t C) {
  if (Seg.Flags & KfNoCase) C = FoldLetter(C);
  if ((Seg.Flags & KfCollation) && Def.HasCollation) C = Def.Collation[C];
  return C;
}

// A string of variable length: zero bytes escaped as 00 FF, ended by 00 00, so that a
// shorter string sorts before any longer one it is a prefix of, and no encoding is a
// prefix of another (which keeps the following segments and descending order right).
void AppendVarString(const FileDef& Def, const SegDef& Seg, const uint8_t* P, std::size_t N,
                     std::string& Out) {
  for (std::size_t I = 0; I < N; ++I) {
    uint8_t C = StringByte(Def, Seg, P[I]);
    Out.push_back(static_cast<char>(C));
    if (C == 0) Out.push_back(static_cast<char>(0xFF));
  }
  Out.push_back(0);
  Out.push_back(0);
}

// Little-endian bytes, most significant first.
void AppendReversed(const uint8_t* P, std::size_t N, std::string& Out) {
  for (std::size_t I = N; I-- > 0;) Out.push_back(static_cast<char>(P[I]));
}

// Floats in numeric order, -0 just before +0; every NaN after all numbers (+inf
// included), NaNs among themselves by their bit patterns. A leading byte sets the NaNs
// apart.
void AppendFloat(const uint8_t* V, std::size_t N, std::string& Out) {
  bool Negative = V[N - 1] & 0x80;
  bool AllOnesExp = false, AnyMantissa = false;
  if (N == 4) {
    AllOnesExp = (V[3] & 0x7F) == 0x7F && (V[2] & 0x80);
    AnyMantissa = (V[2] & 0x7F) || V[1] || V[0];
  } else {
    AllOnesExp = (V[7] & 0x7F) == 0x7F && (V[6] & 0xF0) == 0xF0;
    AnyMantissa = (V[6] & 0x0F) || V[5] || V[4] || V[3] || V[2] || V[1] || V[0];
  }
  bool NaN = AllOnesExp && AnyMantissa;
  Out.push_back(NaN ? 1 : 0);
  std::size_t Start = Out.size();
  AppendReversed(V, N, Out);
  if (NaN) return;
  if (Negative) {
    for (std::size_t I = Start; I < Out.size(); ++I) Out[I] = static_cast<char>(~Out[I]);
  } else {
    Out[Start] = static_cast<char>(Out[Start] ^ 0x80);
  }
}

void AppendSegment(const FileDef& Def, const SegDef& Seg, const uint8_t* V, std::string& Out) {
  std::size_t Start = Out.size();
  std::size_t N = Seg.Len;
  switch (Seg.Type) {
    case KtString:
      Out.append(reinterpret_cast<const char*>(V), N);
      if (Seg.Flags & (KfNoCase | KfCollation))
        for (std::size_t I = Start; I < Out.size(); ++I)
          Out[I] = static_cast<char>(StringByte(Def, Seg, static_cast<uint8_t>(Out[I])));
      break;
    case KtInteger:
    case KtAutoInc:
      AppendReversed(V, N, Out);
      Out[Start] = static_cast<char>(Out[Start] ^ 0x80);
      break;
    case KtFloat:
      AppendFloat(V, N, Out);
      break;
    case KtDate:  // day, month, year (little-endian): by year, month, day
      Out.push_back(static_cast<char>(V[3]));
      Out.push_back(static_cast<char>(V[2]));
      Out.push_back(static_cast<char>(V[1]));
      Out.push_back(static_cast<char>(V[0]));
      break;
    case KtTime:  // hundredths, second, minute, hour: by hour first
      AppendReversed(V, 4, Out);
      break;
    case KtLString: {
      std::size_t Len = V[0];
      if (Len > N - 1) Len = N - 1;
      AppendVarString(Def, Seg, V + 1, Len, Out);
      break;
    }
    case KtZString: {
      const void* Zero = std::memchr(V, 0, N);
      std::size_t Len = Zero ? static_cast<std::size_t>(static_cast<const uint8_t*>(Zero) - V) : N;
      AppendVarString(Def, Seg, V, Len, Out);
      break;
    }
    default:  // unsigned binary, logical
      AppendReversed(V, N, Out);
      break;
  }
  if (Seg.Flags & KfDescending)
    for (std::size_t I = Start; I < Out.size(); ++I) Out[I] = static_cast<char>(~Out[I]);
}

bool SegmentIsNull(const SegDef& Seg, const uint8_t* V) {
  for (std::size_t I = 0; I < Seg.Len; ++I)
    if (V[I] != Seg.Null) return false;
  return true;
}

}  // namespace

void ExtractKeyValue(const KeyDef& Key, const uint8_t* Rec, uint8_t* Out) {
  for (const SegDef& Seg : Key.Segs) {
    std::memcpy(Out, Rec + Seg.Pos, Seg.Len);
    Out += Seg.Len;
  }
}

bool KeyValueIsNull(const KeyDef& Key, const uint8_t* Value) {
  if (!(Key.Flags & (KfNullAll | KfNullAny))) return false;
  bool Any = false, All = true;
  for (const SegDef& Seg : Key.Segs) {
    bool Null = SegmentIsNull(Seg, Value);
    Any = Any || Null;
    All = All && Null;
    Value += Seg.Len;
  }
  if (Key.Flags & KfNullAny) return Any;
  return All;
}

void EncodeKeyValue(const FileDef& Def, const KeyDef& Key, const uint8_t* Value, std::string& Out) {
  Out.clear();
  Out.reserve(Key.Len + 2 * Key.Segs.size() + 1);
  for (const SegDef& Seg : Key.Segs) {
    AppendSegment(Def, Seg, Value, Out);
    Value += Seg.Len;
  }
}

bool EncodeRecordKey(const FileDef& Def, const KeyDef& Key, const uint8_t* Rec, std::string& Out) {
  uint8_t Value[MaxKeyLen];
  if (Key.Len > MaxKeyLen) return false;
  ExtractKeyValue(Key, Rec, Value);
  if (KeyValueIsNull(Key, Value)) return false;
  EncodeKeyValue(Def, Key, Value, Out);
  return true;
}
}  // namespace recmgr::format
