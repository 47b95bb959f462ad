// What -o may not replace: the files a command reads or makes, and any record file.
#pragma once

#include <string>
#include <vector>

namespace recfile {

// A file that a command reads or makes.
struct SparedFile {
  enum Kind { DosName, HostName, StandardInput };
  std::string Name;  // as given on the command line
  std::string What;  // "the record file", "the input", ...
  Kind Is = DosName;
};

// Throws UsageError when the output (-o, or standard output sent to a file) would land
// on one of Files or on any record file. Two names are the same file when they reach
// the same device and inode; as a record file name reaches it (letter case aside); or,
// for a file still to be made, when they lead to the same place. Call it after
// OpenOutput.
void CheckOutputSpares(const std::vector<SparedFile>& Files);

// The record file Name and, where given, the description DescPath (a host path): what
// most commands read.
std::vector<SparedFile> RecordFileAndDesc(const std::string& Name,
                                          const std::string& DescPath = "");

}  // namespace recfile
