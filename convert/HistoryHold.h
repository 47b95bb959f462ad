// Keeping the history file to this run. Another program that has it open, through the
// record manager or as a raw SQLite connection, reading or writing, makes the run
// refuse before anything changes; from the check on, no other program gets in before
// the rename, and no other program writes the old file until the copy has ended.
#pragma once

#include <string>

// Takes the history file (host path Host) for this run. Empty when no other program
// has it open; otherwise why it is in use. The hold lasts until ReleaseForOpen.
std::string HoldHistory(const std::string& Host);

// Gives up the hold of HoldHistory, right before the record manager opens the file
// under its new name (its own open would meet the hold).
void ReleaseForOpen();

// Once the record manager has the old file open under MovedHost: keeps every other
// program from writing it until Release. Empty when that holds; otherwise why not.
std::string HoldAgainstWriters(const std::string& MovedHost);

// Gives up every hold. Call it only after the record manager has closed the old file:
// it closes descriptors of the file's index, which drops this process's locks on it.
void Release();
