// Drives that stand for a database server instead of a host directory.
//
// RECMGR_DRIVE_X=postgresql://... (or postgres://...) makes drive X a server drive: a
// libpq connection URI. Record files on it are known by their DOS name on the drive:
// the path after the drive, each component in upper case, "." and ".." resolved, the
// components joined by "\". A server drive has no directories of its own: any path is
// a name.
//
// RECMGR_CURRENT_DRIVE=X makes names without a drive name files on drive X (the
// current drive, as DOS has one) instead of the host's current directory.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace dos {

enum class RenameResult;

enum class ServerName {
  NotServer,  // a local name: resolve it with ResolveDosPath
  Found,      // Uri and Name are set
  BadName,    // on a server drive, but no file name (empty, or a component DOS could not hold)
};

// Whether DosName lies on a server drive; if so, the drive's URI and the file's name.
ServerName ServerDriveName(std::string_view DosName, std::string& Uri, std::string& Name);

// The drive that names without a drive letter lie on: its letter, or 0 for the host's
// current directory.
char CurrentDrive();

// Whether a RECMGR_DRIVE_X value names a server.
bool IsServerUri(std::string_view Value);

// What the DOS services ask of the record manager about files on a server drive: the
// existence test's names, the rename and the removal. The record manager installs them
// when it is loaded; without them a server drive holds no files and renames on it fail.
// (Holds and journals are the record manager's own File Services.)
struct ServerFileHooks {
  // Every file name on the server; false when the server cannot be asked.
  bool (*List)(const std::string& Uri, std::vector<std::string>& Names);
  // Renames From to To on the server; never replaces a file.
  RenameResult (*Rename)(const std::string& Uri, const std::string& From, const std::string& To);
  // Removes a record file nobody has open: true when it is gone (or was not there).
  bool (*Remove)(const std::string& Uri, const std::string& Name);
};
// The file's name on its server ("QAVHIST.DAT on the server of drive S:"), as a
// message may show it, when DosName lies on a server drive; empty otherwise.
std::string ServerFileShown(std::string_view DosName);
// Removes the record file DosName names on its server drive: true when it is gone.
bool RemoveServerFile(std::string_view DosName);

void SetServerFileHooks(const ServerFileHooks* Hooks);
const ServerFileHooks* GetServerFileHooks();

}  // namespace dos
