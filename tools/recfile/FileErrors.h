// Why a record file could not be opened or made, in words: what failed, which file,
// why, and what to do next.
#pragma once

#include <cstdint>
#include <string>

namespace recfile {

// "FILE: cannot open: ..." for an Open that answered Status. Looks at the file itself
// (a directory, an unmapped drive, permissions, a file of another system) to say why.
std::string OpenFailureText(const std::string& Path, int16_t Status);

// What to do with a file that is not a record file of this system.
extern const char* const ForeignFileAdvice;

}  // namespace recfile
