/*
 * Settles which fields a record is shown as, and rebuilds record bytes from field values. A layout
 * comes from the options or a description, or is derived from the file's keys plus one hex field
 * over the whole record. When a record is built, a given value is turned into bytes by
 * FieldValueBytes and written by Place, and fields that run to the record's end go before the
 * fixed ones. Positions count from 1.
 */
#include "tools/recfile/Layout.h"

#include "tools/recfile/ToolError.h"

namespace recfile {

std::vector<Field> LayoutFromOptions(const std::vector<std::string>& FieldOptions,
                                     const std::string& DescPath) {
  if (!FieldOptions.empty() && !DescPath.empty())
    throw UsageError("give the field layout with --fields or with --desc, not both");
  std::vector<Field> Fields;
  if (!DescPath.empty()) {
    Fields = ReadDescFile(DescPath).Fields;
    if (Fields.empty()) throw UsageError(DescPath + ": the description has no \"fields\"");
  }
  for (const std::string& Text : FieldOptions) Fields.push_back(ParseFieldOption(Text));
  CheckFields(Fields);
  return Fields;
}

Field SegmentField(const KeySegment& S, const std::string& Name) {
  Field F;
  F.Name = Name;
  F.Position = S.Position;
  F.Length = S.Length;
  // Integers are shown as numbers only in these widths; an integer segment of 3 bytes falls back
  // to hex.
  bool Number = S.Length == 1 || S.Length == 2 || S.Length == 4 || S.Length == 8;
  // The segment's own type counts only with the extended type flag; otherwise the binary flag
  // picks unsigned and its absence string.
  int Type = S.Flags & KfExtendedType ? S.Type : (S.Flags & KfBinary ? KtUnsigned : KtString);
  switch (Type) {
    case KtString:
    case KtZString:
      F.Type = FieldType::Text;
      break;
    case KtInteger:
    case KtAutoInc:
      F.Type = Number ? FieldType::Int : FieldType::Hex;
      break;
    case KtUnsigned:
      F.Type = Number ? FieldType::Uint : FieldType::Hex;
      break;
    case KtFloat:
      F.Type = S.Length == 4 || S.Length == 8 ? FieldType::Float : FieldType::Hex;
      break;
    case KtDate:
    case KtTime:
      F.Type = S.Length != 4 ? FieldType::Hex : Type == KtDate ? FieldType::Date : FieldType::Time;
      break;
    case KtLogical:
      F.Type = S.Length <= 2 ? FieldType::Logical : FieldType::Hex;
      break;
    default:
      F.Type = FieldType::Hex;
  }
  return F;
}

std::vector<Field> KeyLayout(const FileDesc& Desc) {
  std::vector<Field> Fields;
  for (size_t K = 0; K < Desc.Keys.size(); ++K) {
    const KeyDesc& Key = Desc.Keys[K];
    for (size_t I = 0; I < Key.size(); ++I) {
      std::string Name = "key" + std::to_string(K);
      if (Key.size() > 1) Name += "." + std::to_string(I);
      Fields.push_back(SegmentField(Key[I], Name));
    }
  }
  return Fields;
}

std::vector<Field> DefaultLayout(const FileDesc& Desc) {
  std::vector<Field> Fields = KeyLayout(Desc);
  Field Whole;
  Whole.Name = "record";
  Whole.Position = 1;
  Whole.ToEnd = true;
  Whole.Type = FieldType::Hex;
  Fields.push_back(Whole);
  return Fields;
}

bool FieldValueBytes(const std::string& Text, const Field& F, Encoding Enc, std::string& Bytes,
                     std::string& Why, bool& TextFault) {
  TextFault = false;
  // Only text goes through the code page; other types are parsed from their text form directly, so
  // their failures leave TextFault false.
  if (F.Type != FieldType::Text) return BytesOfFieldText(Text, F, Bytes, Why);
  std::string Coded;
  if (!FromUtf8(Text, Enc, Coded, Why)) {
    TextFault = true;
    return false;
  }
  return BytesOfFieldText(Coded, F, Bytes, Why);
}

namespace {

// Puts Value's bytes into Record at the field's place, unless the record shows that
// value there already.
void Place(std::string& Record, const Field& F, const std::string& Bytes) {
  size_t Start = static_cast<size_t>(F.Position - 1);
  std::string_view Now;
  if (!F.ToEnd && FieldBytes(Record, F, Now)) {
    // Bytes holds the field alone, so a copy of the field moved to position 1 reads it as if it
    // were a record.
    Field Alone = F;
    Alone.Position = 1;
    if (FieldText(Bytes, Alone) == FieldText(Record, F)) return;
  }
  if (Record.size() < Start) Record.resize(Start, '\0');
  if (F.ToEnd) {
    // Cutting at Start first lets the value set the record's length: 6 bytes at position 1 turn a
    // record of 10 zero bytes into one of 6.
    Record.resize(Start);
    Record += Bytes;
    return;
  }
  if (Record.size() < Start + Bytes.size()) Record.resize(Start + Bytes.size(), '\0');
  Record.replace(Start, Bytes.size(), Bytes);
}

}  // namespace

bool BuildRecord(const std::vector<Field>& Fields,
                 const std::vector<std::optional<std::string>>& Values, size_t RecordLength,
                 Encoding Enc, std::string& Record, std::string& Why, bool& TextFault) {
  Record.assign(RecordLength, '\0');
  // The first pass takes the fields that reach to the end, since Place cuts the record there and
  // would drop fixed fields written earlier. Values is read by the index of Fields and needs an
  // entry for each.
  for (bool Whole : {true, false})
    for (size_t I = 0; I < Fields.size(); ++I) {
      const Field& F = Fields[I];
      if (F.ToEnd != Whole || !Values[I]) continue;
      // An empty value stands for a field past the record's end, except for text.
      if (Values[I]->empty() && F.Type != FieldType::Text && !F.ToEnd) continue;
      std::string Bytes;
      if (!FieldValueBytes(*Values[I], F, Enc, Bytes, Why, TextFault)) {
        Why = "field " + F.Name + ": " + Why;
        return false;
      }
      Place(Record, F, Bytes);
    }
  return true;
}

}  // namespace recfile
