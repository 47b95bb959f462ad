// recfile load: inserts the records of an unload, flat, CSV or JSON lines file. The
// input is checked whole before the first insert; the inserts go in transactions of a
// few thousand records (or one, with --atomic), and only what a transaction committed
// is counted as loaded.
#include <algorithm>
#include <cstdio>
#include <optional>

#include "dos/Interrupts.h"
#include "recmgr/StatusText.h"
#include "tools/recfile/Commands.h"
#include "tools/recfile/FileDesc.h"
#include "tools/recfile/Layout.h"
#include "tools/recfile/LoadSource.h"
#include "tools/recfile/Output.h"
#include "tools/recfile/OutputGuard.h"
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

std::string WrongLength(size_t Length, const FileDesc& Desc) {
  if (Length > MaxRecordLen)
    return "wrong length: " + Plural(Length, "byte", "bytes") + ", longer than any record (65535)";
  bool Variable = Desc.FileFlags & FfVariable;
  return "wrong length: " + Plural(Length, "byte", "bytes") + ", the file takes " +
         (Variable ? "at least " : "exactly ") + std::to_string(Desc.RecordLength);
}

// Whether the file can take a record of this length.
bool LengthFits(size_t Length, const FileDesc& Desc) {
  if (Length > MaxRecordLen) return false;
  size_t Want = static_cast<size_t>(Desc.RecordLength);
  return Desc.FileFlags & FfVariable ? Length >= Want : Length == Want;
}

struct Load {
  const LoadOptions& Opt;
  FileDesc Desc;
  LoadSource Src;
  uint64_t Refused = 0;
  uint64_t FirstRefused = 0;         // ordinal of the first refusal found by the check
  std::string FirstWhere, FirstWhy;  // and what it is, with --stop-on-error
  bool FirstTextFault = false;       // text the code page cannot hold
  bool Advised = false;              // the rule for text has been said
  // The insert pass.
  uint64_t Committed = 0;  // records whose transaction (or close) went through
  uint64_t Pending = 0;    // inserted, not yet committed
  bool InTransaction = false;
  std::string Failure;   // of the file, not of one record
  bool Stopped = false;  // at a refusal (--stop-on-error, --atomic)
  bool WasInterrupted = false;
};

// A refused record on standard error; before the first one whose text the code page
// cannot hold, what to give.
void Say(Load& L, const std::string& Where, const std::string& Why, bool TextFault) {
  if (TextFault && !L.Advised) {
    L.Advised = true;
    std::fprintf(stderr, "recfile: %s: %s\n", L.Src.Name.c_str(),
                 EncodingAdvice(L.Src.Text.Enc).c_str());
  }
  std::fprintf(stderr, "recfile: %s: %s refused: %s\n", L.Src.Name.c_str(), Where.c_str(),
               Why.c_str());
}

void Report(Load& L, const std::string& Where, const std::string& Why, bool TextFault = false) {
  ProgressEnd();
  Say(L, Where, Why, TextFault);
  ProgressStart("loading", L.Src.Size, "bytes");
}

// The record's ordinal for messages: "record N", and the line for text input.
std::string Named(uint64_t Ordinal, const std::string& Where, InputFormat Format) {
  std::string Text = "record " + std::to_string(Ordinal);
  if (Format == InputFormat::Csv || Format == InputFormat::Json) Text += " (" + Where + ")";
  return Text;
}

// Reads the whole input once without inserting. False when it is broken: then
// nothing is loaded. Records the file cannot take are reported and counted.
bool CheckInput(Load& L) {
  if (L.Src.Format == InputFormat::Flat && L.Src.Size % L.Src.Binary.FlatLength != 0) {
    uint64_t Len = L.Src.Binary.FlatLength;
    std::fprintf(stderr,
                 "recfile: %s: a flat file of %llu-byte records, but its %llu bytes are no "
                 "multiple of %llu (%llu records and %llu bytes over); nothing was loaded. "
                 "Give --record-length if the records have another length\n",
                 L.Src.Name.c_str(), static_cast<unsigned long long>(Len),
                 static_cast<unsigned long long>(L.Src.Size), static_cast<unsigned long long>(Len),
                 static_cast<unsigned long long>(L.Src.Size / Len),
                 static_cast<unsigned long long>(L.Src.Size % Len));
    return false;
  }
  std::string Record, Where, Why;
  uint64_t Ordinal = 0;
  ProgressStart("checking", L.Src.Size, "bytes");
  SourceStatus Got;
  while ((Got = NextRecord(L.Src, Record, Where, Why)) != SourceStatus::End) {
    if (dos::Interrupted()) {
      ProgressEnd();
      if (!L.Opt.Quiet)
        std::fprintf(stderr,
                     "recfile: %s: interrupted while checking the input; nothing was loaded: "
                     "%s holds %s, as before\n",
                     L.Src.Name.c_str(), L.Opt.File.c_str(),
                     Plural(L.Desc.Records, "record", "records").c_str());
      L.WasInterrupted = true;
      return false;
    }
    if (Got == SourceStatus::Broken) {
      ProgressEnd();
      bool Text = L.Src.Format == InputFormat::Csv || L.Src.Format == InputFormat::Json;
      std::fprintf(
          stderr, "recfile: %s: %s%s; nothing was loaded\n", L.Src.Name.c_str(),
          Text || Why.starts_with("cannot read")
              ? ""
              : ("not in the unload format after record " + std::to_string(Ordinal) + ": ").c_str(),
          Why.c_str());
      return false;
    }
    ++Ordinal;
    ProgressTick(SourceOffset(L.Src));
    if (Got == SourceStatus::Record && LengthFits(Record.size(), L.Desc)) continue;
    if (Got == SourceStatus::Record) Why = WrongLength(Record.size(), L.Desc);
    if (!L.FirstRefused) L.FirstRefused = Ordinal;
    if (L.Opt.StopOnError && !L.Opt.Atomic) {
      // Said when the load gets there: it may stop earlier, at a refusal of the file.
      L.FirstWhere = Named(Ordinal, Where, L.Src.Format);
      L.FirstWhy = Why;
      L.FirstTextFault = Got == SourceStatus::Refused && L.Src.Text.TextFault;
      break;
    }
    ++L.Refused;
    ProgressEnd();
    Say(L, Named(Ordinal, Where, L.Src.Format), Why,
        Got == SourceStatus::Refused && L.Src.Text.TextFault);
    ProgressStart("checking", L.Src.Size, "bytes");
    if (L.Opt.StopOnError || L.Opt.Atomic) break;
  }
  ProgressEnd();
  return true;
}

bool Transactions(const Load& L) { return L.Opt.Atomic || L.Opt.Batch > 0; }

// Ends the open transaction; what it held counts once it went through.
void Commit(Load& L) {
  if (!L.InTransaction) return;
  L.InTransaction = false;
  int16_t Status = EndTransaction();
  if (Status == StOk) {
    L.Committed += L.Pending;
  } else if (L.Failure.empty()) {
    L.Failure = FailureText(L.Opt.File, "cannot end the transaction", Status) + "; the last " +
                Plural(L.Pending, "record", "records") + " did not land";
  }
  L.Pending = 0;
}

void Undo(Load& L) {
  if (!L.InTransaction) return;
  L.InTransaction = false;
  AbortTransaction();
  L.Pending = 0;
}

// One record into the file; false when the load stops here.
bool Insert(Load& L, uint64_t Ordinal, const std::string& Where, const std::string& Record) {
  if (Transactions(L) && !L.InTransaction) {
    int16_t Status = BeginTransaction();
    if (Status != StOk) {
      L.Failure = FailureText(L.Opt.File, "cannot begin a transaction", Status);
      return false;
    }
    L.InTransaction = true;
  }
  int16_t Status = InsertRecord(Record);
  if (Status == StOk) {
    ++L.Pending;
    if (!L.Opt.Atomic && L.Opt.Batch > 0 && L.Pending >= static_cast<uint64_t>(L.Opt.Batch))
      Commit(L);
    return L.Failure.empty();
  }
  if (!RefusesTheRecord(Status)) {
    L.Failure = FailureText(
        L.Opt.File, ("cannot insert " + Named(Ordinal, Where, L.Src.Format)).c_str(), Status);
    return false;
  }
  ++L.Refused;
  std::string Why = Status == StDataLength
                        ? WrongLength(Record.size(), L.Desc) + " (" + StatusText(Status) + ")"
                        : StatusText(Status);
  Report(L, Named(Ordinal, Where, L.Src.Format), Why);
  if (L.Opt.StopOnError || L.Opt.Atomic) {
    L.Stopped = true;
    return false;
  }
  return true;
}

void InsertAll(Load& L) {
  RewindLoadSource(L.Src);
  std::string Record, Where, Why;
  uint64_t Ordinal = 0;
  ProgressStart("loading", L.Src.Size, "bytes");
  SourceStatus Got;
  while ((Got = NextRecord(L.Src, Record, Where, Why)) != SourceStatus::End) {
    if (Got == SourceStatus::Broken) {
      // The check read this far: the input changed under the load.
      L.Failure = L.Src.Name + ": " + Why;
      break;
    }
    ++Ordinal;
    ProgressTick(SourceOffset(L.Src));
    if (Ordinal == L.FirstRefused && (L.Opt.StopOnError || L.Opt.Atomic)) {
      if (!L.FirstWhy.empty()) {
        ++L.Refused;
        Report(L, L.FirstWhere, L.FirstWhy, L.FirstTextFault);
      }
      L.Stopped = true;
      break;
    }
    // Refused by the check, and reported there.
    if (Got == SourceStatus::Refused || !LengthFits(Record.size(), L.Desc)) continue;
    if (!Insert(L, Ordinal, Where, Record)) break;
    if (dos::Interrupted()) {
      L.WasInterrupted = true;
      break;
    }
  }
  ProgressEnd();
}

// The file's record count from a fresh open, when it can be had.
std::optional<uint64_t> RecordsNow(const std::string& File) {
  try {
    OpenRecordFile(File, OpenReadOnly);
    FileDesc Now = StatRecordFile();
    CloseRecordFile();
    return Now.Records;
  } catch (const DataError&) {
    AbandonRecordFile();
    return std::nullopt;
  }
}

InputReader BinaryReader(const LoadOptions& Opt, const FileDesc& Desc) {
  InputReader R;
  R.Format = Opt.Format;
  R.FlatLength = static_cast<size_t>(Opt.RecordLength ? Opt.RecordLength : Desc.RecordLength);
  if (R.Format == InputFormat::Flat && R.FlatLength == 0)
    throw UsageError("flat records need a length: give --record-length");
  return R;
}

}  // namespace

int RunLoad(const LoadOptions& Opt) {
  if (Opt.RecordLength < 0 || Opt.RecordLength > static_cast<int>(MaxRecordLen))
    throw UsageError("--record-length must lie from 1 to 65535");
  if (Opt.Batch < 0) throw UsageError("--batch must be 0 (no transactions) or more");
  bool Text = Opt.Format == InputFormat::Csv || Opt.Format == InputFormat::Json;
  std::vector<Field> Fields = LayoutFromOptions(Opt.Fields, Opt.DescPath);
  if (!Text && (!Fields.empty() || !Opt.Encoding.empty() || Opt.NoHeader))
    throw UsageError(
        "--fields, --desc, --encoding and --no-header are for the csv and json "
        "formats");
  Encoding Enc = EncodingOption(Opt.Encoding);
  // A load inside copy or compact writes no report of its own.
  auto Finish = [&Opt] {
    if (!Opt.Quiet) CommitOutput();
  };
  if (!Opt.Quiet) OpenOutput(Opt.Output);
  OpenRecordFile(Opt.File, OpenNormal);
  Load L{Opt};
  L.Desc = StatRecordFile();
  uint64_t Before = L.Desc.Records;
  L.Src.Format = Opt.Format;
  L.Src.Binary = BinaryReader(Opt, L.Desc);
  L.Src.Text.Json = Opt.Format == InputFormat::Json;
  L.Src.Text.Header = !Opt.NoHeader;
  L.Src.Text.Fields = Fields.empty() ? DefaultLayout(L.Desc) : Fields;
  L.Src.Text.Enc = Enc;
  L.Src.Text.RecordLength = static_cast<size_t>(L.Desc.RecordLength);
  OpenLoadSource(L.Src, Opt.Input);
  if (!Opt.Quiet) {
    std::vector<SparedFile> Spared = RecordFileAndDesc(Opt.File, Opt.DescPath);
    if (Opt.Input == "-")
      Spared.push_back({"standard input", "the input", SparedFile::StandardInput});
    else
      Spared.push_back({Opt.Input, "the input", SparedFile::HostName});
    CheckOutputSpares(Spared);
  }

  if (!CheckInput(L)) {
    CloseLoadSource(L.Src);
    CloseRecordFile();
    Finish();
    return ExitDataError;
  }
  if (Opt.Atomic && L.Refused) {
    CloseLoadSource(L.Src);
    CloseRecordFile();
    std::fprintf(stderr,
                 "recfile: %s: nothing was loaded: with --atomic, every record must go "
                 "in\n",
                 Opt.File.c_str());
    Finish();
    return ExitDataError;
  }
  InsertAll(L);
  CloseLoadSource(L.Src);
  if (Opt.Atomic && (L.Stopped || !L.Failure.empty() || L.WasInterrupted))
    Undo(L);
  else
    Commit(L);
  // Without transactions, what is inserted is committed at the close.
  std::string CloseFailure;
  try {
    CloseRecordFile();
    L.Committed += L.Pending;
  } catch (const DataError& Err) {
    CloseFailure = std::string(Err.what()) + "; the last " +
                   Plural(L.Pending, "record", "records") + " may not have landed";
  }
  L.Pending = 0;
  if (!L.Failure.empty()) std::fprintf(stderr, "recfile: %s\n", L.Failure.c_str());
  if (!CloseFailure.empty()) std::fprintf(stderr, "recfile: %s\n", CloseFailure.c_str());
  // Never more than the file holds: what a failed commit lost is not counted.
  std::optional<uint64_t> Now = RecordsNow(Opt.File);
  if (Now) L.Committed = std::min(L.Committed, *Now >= Before ? *Now - Before : 0);
  // Copy and compact say what became of their file themselves.
  if (!Opt.Quiet && (L.WasInterrupted || !L.Failure.empty() || !CloseFailure.empty()))
    std::fprintf(stderr, "recfile: %s: %s; %s\n", Opt.File.c_str(),
                 L.WasInterrupted ? "load interrupted" : "load stopped",
                 Now ? ("the file now holds " + Plural(*Now, "record", "records")).c_str()
                     : "run `recfile stat` to see how many records it holds");

  const char* Note = L.WasInterrupted ? " (interrupted)"
                     : !L.Failure.empty() || !CloseFailure.empty()
                         ? " (stopped by the failure above)"
                     : L.Stopped && Opt.Atomic ? " (undone: --atomic loads all or nothing)"
                     : L.Stopped               ? " (stopped at the first refusal)"
                                               : "";
  if (!Opt.Quiet)
    std::fprintf(Output(), "loaded %s into %s, refused %llu%s\n",
                 Plural(L.Committed, "record", "records").c_str(), Opt.File.c_str(),
                 static_cast<unsigned long long>(L.Refused), Note);
  Finish();
  bool Clean =
      !L.Refused && !L.Stopped && L.Failure.empty() && CloseFailure.empty() && !L.WasInterrupted;
  return Clean ? ExitOk : ExitDataError;
}

}  // namespace recfile
