/*
 * Translates the numbers of key types, key flags and file flags into words, and the names of key
 * types and key flags back into numbers. The key types and key flags each have a constant table,
 * which ByValue and ByName search from the front, so both directions draw on the same rows. Flag
 * sets are taken apart bit by bit and joined with commas for a report. Unknown type numbers and
 * unnamed flag bits within the range walked still show up in the reports, by number.
 */
#include "tools/recfile/KeyWords.h"

#include <charconv>

namespace recfile {

namespace {

// Name is also what ByName matches, so a change to it changes which input is accepted; Words is
// only ever printed.
struct Named {
  int Value;
  const char* Name;   // in descriptions
  const char* Words;  // in stat's report
};

// The first match wins, so a number or name entered twice would hide the later row.
constexpr Named KeyTypes[] = {
    {KtString, "string", "string"},
    {KtInteger, "integer", "signed integer"},
    {KtFloat, "float", "float"},
    {KtDate, "date", "date"},
    {KtTime, "time", "time"},
    {KtLogical, "logical", "logical"},
    {KtLString, "lstring", "length-prefixed string"},
    {KtZString, "zstring", "zero-terminated string"},
    {KtUnsigned, "unsigned", "unsigned binary"},
    {KtAutoInc, "autoincrement", "autoincrement"},
};

// Each row must hold a single bit, as EachFlag asks for one bit at a time. The order of the rows
// does not affect the output, which follows the bits.
constexpr Named KeyFlags[] = {
    {KfDuplicates, "duplicates", "duplicates allowed"},
    {KfModifiable, "modifiable", "modifiable"},
    {KfBinary, "binary", "binary"},
    {KfNullAll, "null", "null key (left out when all segments are null)"},
    {KfSegmented, "segmented", "another segment follows"},
    {KfCollation, "alternate", "alternate collating sequence"},
    {KfDescending, "descending", "descending"},
    {KfSupplemental, "supplemental", "supplemental"},
    {KfExtendedType, "extended", "extended type"},
    {KfNullAny, "manual", "manual key (left out when any segment is null)"},
    {KfNoCase, "nocase", "case-insensitive"},
};

// The whole text must be the number: "12" gives 12, while "12a", " 12", an empty text and a number
// too large for int give nothing. A minus sign is taken, a plus sign is not.
std::optional<int> Number(std::string_view Text) {
  int Value = 0;
  auto [End, Err] = std::from_chars(Text.data(), Text.data() + Text.size(), Value);
  if (Err != std::errc() || End != Text.data() + Text.size()) return std::nullopt;
  return Value;
}

// The pointer leads into a constant table and stays valid for the whole run; null means that no
// row fits.
const Named* ByValue(const auto& Table, int Value) {
  for (const Named& Entry : Table)
    if (Entry.Value == Value) return &Entry;
  return nullptr;
}

const Named* ByName(const auto& Table, std::string_view Name) {
  // Compares the characters, not the pointers, and minds letter case: "String" does not find
  // "string".
  for (const Named& Entry : Table)
    if (Name == Entry.Name) return &Entry;
  return nullptr;
}

// Each set bit of Flags, by Pick's name for it or as "flag N".
template <typename PickFn>
std::vector<std::string> EachFlag(int Flags, PickFn Pick) {
  std::vector<std::string> Out;
  // Walks the 16 bits from 1 to 0x8000 and passes over higher ones, so a negative 16-bit value
  // widened to int brings no extra entries.
  for (int Bit = 1; Bit <= 0x8000; Bit <<= 1) {
    if (!(Flags & Bit)) continue;
    const Named* Entry = ByValue(KeyFlags, Bit);
    Out.push_back(Entry ? Pick(*Entry) : "flag " + std::to_string(Bit));
  }
  return Out;
}

std::string Join(const std::vector<std::string>& Parts) {
  if (Parts.empty()) return "none";
  std::string Out;
  for (const std::string& Part : Parts) Out += (Out.empty() ? "" : ", ") + Part;
  return Out;
}

}  // namespace

std::string KeyTypeName(int Type) {
  const Named* Entry = ByValue(KeyTypes, Type);
  return Entry ? Entry->Name : "";
}

std::string KeyTypeInWords(int Type) {
  const Named* Entry = ByValue(KeyTypes, Type);
  return Entry ? Entry->Words : "type " + std::to_string(Type);
}

std::optional<int> KeyTypeFromText(std::string_view Text) {
  if (const Named* Entry = ByName(KeyTypes, Text)) return Entry->Value;
  // A number is taken as it stands, without a check that the table knows it.
  return Number(Text);
}

std::vector<std::string> KeyFlagNames(int Flags) {
  return EachFlag(Flags, [](const Named& Entry) { return std::string(Entry.Name); });
}

std::optional<int> KeyFlagFromName(std::string_view Name) {
  // Only a name from the table is taken; unlike a key type, a flag cannot be given here as a
  // number.
  if (const Named* Entry = ByName(KeyFlags, Name)) return Entry->Value;
  return std::nullopt;
}

std::string KeyFlagsInWords(int Flags) {
  return Join(EachFlag(Flags, [](const Named& Entry) { return std::string(Entry.Words); }));
}

std::string FileFlagsInWords(int Flags) {
  std::vector<std::string> Parts;
  if (Flags & FfVariable) Parts.push_back("variable-length records");
  // Bits from 2 up to, but not including, FfEncrypted have no words here and are reported by
  // number rather than dropped.
  for (int Bit = 2; Bit < FfEncrypted; Bit <<= 1)
    if (Flags & Bit) Parts.push_back("flag " + std::to_string(Bit));
  if (Flags & FfEncrypted) Parts.push_back("encrypted (owner name needed)");
  return Join(Parts);
}

}  // namespace recfile
