// The DOS rename, which never replaces a file.
//
// The target is refused when an entry of that name exists in any letter case, and the
// rename itself cannot overwrite, so nothing can slip in between the check and the
// rename. The companion files of a record file (its storage engine's write-ahead log
// and the like, named by the file's name and a suffix) travel with it; the caller
// names their suffixes, so that this layer need not know the storage engine.
#pragma once

#include <source_location>
#include <span>
#include <string>
#include <string_view>

namespace dos {

enum class RenameResult {
  Done,
  AlreadyExists,  // the new name exists, or access is denied
  FileNotFound,
  PathNotFound,
  AcrossDisks,
  BadName,
  Other,
};

// The suffixes of the companion files that go with a file.
using Companions = std::span<const char* const>;

// The run-time error message of a refusal ("File already exists", ...).
const char* RenameMessage(RenameResult Result);

// Renames the host file From to To, with its companions; refuses when To or one of
// To's companions exists. Either everything moves or nothing does. On a refusal Why
// (when given) receives the real cause in words: which entry exists, or the system's
// reason ("Permission denied").
RenameResult RenameHostFile(const std::string& From, const std::string& To, Companions With,
                            std::string* Why = nullptr);

// Renames the DOS name From to the DOS name To, resolving both without regard to case.
RenameResult DosRenameFile(std::string_view From, std::string_view To, Companions With,
                           std::string* Why = nullptr);

// The rename as a DOS program makes it: a refusal ends the program with the run-time
// error report, placed at the caller, naming both files and the real cause.
void DosRename(std::string_view From, std::string_view To, Companions With,
               std::source_location Where = std::source_location::current());

}  // namespace dos
