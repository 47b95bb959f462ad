// Undoing a conversion that failed half-way.
#pragma once

#include <string>

// Makes the directory look as it did before the run: closes both files, removes the
// new file with its storage companions, and renames the old history from MovedHost
// back to FirstHost (host paths; on a server drive the same by the files' DOS names). Empty when that worked, otherwise what went wrong;
// the old history is then still under MovedHost.
std::string PutBackHistory(const std::string& FirstHost, const std::string& MovedHost);
