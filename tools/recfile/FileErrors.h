// Why a record file could not be opened, read or written, in words: what failed, which
// file, why, and what to do next.
#pragma once

#include <cstdint>
#include <string>

namespace recfile {

// "FILE: cannot open: ..." for an Open that answered Status. Looks at the file itself
// (a directory, an unmapped drive, permissions, what the file holds) to say why. A file
// that is no record file of this system gets a second line (ForeignFileAdvice).
std::string OpenFailureText(const std::string& Path, int16_t Status);

// The same without "FILE: cannot open: ", for a message that names the file itself.
std::string WhyNotOpened(const std::string& Path, int16_t Status);

// Why a record file may not be written (status 46 on a change), with its permissions.
std::string WhyNotWritable(const std::string& Path);

// For a file on a server drive whose server could not be used: "; the server of the
// drive cannot be used: " and what failed. Empty otherwise.
std::string ServerProblemText(const std::string& Path);

// Whether the file at Host starts with the header of a record file of this system
// (encrypted ones too).
bool HasRecordFileHeader(const std::string& Host);

// The line that says how a file of another system is brought in.
extern const char* const ForeignFileAdvice;

}  // namespace recfile
