// recfile copy: a record file made again under another name, on another drive (a local
// directory or a server) as well as on the same one.
#include <cstdio>

#include "tools/recfile/Commands.h"
#include "tools/recfile/FileDesc.h"
#include "tools/recfile/RecFile.h"
#include "tools/recfile/ToolError.h"

int RunCopy(const std::string& From, const std::string& To, bool Replace) {
  CheckFileName(To);
  OpenRecordFile(From, OpenReadOnly);
  FileDesc Desc = StatRecordFile();
  CreateFromDesc(To, Desc, Replace);
  OpenTargetFile(To);
  if (!Desc.Extension.empty()) ExtendTargetFile(Desc.Extension);
  // Position order: the records come in the order they were inserted, and so do
  // duplicates of a key value that no update moved.
  ReadOrder Order;
  Order.Physical = true;
  std::string_view Record;
  uint64_t Copied = 0;
  int16_t Status = ReadFirst(Order, Record);
  while (Status == 0) {
    int16_t Put = InsertIntoTarget(Record);
    if (Put != 0)
      throw DataError(FailureText(To, "cannot insert a record", Put) + " (after " +
                      std::to_string(Copied) + " records; the copy is incomplete)");
    ++Copied;
    Status = ReadNext(Order, Record);
  }
  if (Status != 9)
    throw DataError(FailureText(From, "cannot read", Status) + " (after " +
                    std::to_string(Copied) + " records; the copy is incomplete)");
  CloseTargetFile();
  CloseRecordFile();
  std::printf("copied %s to %s: %llu %s\n", From.c_str(), To.c_str(),
              static_cast<unsigned long long>(Copied), Copied == 1 ? "record" : "records");
  return ExitOk;
}
