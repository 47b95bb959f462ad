// The conversion's journal: a small file, HISTCONV.JNL in the current directory,
// written and synced before the history is renamed and removed only after the new
// file has been committed and closed. While it exists, a conversion has begun and not
// finished; the next run puts the history back as it was (Repair) and converts anew.
#pragma once

#include <sys/types.h>

#include <string>

constexpr const char* JournalName = "HISTCONV.JNL";

// What the journal records: the history's host name before the run, the name the
// rename gives it, and the file's identity, which the rename keeps.
struct JournalEntry {
  std::string FirstHost, MovedHost;
  dev_t Dev = 0;
  ino_t Ino = 0;
};

// Writes the journal and syncs it and the directory. Empty on success, else why not;
// Errno receives the failing call's errno (0 for none).
std::string WriteJournal(const JournalEntry& Entry, int& Errno);

// Removes the journal and syncs the directory; the conversion is done (or undone)
// from then on. Empty on success, else why not.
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
