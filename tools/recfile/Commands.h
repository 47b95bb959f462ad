// recfile's commands. Each returns the exit code and throws UsageError or DataError
// for the failures that end it early.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "tools/recfile/DumpFormat.h"
#include "tools/recfile/RecordStream.h"

namespace recfile {

struct CreateOptions {
  std::string File;
  std::string DescPath;  // a JSON description, or:
  std::optional<int> RecordLength;
  int PageSize = 0;  // 0: the default for the record length
  int FileFlags = 0;
  int PreAllocate = 0;
  std::vector<std::string> Keys;  // one POS:LEN:FLAGS[:TYPE[:NULL]] per segment
  std::string CollatingFile;
  bool Replace = false;
};

struct LoadOptions {
  std::string File;
  std::string Input;  // "-" for standard input
  InputFormat Format = InputFormat::Unload;
  int RecordLength = 0;  // flat records; 0: the file's record length
  bool StopOnError = false;
};

struct DumpOptions {
  std::string File;
  int Key = 0;
  bool Physical = false;
  DumpFormat Format = DumpFormat::Hex;
  std::vector<std::string> Fields;  // NAME:POS:LEN[:TYPE]
  std::string DescPath;             // or the "fields" of a JSON description
  bool NoHeader = false;
};

int RunCreate(const CreateOptions& Opt);
int RunLoad(const LoadOptions& Opt);
int RunDump(const DumpOptions& Opt);
int RunStat(const std::string& File, bool Json);
int RunVerify(const std::string& File);

}  // namespace recfile
