// A field layout: named, typed byte ranges of a record, shown as CSV columns or as
// members of a JSON line.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

namespace recfile {

enum class FieldType { Text, Int, Uint, Float, Date, Time, Logical, Hex };

struct Field {
  std::string Name;
  int Position = 1;  // of the field's first byte, counted from 1 as key positions are
  int Length = 1;
  FieldType Type = FieldType::Text;
  bool ToEnd = false;  // the bytes from Position to the record's end, whatever its length
};

// "NAME:POS:LEN[:TYPE]", TYPE one of text, int, uint, float, date, time, logical, hex
// (text when left out); LEN "*" for the rest of the record (text and hex). Throws
// UsageError for anything else.
Field ParseFieldOption(std::string_view Text);
Field FieldFromJson(const nlohmann::json& Value);
nlohmann::json FieldToJson(const Field& F);

// Checks a whole layout (names unique); throws UsageError.
void CheckFields(const std::vector<Field>& Fields);

// The field's value as CSV text: text without its trailing blanks and zero bytes (other
// bytes as they are), numbers in decimal, a date as YYYY-MM-DD, a time as
// HH:MM:SS.hh, logical as true or false, hex as two digits a byte. A field that lies
// past the record's end is empty.
std::string FieldText(std::string_view Record, const Field& F);

// The same value for a JSON line: numbers and logicals as JSON numbers and Booleans,
// text with each byte as one character (bytes 128 to 255 as Latin-1), null past the
// record's end.
nlohmann::json FieldJson(std::string_view Record, const Field& F);

// The field's bytes in Record; false when the record does not hold all of them.
bool FieldBytes(std::string_view Record, const Field& F, std::string_view& Bytes);

// The bytes of a field value given as text in the form FieldText writes (for text:
// bytes already in the record's code page, padded with blanks). False, with Why, for a
// value that does not fit the field.
bool BytesOfFieldText(std::string_view Text, const Field& F, std::string& Bytes, std::string& Why);

// Bytes as a string of two hex digits each, and back (false on a bad digit or an odd
// count).
std::string HexOf(std::string_view Bytes);
bool BytesOfHex(std::string_view Hex, std::string& Bytes);

// Each byte as the Unicode character of the same number, in UTF-8.
std::string Latin1ToUtf8(std::string_view Bytes);

}  // namespace recfile
