// Keeping the history file to this run. Another program that has it open, through the
// record manager or as a raw database connection, reading or writing, makes the run
// refuse before anything changes; from the check on, no other program gets in before
// the rename, and no other program writes the old file until the copy has ended. The
// record manager keeps the holds (File Services): locks on the file in a directory, rows
// of the drive's lock table held by a session that ends with this process on a server
// drive.
#pragma once

#include <string>

namespace convert {

// Takes the history file (Host, as Locate gives it) for this run. Empty when no other
// program has it open; otherwise why it is in use. The hold lasts until ReleaseForOpen.
std::string HoldHistory(const std::string& Host);

// Gives up the hold of HoldHistory, right before the record manager opens the file
// under its new name MovedHost (its own open would meet the hold). On a server drive
// the hold against writers begins here, before the other one ends.
void ReleaseForOpen(const std::string& MovedHost);

// Once the record manager has the old file open under MovedHost: keeps every other
// program from writing it until Release. Empty when that holds; otherwise why not.
std::string HoldAgainstWriters(const std::string& MovedHost);

// Whether the holds taken since the start have been kept without a break: a server's
// session that ended on the way took them with it.
bool HeldThroughout();

// Gives up every hold. Call it only after the record manager has closed the old file:
// it closes descriptors of the file's index, which drops this process's locks on it.
void Release();

// Waits (at most the busy time) until no other program holds the file at Host, as a run
// killed a moment ago may still do on a server drive (in a directory, the locks of a
// killed process are gone with it).
void AwaitEarlierHolds(const std::string& Host);

// Holds the file at Host alone, waiting as AwaitEarlierHolds does: true when held or
// missing. The hold lasts until Release.
bool HoldForRepair(const std::string& Host);

}  // namespace convert
