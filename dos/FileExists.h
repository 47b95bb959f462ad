// The existence test: does a file of this name (or matching this pattern) exist?
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace dos {

// -1 when a file matches Name, 0 otherwise. Name is a DOS name whose last component
// may hold the wildcards ? and *; letter case does not matter. Name is read up to its
// first zero byte, so a name that ends in one is searched as it is. Regular files are
// found whatever their permission bits; directories and other kinds of entry never
// are. An empty name gives 0 without a search, and so does any error on the way (a
// missing directory, an unreadable one, a bad name).
int16_t FileExists(const std::string& Name);

// The host paths of every entry, of any kind, that Name matches as FileExists reads
// it, in directory order. Empty when none does or the search fails.
std::vector<std::string> DosMatches(const std::string& Name);

}  // namespace dos
