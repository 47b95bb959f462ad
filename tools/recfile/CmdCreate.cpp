// recfile create: a new record file from a description.
#include <sys/stat.h>

#include <cstdio>

#include "dos/DosPath.h"
#include "protr/PROTR.h"
#include "recmgr/StatusText.h"
#include "tools/recfile/Commands.h"
#include "tools/recfile/FileDesc.h"
#include "tools/recfile/Output.h"
#include "tools/recfile/OutputGuard.h"
#include "tools/recfile/RecFile.h"
#include "tools/recfile/ToolError.h"

namespace recfile {

namespace {

// What Create's refusals mean for a description.
const char* CreateHint(int16_t Status) {
  switch (Status) {
    case StDataLength:
      return "the specification is shorter than its counts need";
    case StPageSize:
      return "the page size must be a multiple of 512 from 512 to 4096";
    case StCreateIo:
      return "the file cannot be made there: is the directory missing or read-only?";
    case StKeyCount:
      return "a file has at most 24 keys";
    case StKeyPosition:
      return "a key segment starts before byte 1 or ends past the record length";
    case StRecordLength:
      return "the record length must be at least 4 and at most the page size less 8";
    case StKeyLength:
      return "a key segment's length is 0, over 255, or not one its type allows";
    case StInconsistentFlags:
      return "the segments of one key disagree on the duplicates, modifiable, null or manual "
             "flag";
    case StBadCollation:
      return "a collating sequence is 265 bytes: 0xAC, an 8-byte name, a 256-byte table";
    case StKeyType:
      return "a key type is not supported";
    case StFileExists:
      return "give --replace to replace it";
    case StFileInUse:
      return "the file is open";
    // With no hint for a status, CreateRecordFile ends its message after the status text.
    default:
      return nullptr;
  }
}

// A description file decides everything: when one is given, the function returns before it looks
// at the record length, page size, flags or keys in the options.
FileDesc DescFromOptions(const CreateOptions& Opt) {
  if (!Opt.DescPath.empty()) return ReadDescFile(Opt.DescPath);
  if (!Opt.RecordLength) throw UsageError("give --desc or --record-length with --key");
  // The value is checked while it is still an int, since Word later keeps only its low 16 bits:
  // 65536 would turn into 0 there.
  if (*Opt.RecordLength < 0 || *Opt.RecordLength > 65535)
    throw UsageError("--record-length must lie from 0 to 65535");
  FileDesc Desc;
  Desc.RecordLength = *Opt.RecordLength;
  Desc.PageSize = Opt.PageSize;
  Desc.FileFlags = Opt.FileFlags;
  Desc.PreAllocate = Opt.PreAllocate;
  std::vector<KeySegment> Segments;
  // Each --key gives one segment, kept in the order of the command line; GroupSegments then turns
  // the flat list into keys.
  for (const std::string& Key : Opt.Keys) Segments.push_back(ParseKeyOption(Key));
  Desc.Keys = GroupSegments(Segments);
  Desc.CollatingFile = Opt.CollatingFile;
  return Desc;
}

// The collating sequence file must be there to be read: the library would take a
// missing one as zeros.
void CheckCollatingFile(const std::string& Name) {
  std::string HostPath;
  if (dos::ResolveDosPath(Name, HostPath) != dos::DosPathStatus::Found)
    throw DataError(Name + ": no such collating sequence file");
  std::FILE* F = std::fopen(HostPath.c_str(), "rb");
  if (!F) throw DataError(Name + ": cannot read the collating sequence file");
  // The bytes themselves are not kept; only the number read matters here.
  char Block[CollatingLen];
  // At most 265 bytes are asked for, so a longer file passes. A file of 200 bytes gives Got = 200
  // and is refused with that number; a read error shows up as a short count too.
  size_t Got = std::fread(Block, 1, sizeof Block, F);
  std::fclose(F);
  if (Got < static_cast<size_t>(CollatingLen))
    throw DataError(Name + ": a collating sequence file holds at least 265 bytes, this one " +
                    std::to_string(Got));
}

// Keeps the low 16 bits, so an unsigned word survives the signed parameter: 40000 is passed as
// -25536, which has the same bits.
int16_t Word(int Value) { return static_cast<int16_t>(static_cast<uint16_t>(Value)); }

// The calls build one specification in SpecBuf, so their order counts: the file's own values with
// the first segment, then the other segments, then the collating sequence. A key of two segments
// and a key of one take one BtrFileSpecX call and two BtrKeySpecX calls.
void BuildSpec(const FileDesc& Desc) {
  bool First = true;
  // The count passed is that of keys, not of segments. Nothing else marks where one key ends and
  // the next begins, except what the segments' flags say.
  for (const KeyDesc& Key : Desc.Keys)
    for (const KeySegment& S : Key) {
      if (First)
        BtrFileSpecX(Word(Desc.RecordLength), Word(Desc.PageSize),
                     static_cast<int16_t>(Desc.Keys.size()), Word(Desc.FileFlags),
                     Word(Desc.PreAllocate), Word(S.Position), Word(S.Length), Word(S.Flags),
                     static_cast<int16_t>(S.Type), static_cast<int16_t>(S.Null));
      else
        BtrKeySpecX(Word(S.Position), Word(S.Length), Word(S.Flags), static_cast<int16_t>(S.Type),
                    static_cast<int16_t>(S.Null));
      First = false;
    }
  // This must follow the loop, as the sequence comes after the last segment.
  if (!Desc.CollatingFile.empty()) BtrLoadSpec(Desc.CollatingFile);
  // A sequence given in the description itself is the block the file would hold.
  if (!Desc.Collating.empty()) SpecBuf += Desc.Collating;
}

}  // namespace

// Every check comes before BuildSpec, so a refused description never reaches the create call.
// Failures leave as DataError.
void CreateRecordFile(const std::string& File, FileDesc& Desc, bool Replace) {
  CheckFileName(File);
  CheckDesc(Desc);
  if (!Desc.CollatingFile.empty()) CheckCollatingFile(Desc.CollatingFile);
  // Create would answer "file already exists" (or, replacing it, an I/O error).
  std::string Host;
  struct stat St {};
  // A name that does not resolve is the usual case for a new file and goes on to the create call.
  // For a directory DATA the message suggests DATA/NEW.DAT; a name that already ends in a slash or
  // backslash gets no second one.
  if (dos::ResolveDosPath(File, Host) == dos::DosPathStatus::Found &&
      stat(Host.c_str(), &St) == 0 && S_ISDIR(St.st_mode))
    throw DataError(File +
                    ": cannot create: it is a directory; give the name of the record file to "
                    "make, for example " +
                    File + (File.back() == '/' || File.back() == '\\' ? "" : "/") + "NEW.DAT");
  BuildSpec(Desc);
  std::string Name = File;
  if (Replace)
    BtrCreate(Name);
  else
    BtrCreateNew(Name);
  // The outcome is read from BtrStatus directly after the create call, before another library call
  // can change it.
  if (BtrStatus != StOk) {
    std::string Text = File + ": cannot create: " + StatusText(BtrStatus);
    if (const char* More = CreateHint(BtrStatus)) Text += "; " + std::string(More);
    throw DataError(Text);
  }
}

int RunCreate(const CreateOptions& Opt) {
  CheckFileName(Opt.File);
  ChooseStore(Opt.Store);
  FileDesc Desc = DescFromOptions(Opt);
  OpenOutput(Opt.Output);
  // The output is compared with these files before anything is created, so the check has to stay
  // ahead of CreateRecordFile.
  std::vector<SparedFile> Spared = RecordFileAndDesc(Opt.File, Opt.DescPath);
  // This name is marked as a DOS name because CheckCollatingFile resolves it as one.
  if (!Desc.CollatingFile.empty())
    Spared.push_back({Desc.CollatingFile, "the collating sequence file", SparedFile::DosName});
  CheckOutputSpares(Spared);
  CreateRecordFile(Opt.File, Desc, Opt.Replace);
  // Keys of two and one segments are reported as "2 keys (3 segments)".
  size_t Segments = 0;
  for (const KeyDesc& Key : Desc.Keys) Segments += Key.size();
  std::fprintf(Output(), "created %s: record length %d, page size %d, %zu %s (%zu %s)\n",
               Opt.File.c_str(), Desc.RecordLength, Desc.PageSize, Desc.Keys.size(),
               Desc.Keys.size() == 1 ? "key" : "keys", Segments,
               Segments == 1 ? "segment" : "segments");
  // Reached only when the file was made: a refusal throws past it, and the report is not
  // committed.
  CommitOutput();
  return ExitOk;
}

}  // namespace recfile
