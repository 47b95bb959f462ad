// DOS file names on a Linux file system.
//
// A DOS name uses "\" or "/" between directories and may start with a drive "X:".
// A drive maps to a host directory through the environment variable RECMGR_DRIVE_X;
// a name without a drive is relative to the current directory (or absolute when it
// starts with a separator). Each component is matched against its directory without
// regard to letter case, as DOS does; an exact match wins, and among several entries
// that differ only in case the first in byte order is taken. A last component that
// matches nothing resolves to its upper-case form, which is how DOS stores new names.
//
// Every DOS name of the system goes through here: record files, the existence test,
// the rename and the specification block file.
#pragma once

#include <string>
#include <string_view>

namespace dos {

enum class DosPathStatus {
  Found,         // HostPath names an existing entry (file, directory or other)
  NotFound,      // the directory exists; HostPath is where a new entry would go
  PathNotFound,  // a directory on the way is missing or not a directory
  BadName,       // empty, or a component DOS could not hold
  BadDrive,      // a drive prefix whose RECMGR_DRIVE_X is not set
};

// Resolves DosName to a host path.
DosPathStatus ResolveDosPath(std::string_view DosName, std::string& HostPath);

// Splits DosName into its directory part (with the drive, without the last separator)
// and its last component. "C:\A\B.DAT" gives "C:\A" and "B.DAT"; "B.DAT" gives "" and
// "B.DAT"; "\B.DAT" gives "\" and "B.DAT".
void SplitDosPath(std::string_view DosName, std::string& DirPart, std::string& LastPart);

// Resolves the directory part of a name to an existing host directory ("." for the
// current one). Returns Found, PathNotFound, BadName or BadDrive.
DosPathStatus ResolveDosDir(std::string_view DosDir, std::string& HostDir);

// True when Part can be one component of a DOS name: no control characters and none
// of " < > | : * ?.
bool ValidComponent(std::string_view Part);

// ASCII-only case folding, as DOS compares names.
bool DosNameEqual(std::string_view A, std::string_view B);
std::string DosUpper(std::string_view Name);

}  // namespace dos
