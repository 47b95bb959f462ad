#include "tools/recfile/RecFile.h"

#include <cstdlib>
#include <cstring>
#include <vector>

#include "protr/PROTR.h"
#include "recmgr/StatusText.h"
#include "tools/recfile/ToolError.h"

namespace recfile {

namespace {

constexpr size_t KeyBufLen = 255;
constexpr size_t StatBufLen = 8192;
constexpr size_t MaxNameLen = 254;  // and the blank the library appends

std::string FileName;  // as the library keeps it: normalised
bool IsOpen = false;
std::vector<uint8_t> Data(MaxRecordLen);
std::string KeyBuf;

const char* Hint(int16_t Status) {
  switch (Status) {
    case StBadFileName:
      return "the name is not a valid DOS file name, or its drive is not mapped (RECMGR_DRIVE_X)";
    case StFileNotFound:
      return "there is no such file";
    case StNotRecordFile:
      return "the file is not a record file, or it is damaged";
    case StAccessDenied:
      return "the file or its directory may not be accessed";
    case StInvalidOwner:
      return "the file has an owner name: give it in the environment variable RECFILE_OWNER";
    case StFileInUse:
    case StIncompatibleMode:
      return "another program has the file open";
    default:
      return nullptr;
  }
}

std::span<uint8_t> Record(std::string_view Bytes) {
  std::memcpy(Data.data(), Bytes.data(), Bytes.size());
  return std::span<uint8_t>(Data.data(), Bytes.size());
}

std::string_view Received() {
  return std::string_view(reinterpret_cast<const char*>(Data.data()),
                          static_cast<uint16_t>(LastLen));
}

}  // namespace

std::string FailureText(const std::string& Path, const char* Doing, int16_t Status) {
  std::string Text = Path + ": " + Doing + ": " + StatusText(Status);
  if (const char* More = Hint(Status)) Text += "; " + std::string(More);
  return Text;
}

void CheckFileName(const std::string& Path) {
  if (Path.empty()) throw UsageError("the record file's name is empty");
  if (Path.find(' ') != std::string::npos)
    throw UsageError(Path + ": record file names cannot hold blanks");
  if (Path.size() > MaxNameLen)
    throw UsageError(Path + ": a record file name has at most " + std::to_string(MaxNameLen) +
                     " bytes");
}

void OpenRecordFile(const std::string& Path, int16_t Mode) {
  CheckFileName(Path);
  FileName = Path;
  const char* FromEnv = std::getenv("RECFILE_OWNER");
  std::string Owner = FromEnv ? FromEnv : "";
  // Room for the owner name and the zero byte the library puts after it.
  int16_t DataLen = static_cast<int16_t>(Owner.empty() ? 0 : Owner.size() + 1);
  BtrOpen(FileName, Mode, Data, static_cast<int16_t>(MaxRecordLen), DataLen, Owner);
  if (BtrStatus != 0) throw DataError(FailureText(Path, "cannot open", BtrStatus));
  IsOpen = true;
  KeyBuf.assign(KeyBufLen, ' ');
}

void CloseRecordFile() {
  if (!IsOpen) return;
  IsOpen = false;
  BtrClose(FileName);
  if (BtrStatus != 0) throw DataError(FailureText(FileName, "cannot close", BtrStatus));
}

void AbandonRecordFile() {
  if (!IsOpen) return;
  IsOpen = false;
  BtrClose(FileName);
}

FileDesc StatRecordFile() {
  std::vector<uint8_t> Buf(StatBufLen);
  int16_t DataLen = static_cast<int16_t>(Buf.size());
  std::string StatKey;
  BtrStat(FileName, Buf, DataLen, StatKey);
  if (BtrStatus != 0)
    throw DataError(FailureText(FileName, "cannot read its statistics", BtrStatus));
  size_t Got = std::min(static_cast<size_t>(static_cast<uint16_t>(DataLen)), Buf.size());
  FileDesc Desc;
  std::string Error;
  if (!DescFromStat(std::span<const uint8_t>(Buf.data(), Got), Desc, Error))
    throw DataError(FileName + ": " + Error);
  // The extension name, if any, up to its first zero byte or blank.
  Desc.Extension = StatKey.substr(0, StatKey.find_first_of(std::string_view(" \0", 2)));
  return Desc;
}

namespace {

// Get First or Get Next along the key; Step First or Step Next in physical order.
int16_t Read(const ReadOrder& Order, bool First, std::string_view& Out) {
  if (Order.Physical && First)
    BtrStepFirst(FileName, Data, KeyBuf, "");
  else if (Order.Physical)
    BtrStepNext(FileName, Data, KeyBuf, "");
  else
    BtrGet(FileName, Order.Key, Data, KeyBuf, "", First ? "LO" : "NX");
  if (BtrStatus == 0) Out = Received();
  return BtrStatus;
}

}  // namespace

int16_t ReadFirst(const ReadOrder& Order, std::string_view& Out) { return Read(Order, true, Out); }

int16_t ReadNext(const ReadOrder& Order, std::string_view& Out) { return Read(Order, false, Out); }

std::string_view LastKeyBuffer() { return KeyBuf; }

int16_t InsertRecord(std::string_view Bytes) {
  int16_t DataLen = static_cast<int16_t>(static_cast<uint16_t>(Bytes.size()));
  BtrInsert(FileName, 0, Record(Bytes), KeyBuf, DataLen);
  return BtrStatus;
}

}  // namespace recfile
