// recfile dump: every record along a key or in physical order, in one of the dump
// formats; recfile stat: the file's description and counts.
#include <cstdio>

#include "tools/recfile/Commands.h"
#include "tools/recfile/FileDesc.h"
#include "tools/recfile/Progress.h"
#include "tools/recfile/RecFile.h"
#include "tools/recfile/ToolError.h"

namespace recfile {

namespace {

std::vector<Field> FieldsFromOptions(const DumpOptions& Opt) {
  if (!Opt.Fields.empty() && !Opt.DescPath.empty())
    throw UsageError("give the field layout with --fields or with --desc, not both");
  std::vector<Field> Fields;
  if (!Opt.DescPath.empty()) {
    Fields = ReadDescFile(Opt.DescPath).Fields;
    if (Fields.empty()) throw UsageError(Opt.DescPath + ": the description has no \"fields\"");
  }
  for (const std::string& Text : Opt.Fields) Fields.push_back(ParseFieldOption(Text));
  CheckFields(Fields);
  return Fields;
}

}  // namespace

int RunDump(const DumpOptions& Opt) {
  DumpOutput Out;
  Out.Format = Opt.Format;
  Out.Fields = FieldsFromOptions(Opt);
  Out.Header = !Opt.NoHeader;
  if (!Out.Fields.empty() && (Opt.Format == DumpFormat::Hex || Opt.Format == DumpFormat::Unload))
    throw UsageError("a field layout is for the csv and json formats");

  OpenRecordFile(Opt.File, OpenReadOnly);
  FileDesc Desc = StatRecordFile();
  ReadOrder Order;
  Order.Physical = Opt.Physical;
  if (!Opt.Physical) {
    if (Opt.Key < 0 || static_cast<size_t>(Opt.Key) >= Desc.Keys.size())
      throw UsageError(Opt.File + " has " + std::to_string(Desc.Keys.size()) +
                       " keys (numbered from 0); there is no key " + std::to_string(Opt.Key));
    Order.Key = static_cast<int16_t>(Opt.Key);
  }

  DumpBegin(Out);
  ProgressStart("dumping", Desc.Records, "records");
  std::string_view Record;
  int16_t Status = ReadFirst(Order, Record);
  while (Status == 0) {
    DumpRecord(Out, Record);
    ProgressTick(Out.Ordinal);
    Status = ReadNext(Order, Record);
  }
  ProgressEnd();
  DumpEnd(Out);
  if (Status != StEndOfFile)
    throw DataError(FailureText(
        Opt.File, ("cannot read record " + std::to_string(Out.Ordinal + 1)).c_str(), Status));
  CloseRecordFile();
  if (std::ferror(Out.Out)) throw DataError("cannot write the dump to standard output");
  return ExitOk;
}

int RunStat(const std::string& File, bool Json) {
  OpenRecordFile(File, OpenReadOnly);
  FileDesc Desc = StatRecordFile();
  CloseRecordFile();
  if (Json) {
    nlohmann::ordered_json Out = DescToJson(Desc);
    Out["records"] = Desc.Records;
    for (size_t K = 0; K < Desc.Keys.size(); ++K)
      Out["keys"][K]["distinct"] = Desc.Keys[K].front().Distinct;
    if (!Desc.Extension.empty()) Out["extension"] = Latin1ToUtf8(Desc.Extension);
    std::printf("%s\n", Out.dump(2).c_str());
  } else {
    std::printf("file:            %s\n%s", File.c_str(), DescInWords(Desc).c_str());
  }
  return ExitOk;
}

}  // namespace recfile
