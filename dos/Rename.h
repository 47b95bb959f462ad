// The DOS rename, which never replaces a file.
//
// The target is refused when an entry of that name exists in any letter case, and the
// rename itself cannot overwrite, so nothing can slip in between the check and the
// rename. The storage engine's companion files of a record file (NAME-wal, NAME-shm,
// NAME-journal) travel with it.
#pragma once

#include <source_location>
#include <string>
#include <string_view>

enum class RenameResult {
  Done,
  AlreadyExists,  // the new name exists, or access is denied
  FileNotFound,
  PathNotFound,
  AcrossDisks,
  BadName,
  Other,
};

// The run-time error message of a refusal ("File already exists", ...).
const char* RenameMessage(RenameResult Result);

// The suffixes of the storage engine's companion files.
constexpr const char* CompanionSuffixes[] = {"-wal", "-shm", "-journal"};

// Renames the host file From to To, with its companions; refuses when To or one of
// To's companions exists. Either everything moves or nothing does.
RenameResult RenameHostFile(const std::string& From, const std::string& To);

// Renames the DOS name From to the DOS name To, resolving both without regard to case.
RenameResult DosRenameFile(std::string_view From, std::string_view To);

// The rename as a DOS program makes it: a refusal ends the program with the run-time
// error report, placed at the caller.
void DosRename(std::string_view From, std::string_view To,
               std::source_location Where = std::source_location::current());
