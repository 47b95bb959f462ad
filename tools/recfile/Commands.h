// recfile's commands. Each returns the exit code and throws UsageError or DataError
// for the failures that end it early.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "tools/recfile/DumpFormat.h"
#include "tools/recfile/FileDesc.h"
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
  std::string Output;  // -o: where the report goes ("" standard output)
  std::string Store;   // --store: lmdb or sqlite ("" the setting RECMGR_STORE, or the default)
};

// Records per transaction when a load does not say. Each commit writes every page the
// batch touched, and records in no key's order touch most pages of every key: loading
// 200,000 history records (bench/RecfileLoadBench), batches of 2,000 wrote 9.2 times
// the bytes of one transaction, 5,000 4.4 times, 20,000 1.8 times, 50,000 1.26 times
// (and took 1.08 times as long), the commit window alone 3.0 times.
constexpr int DefaultBatch = 50000;

struct LoadOptions {
  std::string File;
  std::string Input;  // "-" for standard input
  InputFormat Format = InputFormat::Unload;
  int RecordLength = 0;  // flat records; 0: the file's record length
  bool StopOnError = false;
  bool Atomic = false;              // one transaction: all or nothing
  int Batch = DefaultBatch;         // records per transaction; 0: none
  std::vector<std::string> Fields;  // csv and json: the layout
  std::string DescPath;
  bool NoHeader = false;  // csv: no line of column names
  std::string Encoding;   // of the text in the records; "" the format's default
  std::string Output;
  bool Quiet = false;  // no summary line (copy and compact say their own)
};

struct DumpOptions {
  std::string File;
  int Key = 0;
  bool Physical = false;
  DumpFormat Format = DumpFormat::Hex;
  std::vector<std::string> Fields;  // NAME:POS:LEN[:TYPE]
  std::string DescPath;             // or the "fields" of a JSON description
  bool NoHeader = false;
  std::optional<std::string> From, To;  // key values in the field syntax
  std::optional<uint64_t> Limit;
  std::string Encoding;
  std::string Output;
};

struct CopyOptions {
  std::string Source, Target;
  bool Replace = false;
  std::string Output;
  std::string Store;  // as for create
};

// New files of this process go to Store ("lmdb" or "sqlite"; "" leaves the setting).
void ChooseStore(const std::string& Store);

int RunCreate(const CreateOptions& Opt);
int RunLoad(const LoadOptions& Opt);
int RunDump(const DumpOptions& Opt);
int RunStat(const std::string& File, bool Json, const std::string& Output);
int RunVerify(const std::string& File, const std::string& Output);
int RunCopy(const CopyOptions& Opt);
int RunCompact(const std::string& File, const std::string& Output);

// Creates File as Desc describes it (filling in its defaults); throws UsageError for
// what the call cannot carry and DataError with Create's refusal in words.
void CreateRecordFile(const std::string& File, FileDesc& Desc, bool Replace);

// The code page named by --encoding; ASCII when none is given. Throws UsageError.
Encoding EncodingOption(const std::string& Name);

}  // namespace recfile
