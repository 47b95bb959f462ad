// Where a command writes what it shows: standard output, or the file given with -o.
// A file is written beside its final name under a temporary one and renamed into place
// only when the command has written everything, so a failed or interrupted command
// never leaves half a file, nor spoils the one that was there.
#pragma once

#include <cstdio>
#include <string>

namespace recfile {

// Sends the output to Path ("" or "-": standard output). Throws DataError when the
// file cannot be made, UsageError when Path names a directory.
void OpenOutput(const std::string& Path);

// The file the output goes to, as -o gave it; empty for standard output.
const std::string& OutputPath();

// The stream to write to.
std::FILE* Output();

// Flushes; for a file, makes it durable and renames it into place. Throws DataError
// with the reason when anything written did not reach the file.
void CommitOutput();

// A message on standard error, each of its lines after "recfile: ".
void SayError(const std::string& Message);

// Removes an output file that was not committed (on the way out after an error).
void DiscardOutput();

}  // namespace recfile
