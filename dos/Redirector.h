// Drives that another layer serves instead of a host directory, as DOS's network
// redirector served the drives of a network: the DOS services hand a name on such a
// drive (the existence test's search, the rename, a removal, how a message shows it) to
// the layer that installed itself, and know nothing of how it keeps the files there.
//
// RECMGR_CURRENT_DRIVE=X makes names without a drive name files on drive X (the current
// drive, as DOS has one) instead of the host's current directory.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace dos {

enum class RenameResult;

enum class Redirected {
  No,       // a name of the host's directories: resolve it with ResolveDosPath
  Yes,      // on a redirected drive
  BadName,  // on a redirected drive, but no file name (empty, or a component DOS could not hold)
};

struct Redirector {
  // Whether DosName lies on a drive this redirector serves.
  Redirected (*Claims)(std::string_view DosName);
  // The names of the files that Pattern (a DOS name whose last component may hold ? and
  // *) matches on its drive, as the redirector names them; false when it cannot be
  // asked.
  bool (*Matches)(std::string_view Pattern, std::vector<std::string>& Names);
  // Renames From to To, both on redirected drives; never replaces a file.
  RenameResult (*Rename)(std::string_view From, std::string_view To);
  // Removes the file nobody has open: true when it is gone (or was not there).
  bool (*Remove)(std::string_view DosName);
  // The file as a message names it ("QAVHIST.DAT on the server of drive S:").
  std::string (*Shown)(std::string_view DosName);
};

// The layer that serves redirected drives installs itself; without one no drive is
// redirected.
void SetRedirector(const Redirector* R);

// Whether DosName lies on a redirected drive.
Redirected IsRedirected(std::string_view DosName);
// How a message names a file on a redirected drive; empty for any other name.
std::string RedirectedShown(std::string_view DosName);
// Removes a file on a redirected drive: true when it is gone.
bool RemoveRedirected(std::string_view DosName);

// For the DOS services: what the redirector answers (no redirector: no names, and
// RenameResult::FileNotFound).
bool RedirectedMatches(std::string_view Pattern, std::vector<std::string>& Names);
RenameResult RedirectedRename(std::string_view From, std::string_view To);

// The drive that names without a drive letter lie on: its letter, or 0 for the host's
// current directory.
char CurrentDrive();

}  // namespace dos
