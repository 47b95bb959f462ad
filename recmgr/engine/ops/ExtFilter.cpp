// The filter and the extractor of the extended operations. A field compares as its key
// type orders values: both sides are encoded as a key of one segment of that type
// would be (KeyCodec), and the encodings compare as bytes.
#include <cstring>

#include "recmgr/RecMgrCodes.h"
#include "recmgr/engine/ops/ExtDescriptor.h"
#include "recmgr/engine/Format.h"

namespace recmgr::engine {

namespace {

// No collating table: a filter names none.
const FileDef& NoTable() {
  static const FileDef Def;
  return Def;
}

int Sign(int R) { return R < 0 ? -1 : (R > 0 ? 1 : 0); }

// The key of one segment that a term's field compares as (one per thread, made again
// for each use without allocating).
const KeyDef& KeyOf(const ExtTerm& T) {
  thread_local KeyDef Key{std::vector<SegDef>(1)};
  SegDef& Seg = Key.Segs[0];
  Seg.Len = T.Len;
  Seg.Type = T.Type;
  Seg.Flags = T.NoCase ? KfNoCase : 0;
  Key.Len = T.Len;
  return Key;
}

// The field at A against the term's value (or, with OtherField, the field at B).
int Compare(const ExtTerm& T, const uint8_t* A, const uint8_t* B) {
  if (T.Plain)
    return Sign(std::memcmp(A, T.OtherField ? B : reinterpret_cast<const uint8_t*>(T.Value.data()),
                            T.Len));
  thread_local std::string X, Y;
  const KeyDef& Key = KeyOf(T);
  EncodeKeyValue(NoTable(), Key, A, X);
  if (!T.OtherField) return Sign(X.compare(T.Encoded));
  EncodeKeyValue(NoTable(), Key, B, Y);
  return Sign(X.compare(Y));
}

bool Holds(const ExtTerm& T, std::string_view Rec) {
  const auto* P = reinterpret_cast<const uint8_t*>(Rec.data());
  const uint8_t* Value =
      T.OtherField ? P + T.Other : reinterpret_cast<const uint8_t*>(T.Value.data());
  int R = Compare(T, P + T.Offset, Value);
  switch (T.Cmp) {
    case CmpEqual:
      return R == 0;
    case CmpGreater:
      return R > 0;
    case CmpLess:
      return R < 0;
    case CmpNotEqual:
      return R != 0;
    case CmpGreaterOrEqual:
      return R >= 0;
    default:  // CmpLessOrEqual
      return R <= 0;
  }
}

}  // namespace

void PrepareExtTerm(ExtTerm& T) {
  T.Plain = T.Type == KtString && !T.NoCase;
  if (!T.OtherField)
    EncodeKeyValue(NoTable(), KeyOf(T), reinterpret_cast<const uint8_t*>(T.Value.data()),
                   T.Encoded);
}

bool ExtPasses(const ExtDescriptor& D, std::string_view Rec) {
  if (D.Terms.empty()) return true;
  // Runs of terms joined by "and", the runs joined by "or".
  bool Run = true;
  for (const ExtTerm& T : D.Terms) {
    Run = Run && Holds(T, Rec);
    if (T.Connector != ConAnd) {
      if (Run) return true;
      Run = true;
    }
  }
  return false;
}

bool ExtAnswer::Add(const ExtDescriptor& D, uint32_t Pos, std::string_view Rec) {
  std::size_t Need = 2 + PositionLen + D.ExtractLen;
  if (Area.size() < Used || Area.size() - Used < Need) return false;
  uint8_t* P = Area.data() + Used;
  PutU16(P, static_cast<uint16_t>(D.ExtractLen));
  PutU32(P + 2, Pos);
  P += 2 + PositionLen;
  for (const ExtField& F : D.Fields) {
    std::memcpy(P, Rec.data() + F.Offset, F.Len);
    P += F.Len;
  }
  Used += Need;
  ++Count;
  return true;
}

std::size_t ExtAnswer::Finish() {
  PutU16(Area.data(), Count);
  return Used;
}

}  // namespace recmgr::engine
