// recfile load: inserts the records of a flat or unload file.
#include <sys/stat.h>
#include <cstdio>

#include "recmgr/StatusText.h"
#include "tools/recfile/Commands.h"
#include "tools/recfile/FileDesc.h"
#include "tools/recfile/KeyWords.h"
#include "tools/recfile/Progress.h"
#include "tools/recfile/RecFile.h"
#include "tools/recfile/ToolError.h"

namespace recfile {

namespace {

// The statuses by which Insert refuses one record; any other is about the file (disk
// full, I/O error, file in use, ...), and the load stops there.
bool RefusesTheRecord(int16_t Status) { return Status == StDuplicate || Status == StDataLength; }

std::string Plural(uint64_t N, const char* One, const char* Many) {
  return std::to_string(N) + " " + (N == 1 ? One : Many);
}

// Why a record was refused, in words.
std::string Refusal(int16_t Status, size_t Length, const FileDesc& Desc) {
  if (Status == StDataLength) {
    bool Variable = Desc.FileFlags & FfVariable;
    return "wrong length: " + Plural(Length, "byte", "bytes") + ", the file takes " +
           (Variable ? "at least " : "exactly ") + std::to_string(Desc.RecordLength) + " (" +
           StatusText(Status) + ")";
  }
  return StatusText(Status);
}

std::FILE* OpenInput(const std::string& Path, uint64_t& Size) {
  Size = 0;
  if (Path == "-") return stdin;
  std::FILE* In = std::fopen(Path.c_str(), "rb");
  if (!In) throw DataError(Path + ": cannot read the input");
  struct stat St {};
  if (fstat(fileno(In), &St) == 0 && S_ISREG(St.st_mode)) Size = static_cast<uint64_t>(St.st_size);
  return In;
}

}  // namespace

int RunLoad(const LoadOptions& Opt) {
  if (Opt.RecordLength < 0 || Opt.RecordLength > static_cast<int>(MaxRecordLen))
    throw UsageError("--record-length must lie from 1 to 65535");
  OpenRecordFile(Opt.File, OpenNormal);
  FileDesc Desc = StatRecordFile();

  InputReader Reader;
  uint64_t Size = 0;
  Reader.In = OpenInput(Opt.Input, Size);
  Reader.Format = Opt.Format;
  Reader.FlatLength = static_cast<size_t>(Opt.RecordLength ? Opt.RecordLength : Desc.RecordLength);
  if (Reader.Format == InputFormat::Flat && Reader.FlatLength == 0)
    throw UsageError("flat records need a length: give --record-length");

  uint64_t Ordinal = 0, Loaded = 0, Refused = 0;
  bool Stopped = false;
  std::string Failure;  // of the file, not of one record
  std::string Record;
  ProgressStart("loading", Size, "bytes");
  InputStatus Got;
  while ((Got = ReadRecord(Reader, Record)) == InputStatus::Record) {
    ++Ordinal;
    ProgressTick(Reader.Offset);
    std::string Why;
    if (Record.size() > MaxRecordLen) {
      Why = "wrong length: " + Plural(Record.size(), "byte", "bytes") +
            ", longer than any record (65535)";
    } else if (int16_t Status = InsertRecord(Record); Status == 0) {
      ++Loaded;
      continue;
    } else if (RefusesTheRecord(Status)) {
      Why = Refusal(Status, Record.size(), Desc);
    } else {
      Failure = FailureText(Opt.File, ("cannot insert record " + std::to_string(Ordinal)).c_str(),
                            Status);
      Stopped = true;
      break;
    }
    ++Refused;
    ProgressEnd();
    std::fprintf(stderr, "recfile: %s: record %llu refused: %s\n", Opt.Input.c_str(),
                 static_cast<unsigned long long>(Ordinal), Why.c_str());
    ProgressStart("loading", Size, "bytes");
    if (Opt.StopOnError) {
      Stopped = true;
      break;
    }
  }
  ProgressEnd();
  if (Reader.In != stdin) std::fclose(Reader.In);
  if (Got == InputStatus::Malformed)
    std::fprintf(stderr, "recfile: %s: not in the unload format after record %llu: %s\n",
                 Opt.Input.c_str(), static_cast<unsigned long long>(Ordinal), Reader.Error.c_str());
  if (!Failure.empty()) std::fprintf(stderr, "recfile: %s\n", Failure.c_str());
  CloseRecordFile();

  const char* Note = !Failure.empty() ? " (stopped by the failure above)"
                     : Stopped        ? " (stopped at the first refusal)"
                                      : "";
  std::printf("loaded %s into %s, refused %llu%s\n", Plural(Loaded, "record", "records").c_str(),
              Opt.File.c_str(), static_cast<unsigned long long>(Refused), Note);
  return (Refused || Stopped || Got == InputStatus::Malformed) ? ExitDataError : ExitOk;
}

}  // namespace recfile
