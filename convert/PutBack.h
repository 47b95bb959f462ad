// Undoing a conversion that failed half-way, or that an earlier run left unfinished.
#pragma once

#include <string>

namespace convert {

// Makes the directory look as it did before the run: closes both files, removes the
// new file with its storage companions (and what an unfinished Create left), and
// renames the old history from MovedHost back to FirstHost (host paths, or names on
// the server drive, where both files are held alone for it first). A file under
// the history's name that is the history itself is never removed. Empty when that
// worked, otherwise what went wrong; the old history is then still under MovedHost.
std::string PutBackHistory(const std::string& FirstHost, const std::string& MovedHost);

}  // namespace convert
