// Key types, key flags and file flags: their numbers, their names in descriptions and
// their meaning in words.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

constexpr int KeyFlagDuplicates = 1;
constexpr int KeyFlagModifiable = 2;
constexpr int KeyFlagBinary = 4;
constexpr int KeyFlagNull = 8;
constexpr int KeyFlagSegmented = 16;
constexpr int KeyFlagAlternate = 32;
constexpr int KeyFlagDescending = 64;
constexpr int KeyFlagSupplemental = 128;
constexpr int KeyFlagExtended = 256;
constexpr int KeyFlagManual = 512;
constexpr int KeyFlagNoCase = 1024;

constexpr int FileFlagVariable = 1;

constexpr int KeyTypeString = 0;
constexpr int KeyTypeLString = 10;
constexpr int KeyTypeZString = 11;

// "string", "integer", ...; empty for a type without a name.
std::string KeyTypeName(int Type);
// "signed integer", ...; "type N" for a type without a name.
std::string KeyTypeInWords(int Type);
// A type by its name or its number ("integer", "1"); nothing when neither fits.
std::optional<int> KeyTypeFromText(std::string_view Text);

// The names of the flags set in Flags, in bit order; a bit without a name comes as its
// number.
std::vector<std::string> KeyFlagNames(int Flags);
std::optional<int> KeyFlagFromName(std::string_view Name);

// "duplicates allowed, modifiable"; "none" when no flag is set.
std::string KeyFlagsInWords(int Flags);
std::string FileFlagsInWords(int Flags);
