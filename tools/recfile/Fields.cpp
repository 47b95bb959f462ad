/*
 * Defines typed fields from options or JSON and turns their bytes in a record into CSV text or
 * JSON values. Both parsers build a Field and end in CheckLength, and the decoders rely on the
 * lengths it allows. FieldText and FieldJson first cut the bytes out with FieldBytes, then pick a
 * decoder by type; numbers are little-endian. Bad layouts throw UsageError, while a record too
 * short for a field is ordinary data and yields an empty string or null. The hex helpers also
 * serve the way back from text to bytes.
 */
#include "tools/recfile/Fields.h"

#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <set>

#include "tools/recfile/ToolError.h"

namespace recfile {

namespace {

struct TypeName {
  FieldType Type;
  const char* Name;
};

constexpr TypeName TypeNames[] = {
    {FieldType::Text, "text"},       {FieldType::Int, "int"},   {FieldType::Uint, "uint"},
    {FieldType::Float, "float"},     {FieldType::Date, "date"}, {FieldType::Time, "time"},
    {FieldType::Logical, "logical"}, {FieldType::Hex, "hex"},
};

// The match is exact, so type names must be in small letters. Where opens the error message and
// tells the user which field is meant.
FieldType TypeFromName(std::string_view Name, std::string_view Where) {
  for (const TypeName& Entry : TypeNames)
    if (Name == Entry.Name) return Entry.Type;
  throw UsageError(std::string(Where) + ": unknown field type \"" + std::string(Name) +
                   "\" (text, int, uint, float, date, time, logical or hex)");
}

const char* NameOfType(FieldType Type) {
  for (const TypeName& Entry : TypeNames)
    if (Entry.Type == Type) return Entry.Name;
  return "text";
}

int PositiveNumber(std::string_view Text, const char* What, std::string_view Where) {
  int Value = 0;
  auto [End, Err] = std::from_chars(Text.data(), Text.data() + Text.size(), Value);
  // Requiring End at the text's end refuses "12x", and an overflowing number sets Err, so neither
  // is taken in part.
  if (Err != std::errc() || End != Text.data() + Text.size() || Value < 1)
    throw UsageError(std::string(Where) + ": the " + What + " must be a whole number from 1");
  return Value;
}

// The lengths each type can have.
void CheckLength(const Field& F, std::string_view Where) {
  auto Fail = [&](const char* Allowed) {
    throw UsageError(std::string(Where) + ": a " + NameOfType(F.Type) + " field is " + Allowed +
                     " bytes long");
  };
  int L = F.Length;
  if (F.ToEnd && F.Type != FieldType::Text && F.Type != FieldType::Hex)
    throw UsageError(std::string(Where) +
                     ": only text and hex fields reach to the record's end (*)");
  // Length is 0 for such a field, so the checks by type below must not see it.
  if (F.ToEnd) return;
  switch (F.Type) {
    case FieldType::Int:
    case FieldType::Uint:
      if (L != 1 && L != 2 && L != 4 && L != 8) Fail("1, 2, 4 or 8");
      break;
    case FieldType::Float:
      if (L != 4 && L != 8) Fail("4 or 8");
      break;
    case FieldType::Date:
    case FieldType::Time:
      if (L != 4) Fail("4");
      break;
    case FieldType::Logical:
      if (L != 1 && L != 2) Fail("1 or 2");
      break;
    // Any length will do here; both parsers have already refused anything below 1.
    case FieldType::Text:
    case FieldType::Hex:
      break;
  }
}

// Little-endian unsigned value of Bytes (at most 8).
uint64_t Unsigned(std::string_view Bytes) {
  uint64_t Value = 0;
  // Runs from the last byte to the first, as the highest byte is stored last: 2C 01 gives 01, then
  // 012C, which is 300. The test before the decrement ends the loop after index 0 without
  // wrapping.
  for (size_t I = Bytes.size(); I-- > 0;) Value = (Value << 8) | static_cast<uint8_t>(Bytes[I]);
  return Value;
}

int64_t Signed(std::string_view Bytes) {
  uint64_t Value = Unsigned(Bytes);
  unsigned Bits = static_cast<unsigned>(Bytes.size() * 8);
  // Copies the sign bit into the upper bits: FE FF is FFFE hex with bit 15 set, so bits 16 to 63
  // are filled and the result is -2. Eight bytes need no filling, and a shift by 64 would be
  // undefined.
  if (Bits < 64 && (Value >> (Bits - 1)) & 1) Value |= ~uint64_t{0} << Bits;
  return static_cast<int64_t>(Value);
}

double Floating(std::string_view Bytes) {
  if (Bytes.size() == 4) {
    // The bits go through an integer of the same size and memcpy, which is the defined way to
    // reinterpret them. Any size other than 4 is read as a double, so CheckLength must have
    // allowed only 4 or 8.
    uint32_t Raw = static_cast<uint32_t>(Unsigned(Bytes));
    float Value;
    std::memcpy(&Value, &Raw, sizeof Value);
    return Value;
  }
  uint64_t Raw = Unsigned(Bytes);
  double Value;
  std::memcpy(&Value, &Raw, sizeof Value);
  return Value;
}

// The shortest text that reads back as the same value.
std::string FloatText(std::string_view Bytes) {
  char Buf[64];
  std::to_chars_result Res;
  // The cast back to float matters: to_chars then finds the shortest digits for a float, such as
  // 0.1, where the widened double would print 0.10000000149011612.
  if (Bytes.size() == 4)
    Res = std::to_chars(Buf, Buf + sizeof Buf, static_cast<float>(Floating(Bytes)));
  else
    Res = std::to_chars(Buf, Buf + sizeof Buf, Floating(Bytes));
  return std::string(Buf, Res.ptr);
}

std::string DateText(std::string_view B) {
  char Buf[32];
  // The year is the upper two bytes, low byte first, then come month and day: 0F 03 E8 07 shows as
  // 2024-03-15. Nothing is checked against the calendar, so four zero bytes show as 0000-00-00.
  std::snprintf(Buf, sizeof Buf, "%04u-%02u-%02u", static_cast<unsigned>(Unsigned(B.substr(2, 2))),
                static_cast<unsigned>(static_cast<uint8_t>(B[1])),
                static_cast<unsigned>(static_cast<uint8_t>(B[0])));
  return Buf;
}

std::string TimeText(std::string_view B) {
  char Buf[32];
  auto At = [&](size_t I) { return static_cast<unsigned>(static_cast<uint8_t>(B[I])); };
  // Byte 3 holds the hour and byte 0 the hundredths, so the indexes run downwards.
  std::snprintf(Buf, sizeof Buf, "%02u:%02u:%02u.%02u", At(3), At(2), At(1), At(0));
  return Buf;
}

std::string_view TrimmedText(std::string_view Bytes) {
  // The length 2 is needed, since a plain C string would end at the zero byte and only blanks
  // would be trimmed. Blanks and zeros inside the text stay; a field of nothing else becomes
  // empty.
  size_t End = Bytes.find_last_not_of(std::string_view(" \0", 2));
  return End == std::string_view::npos ? std::string_view() : Bytes.substr(0, End + 1);
}

}  // namespace

bool FieldBytes(std::string_view Record, const Field& F, std::string_view& Bytes) {
  size_t Start = static_cast<size_t>(F.Position - 1);
  if (F.ToEnd) {
    // A start exactly at the record's end still counts as held: position 11 of a 10-byte record
    // gives an empty field and true, position 12 gives false.
    if (Start > Record.size()) return false;
    Bytes = Record.substr(Start);
    return true;
  }
  size_t Len = static_cast<size_t>(F.Length);
  // A field the record holds only in part counts as missing, so the decoders get exactly Length
  // bytes. Bytes is a view into Record and is valid only as long as the record's storage is.
  if (Start + Len > Record.size()) return false;
  Bytes = Record.substr(Start, Len);
  return true;
}

Field ParseFieldOption(std::string_view Text) {
  std::string Where = "field \"" + std::string(Text) + "\"";
  std::vector<std::string_view> Parts;
  size_t Start = 0;
  // Empty parts are kept, so "A::5" has three parts and fails on its position. There is no escape
  // for a colon, so a name given this way cannot contain one.
  while (true) {
    size_t Colon = Text.find(':', Start);
    Parts.push_back(Text.substr(Start, Colon == std::string_view::npos ? Colon : Colon - Start));
    if (Colon == std::string_view::npos) break;
    Start = Colon + 1;
  }
  if (Parts.size() < 3 || Parts.size() > 4 || Parts[0].empty())
    throw UsageError(Where + ": write a field as NAME:POS:LEN or NAME:POS:LEN:TYPE");
  Field F;
  F.Name = std::string(Parts[0]);
  F.Position = PositiveNumber(Parts[1], "position", Where);
  // "*" has to be recognised before the length is parsed as a number; the stored 0 is a filler
  // that is not read while ToEnd is set.
  F.ToEnd = Parts[2] == "*";
  F.Length = F.ToEnd ? 0 : PositiveNumber(Parts[2], "length", Where);
  if (Parts.size() == 4) F.Type = TypeFromName(Parts[3], Where);
  CheckLength(F, Where);
  return F;
}

Field FieldFromJson(const nlohmann::json& Value) {
  std::string Where = "field " + Value.dump();
  // Returns a reference into Value, and throws when Value is no object or lacks the member.
  // Fetching the name first thus also refuses anything that is not an object.
  auto Need = [&](const char* Member) -> const nlohmann::json& {
    if (!Value.is_object() || !Value.contains(Member))
      throw UsageError(Where + ": \"" + Member + "\" is missing");
    return Value.at(Member);
  };
  auto NeedInt = [&](const char* Member) {
    const nlohmann::json& V = Need(Member);
    // The integer test comes first, so 1.5 or "3" is refused with this message instead of being
    // converted by get.
    if (!V.is_number_integer() || V.get<int64_t>() < 1 || V.get<int64_t>() > 65535)
      throw UsageError(Where + ": \"" + Member + "\" must be a whole number from 1 to 65535");
    return V.get<int>();
  };
  Field F;
  const nlohmann::json& Name = Need("name");
  if (!Name.is_string() || Name.get<std::string>().empty())
    throw UsageError(Where + ": \"name\" must be a non-empty string");
  F.Name = Name.get<std::string>();
  F.Position = NeedInt("position");
  // Any other string as length falls through to NeedInt and is refused there, as is a missing
  // length.
  F.ToEnd = Value.contains("length") && Value.at("length") == "*";
  F.Length = F.ToEnd ? 0 : NeedInt("length");
  if (Value.contains("type")) {
    if (!Value.at("type").is_string()) throw UsageError(Where + ": \"type\" must be a string");
    F.Type = TypeFromName(Value.at("type").get<std::string>(), Where);
  }
  CheckLength(F, Where);
  return F;
}

nlohmann::json FieldToJson(const Field& F) {
  // Every inner pair starts with a string, which makes the library build an object, not an array.
  // The "*" is written in the form FieldFromJson reads.
  return {{"name", F.Name},
          {"position", F.Position},
          {"length", F.ToEnd ? nlohmann::json("*") : nlohmann::json(F.Length)},
          {"type", NameOfType(F.Type)}};
}

// Names serve as JSON member names, where a repeated one would collide with the first. The
// comparison is exact, so "Id" and "ID" are two names.
void CheckFields(const std::vector<Field>& Fields) {
  std::set<std::string> Seen;
  for (const Field& F : Fields)
    if (!Seen.insert(F.Name).second)
      throw UsageError("field \"" + F.Name + "\" is named twice in the layout");
}

std::string FieldText(std::string_view Record, const Field& F) {
  std::string_view B;
  // An empty result is thus also what an all-blank text field gives; FieldJson tells the two apart
  // by returning null for the missing one.
  if (!FieldBytes(Record, F, B)) return {};
  switch (F.Type) {
    case FieldType::Text:
      return std::string(TrimmedText(B));
    case FieldType::Int:
      return std::to_string(Signed(B));
    case FieldType::Uint:
      return std::to_string(Unsigned(B));
    case FieldType::Float:
      return FloatText(B);
    case FieldType::Date:
      return DateText(B);
    case FieldType::Time:
      return TimeText(B);
    case FieldType::Logical:
      // Any nonzero value counts as true, though the way back from text stores only 1 or 0.
      return Unsigned(B) ? "true" : "false";
    case FieldType::Hex:
      return HexOf(B);
  }
  return {};
}

nlohmann::json FieldJson(std::string_view Record, const Field& F) {
  std::string_view B;
  if (!FieldBytes(Record, F, B)) return nullptr;
  switch (F.Type) {
    case FieldType::Text:
      // JSON strings must be valid UTF-8, so raw bytes above 127 cannot go out as they are.
      return Latin1ToUtf8(TrimmedText(B));
    case FieldType::Int:
      return Signed(B);
    case FieldType::Uint:
      return Unsigned(B);
    case FieldType::Float: {
      double Value = Floating(B);
      // JSON has no infinities or NaN: those go out as the text of their bits' value.
      if (!std::isfinite(Value)) return FloatText(B);
      return Value;
    }
    case FieldType::Logical:
      return Unsigned(B) != 0;
    // These have no JSON type of their own and their text is plain ASCII, so the CSV form is used
    // as it is.
    case FieldType::Date:
    case FieldType::Time:
    case FieldType::Hex:
      return FieldText(Record, F);
  }
  return nullptr;
}

std::string HexOf(std::string_view Bytes) {
  static const char Digits[] = "0123456789abcdef";
  std::string Out;
  Out.reserve(Bytes.size() * 2);
  for (char C : Bytes) {
    // char may be signed; without the cast a byte from 80 hex up could shift to a negative index
    // into Digits.
    uint8_t B = static_cast<uint8_t>(C);
    Out.push_back(Digits[B >> 4]);
    Out.push_back(Digits[B & 15]);
  }
  return Out;
}

bool BytesOfHex(std::string_view Hex, std::string& Bytes) {
  auto Digit = [](char C) -> int {
    if (C >= '0' && C <= '9') return C - '0';
    if (C >= 'a' && C <= 'f') return C - 'a' + 10;
    if (C >= 'A' && C <= 'F') return C - 'A' + 10;
    return -1;
  };
  // An odd count returns before Bytes is touched, but a bad digit further on leaves the bytes
  // decoded so far in it, so callers must not use Bytes after false. An empty string succeeds with
  // no bytes.
  if (Hex.size() % 2) return false;
  Bytes.clear();
  for (size_t I = 0; I < Hex.size(); I += 2) {
    int Hi = Digit(Hex[I]), Lo = Digit(Hex[I + 1]);
    if (Hi < 0 || Lo < 0) return false;
    Bytes.push_back(static_cast<char>(Hi * 16 + Lo));
  }
  return true;
}

std::string Latin1ToUtf8(std::string_view Bytes) {
  std::string Out;
  Out.reserve(Bytes.size());
  for (char C : Bytes) {
    uint8_t B = static_cast<uint8_t>(C);
    if (B < 0x80) {
      Out.push_back(C);
    } else {
      // Two bytes suffice for 80 to FF hex: E9 becomes C0 | 3 = C3 and 80 | 29 = A9.
      Out.push_back(static_cast<char>(0xC0 | (B >> 6)));
      Out.push_back(static_cast<char>(0x80 | (B & 0x3F)));
    }
  }
  return Out;
}

}  // namespace recfile
