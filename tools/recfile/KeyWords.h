// Key types, key flags and file flags: their numbers, their names in descriptions and
// their meaning in words.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "recmgr/RecMgrCodes.h"

namespace recfile {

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

}  // namespace recfile
