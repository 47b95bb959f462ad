// The conversion's journal, HISTCONV.JNL: written and made durable before the history
// is renamed, removed only after the new file has been committed and closed. While it
// exists, a conversion has begun and not finished; the next run puts the history back
// as it was (Repair) and converts anew. In a directory it is a small file of the
// current directory; on a server drive the server keeps it, beside the files.
#pragma once

#include <string>

#include "convert/HistoryPlace.h"

namespace convert {

constexpr const char* JournalName = "HISTCONV.JNL";

// What the journal records: the history's name before the run, the name the rename
// gives it (host paths, or names on the server), and the file's identity, which the
// rename keeps.
struct JournalEntry {
  std::string FirstHost, MovedHost;
  FileIdentity Id;
};

// The journal as a message names it.
std::string JournalShown();

// Writes the journal durably. Empty on success, else why not; Errno receives the
// failing call's errno (0 for none).
std::string WriteJournal(const JournalEntry& Entry, int& Errno);

// Removes the journal durably; the conversion is done (or undone) from then on. Empty
// on success, else why not.
std::string RemoveJournal();

// What Repair did.
enum class RepairResult {
  None,      // no journal: no earlier run is unfinished
  Repaired,  // the earlier run is undone; Said holds the line that says so
  Failed,    // the journal is kept; Said says why and what to do
};

// Finds an unfinished earlier run and undoes it: removes the partial new file, gives
// the history its first name back, removes the journal.
RepairResult Repair(std::string& Said);

}  // namespace convert
