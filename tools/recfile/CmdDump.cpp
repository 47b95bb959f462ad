// recfile dump: the records along a key (from a key value to another, at most a number
// of them) or in physical order, in one of the dump formats; recfile stat: the file's
// description and counts.
#include <cstdio>

#include "dos/Interrupts.h"
#include "recmgr/RecordManager.h"
#include "tools/recfile/Commands.h"
#include "tools/recfile/CsvRow.h"
#include "tools/recfile/FileDesc.h"
#include "tools/recfile/Layout.h"
#include "tools/recfile/Output.h"
#include "tools/recfile/OutputGuard.h"
#include "tools/recfile/Progress.h"
#include "tools/recfile/RecFile.h"
#include "tools/recfile/ToolError.h"

namespace recfile {

namespace {

// A key value given as text: one value a segment, comma-separated (CSV quoting) for a
// key of several, each in the field syntax of the segment's type.
std::string KeyValueOfText(const std::string& Text, const KeyDesc& Key, Encoding Enc,
                           const char* Option) {
  std::vector<std::string> Parts;
  // Empty text becomes a quoted empty field, so the reader finds one empty value instead of no row
  // at all. The copy is also needed because fmemopen takes a writable buffer.
  std::string Copy = Text.empty() ? std::string("\"\"") : Text;
  std::FILE* In = fmemopen(Copy.data(), Copy.size(), "rb");
  CsvPlace At;
  std::string Error;
  bool Ok = In && ReadCsvRow(In, Parts, At, Error);
  if (In) std::fclose(In);
  if (!Ok) throw UsageError(std::string(Option) + " \"" + Text + "\": " + Error);
  // A comma inside a value must be quoted, or it counts as a separator: Smith,John is two values
  // and fails for a key of one segment.
  if (Parts.size() != Key.size())
    throw UsageError(std::string(Option) + " \"" + Text + "\": the key has " +
                     std::to_string(Key.size()) + (Key.size() == 1 ? " segment" : " segments") +
                     ": give one value for each, separated by commas");
  std::string Value;
  for (size_t I = 0; I < Key.size(); ++I) {
    Field F = SegmentField(Key[I], "segment " + std::to_string(I));
    // The value is converted by itself, not at its place in a record, so the field starts at byte
    // 1.
    F.Position = 1;
    std::string Bytes, Why;
    bool TextFault = false;
    if (!FieldValueBytes(Parts[I], F, Enc, Bytes, Why, TextFault))
      throw UsageError(std::string(Option) + " \"" + Text +
                       "\": " + (Key.size() > 1 ? F.Name + ": " : std::string()) + Why +
                       (TextFault ? "; " + EncodingAdvice(Enc) : std::string()));
    // The segments' bytes are joined in key order with nothing between them.
    Value += Bytes;
  }
  return Value;
}

// An end that is not set leaves the range open on that side. The default Limit is so large that
// the walk needs no separate case for "no limit".
struct Range {
  std::optional<std::string> From, To;  // key values
  uint64_t Limit = UINT64_MAX;
};

// The dump's walk: the first record, then each next one, until the end of the range.
int16_t Walk(const ReadOrder& Order, const Range& R, const KeyDesc* Key, const FileDesc& Desc,
             DumpOutput& Out, uint64_t& Dumped, uint64_t& LeftOut, const std::string& File) {
  std::string_view Record;
  int16_t Status = R.From ? ReadFromValue(Order, *R.From, Record) : ReadFirst(Order, Record);
  // Records left out count toward the limit as well: with a limit of 10, eight dumped and two left
  // out end the walk. A limit of 0 still reads the first record but dumps nothing.
  while (Status == StOk && Dumped + LeftOut < R.Limit) {
    // Key is not null here, because RunDump refuses --to together with --physical.
    if (R.To) {
      // Only the key's own length is compared; the buffer may hold more bytes after it.
      std::optional<int> Cmp =
          CompareKeys(std::string(LastKeyBuffer().substr(0, static_cast<size_t>(KeyLength(*Key)))),
                      *R.To, *Key, Desc.Collating);
      // The upper end is inclusive: records whose key equals To are dumped, duplicates too, and
      // the first greater one stops the walk with Status still StOk.
      if (Cmp && *Cmp > 0) break;
    }
    if (DumpRecord(Out, Record)) {
      ++Dumped;
    } else {
      // The first says what to give.
      if (!LeftOut++)
        std::fprintf(stderr, "recfile: %s: %s\n", File.c_str(), EncodingAdvice(Out.Enc).c_str());
      uint32_t Position = 0;
      std::string Where = "record " + std::to_string(Out.Ordinal);
      // The position is an extra: if it cannot be had, the message names the record by its ordinal
      // alone.
      if (CurrentPosition(Position) == StOk)
        Where += " (position " + std::to_string(Position) + ")";
      std::fprintf(stderr, "recfile: %s: %s, %s; the record is left out of the dump\n",
                   File.c_str(), Where.c_str(), Out.Problem.c_str());
    }
    ProgressTick(Out.Ordinal);
    // The throw skips CommitOutput in RunDump, which is what keeps the message true.
    if (dos::Interrupted()) throw DataError(File + ": dump interrupted; nothing was written to -o");
    Status = ReadNext(Order, Record);
  }
  // StOk means that the limit or the upper end stopped the walk; any other status comes from the
  // read that ended it.
  return Status;
}

}  // namespace

// No name means ASCII. An unknown name is a usage error that lists the names to choose from.
Encoding EncodingOption(const std::string& Name) {
  if (Name.empty()) return Encoding::Ascii;
  std::optional<Encoding> Enc = EncodingFromName(Name);
  if (!Enc) throw UsageError("--encoding " + Name + ": unknown code page; give " + EncodingNames);
  return *Enc;
}

// Options that contradict each other are refused before the record file is opened; the key number
// and key values have to wait, since they are checked against the file's description.
int RunDump(const DumpOptions& Opt) {
  DumpOutput Out;
  Out.Format = Opt.Format;
  Out.Fields = LayoutFromOptions(Opt.Fields, Opt.DescPath);
  Out.Header = !Opt.NoHeader;
  bool Text = Opt.Format == DumpFormat::Csv || Opt.Format == DumpFormat::Json;
  if (!Out.Fields.empty() && Opt.Format == DumpFormat::Unload)
    throw UsageError(
        "a field layout is for the hex, csv and json formats: the unload format "
        "holds each record whole");
  if (!Opt.Encoding.empty() && Opt.Format == DumpFormat::Unload)
    throw UsageError(
        "--encoding is for the hex, csv and json formats: the unload format "
        "holds each record's bytes as they are");
  Out.Enc = EncodingOption(Opt.Encoding);
  if (Opt.Physical && (Opt.From || Opt.To))
    throw UsageError("--from and --to are key values: they go with a key, not with --physical");

  OpenRecordFile(Opt.File, OpenReadOnly);
  FileDesc Desc = StatRecordFile();
  ReadOrder Order;
  Order.Physical = Opt.Physical;
  // Stays null in physical order. Otherwise it points into Desc.Keys, which must not change while
  // the walk runs.
  const KeyDesc* Key = nullptr;
  if (!Opt.Physical) {
    // The negative case is tested first, as the cast would make it a huge number. A file with 3
    // keys accepts 0 to 2.
    if (Opt.Key < 0 || static_cast<size_t>(Opt.Key) >= Desc.Keys.size())
      throw UsageError(Opt.File + " has " + std::to_string(Desc.Keys.size()) +
                       " keys (numbered from 0); there is no key " + std::to_string(Opt.Key));
    Order.Key = static_cast<int16_t>(Opt.Key);
    Key = &Desc.Keys[static_cast<size_t>(Opt.Key)];
  }
  // The default layouts are made from the file's description, so they can be filled in only now:
  // DefaultLayout for csv and json, KeyLayout for hex. Unload keeps an empty layout.
  if (Out.Fields.empty() && Opt.Format != DumpFormat::Unload)
    Out.Fields = Text ? DefaultLayout(Desc) : KeyLayout(Desc);
  Range R;
  if (Opt.From) R.From = KeyValueOfText(*Opt.From, *Key, Out.Enc, "--from");
  if (Opt.To) {
    R.To = KeyValueOfText(*Opt.To, *Key, Out.Enc, "--to");
    // Comparing the value with itself only asks whether an order is known. Without this test Walk
    // would get no answer for any record and run past the upper end.
    if (!CompareKeys(*R.To, *R.To, *Key, Desc.Collating))
      throw UsageError("--to: the order of key " + std::to_string(Opt.Key) +
                       "'s values is not known to recfile (its type or collating sequence); "
                       "use --limit instead");
  }
  if (Opt.Limit) R.Limit = *Opt.Limit;

  OpenOutput(Opt.Output);
  CheckOutputSpares(RecordFileAndDesc(Opt.File, Opt.DescPath));
  Out.Out = Output();
  DumpBegin(Out);
  ProgressStart("dumping", Desc.Records, "records");
  uint64_t Dumped = 0, LeftOut = 0;
  int16_t Status = Walk(Order, R, Key, Desc, Out, Dumped, LeftOut, Opt.File);
  ProgressEnd();
  DumpEnd(Out);
  // A damaged record is current after its read: named by its position, as verify names it.
  uint32_t Position = 0;
  // Checked before the general failure below, so that a damaged record gets the advice on verify
  // and copy.
  if (Status == StIoError && CurrentPosition(Position) == StOk && Position)
    throw DataError(Opt.File + ": " + DamagedRecordText(Position) +
                    "; the dump stops there. `recfile verify " + Opt.File +
                    "` names every damaged record; `recfile copy " + Opt.File +
                    " NEW` saves the others");
  // StOk is a normal end too: the walk stopped at the limit or at --to.
  if (Status != StOk && Status != StEndOfFile)
    throw DataError(FailureText(
        Opt.File, ("cannot read on after " + std::to_string(Out.Ordinal) + " records").c_str(),
        Status));
  CloseRecordFile();
  // A dump that leaves records out has failed: a file of -o stays as it was.
  std::string OutFile = OutputPath();
  // Without an output file there is nothing to preserve, so the records that could be dumped are
  // still committed.
  if (LeftOut && !OutFile.empty())
    DiscardOutput();
  else
    CommitOutput();
  // With 97 dumped and 3 left out this says "3 of 100", and the exit code reports the failure even
  // if the other records were written.
  if (LeftOut) {
    std::fprintf(stderr, "recfile: %s: %llu of %llu records left out: their text is not %s%s\n",
                 Opt.File.c_str(), static_cast<unsigned long long>(LeftOut),
                 static_cast<unsigned long long>(Dumped + LeftOut),
                 Out.Enc == Encoding::Ascii ? "ASCII" : EncodingName(Out.Enc),
                 OutFile.empty() ? "" : ("; nothing was written to " + OutFile).c_str());
    return ExitDataError;
  }
  return ExitOk;
}

// All that is printed comes from Desc, apart from the store's name, so the record file is closed
// before the output is opened.
int RunStat(const std::string& File, bool Json, const std::string& OutPath) {
  OpenRecordFile(File, OpenReadOnly);
  FileDesc Desc = StatRecordFile();
  CloseRecordFile();
  OpenOutput(OutPath);
  CheckOutputSpares(RecordFileAndDesc(File));
  if (Json) {
    nlohmann::ordered_json Out = DescToJson(Desc);
    Out["records"] = Desc.Records;
    // The count of distinct values is taken from each key's first segment. The index relies on
    // DescToJson listing the keys in the order of Desc.Keys.
    for (size_t K = 0; K < Desc.Keys.size(); ++K)
      Out["keys"][K]["distinct"] = Desc.Keys[K].front().Distinct;
    // JSON text must be UTF-8, and dump throws on bytes that are not, so the extension is
    // converted first.
    if (!Desc.Extension.empty()) Out["extension"] = Latin1ToUtf8(Desc.Extension);
    std::fprintf(Output(), "%s\n", Out.dump(2).c_str());
  } else {
    // The store may be unknown; a null pointer must not reach %s.
    const char* Store = RecordFileStore(File);
    std::fprintf(Output(), "file:            %s\nstore:           %s\n%s", File.c_str(),
                 Store ? Store : "?", DescInWords(Desc).c_str());
  }
  CommitOutput();
  return ExitOk;
}

}  // namespace recfile
