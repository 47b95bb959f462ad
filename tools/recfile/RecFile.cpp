/*
 * Holds the state of one open record file, and of a second one that a copy writes to, and turns
 * each operation into a record manager call. OpenRecordFile sets the name and key buffer that the
 * reads, inserts and Stat then work with. A read leaves its record in a shared buffer and hands
 * out a view of it, which the next read or insert on that file overwrites. Reads, inserts and
 * transactions return the status for the caller to judge, while opening, Stat and the checked
 * closes throw DataError.
 */
#include "tools/recfile/RecFile.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "dos/DosPath.h"
#include "protr/PROTR.h"
#include "recmgr/StatusText.h"
#include "tools/recfile/FileErrors.h"
#include "tools/recfile/ToolError.h"

namespace recfile {

namespace {

constexpr size_t KeyBufLen = MaxKeyLen;  // the longest key buffer the call carries
constexpr size_t StatBufLen = 8192;
constexpr size_t MaxNameLen = 254;  // and the blank the library appends

std::string FileName;  // as the library keeps it: normalised
bool IsOpen = false;
std::vector<uint8_t> Data(MaxRecordLen);
std::string KeyBuf;
// The target of a copy.
std::string TargetName;
bool TargetOpen = false;
// The target has its own data and key buffers, so a view from ReadFirst or ReadNext can go
// straight into InsertIntoTarget without disturbing the reads.
std::vector<uint8_t> TargetData(MaxRecordLen);
std::string TargetKey;

// Bytes may be at most MaxRecordLen long, the size of the buffer it is copied to.
std::span<uint8_t> Record(std::string_view Bytes) {
  std::memcpy(Data.data(), Bytes.data(), Bytes.size());
  return std::span<uint8_t>(Data.data(), Bytes.size());
}

std::string_view Received() {
  // The length goes through uint16_t because a record over 32767 bytes has a negative length as
  // int16_t: -25536 stands for 40000.
  return std::string_view(reinterpret_cast<const char*>(Data.data()),
                          static_cast<uint16_t>(LastLen));
}

}  // namespace

std::string FailureText(const std::string& Path, const char* Doing, int16_t Status) {
  std::string Text = Path + ": " + Doing + ": " + StatusText(Status);
  // A server problem ends the message here; the advice by status below is then left out.
  if (std::string Server = ServerProblemText(Path); !Server.empty()) return Text + Server;
  switch (Status) {
    case StIoError:
      return Text + "; the file may be damaged: `recfile verify " + Path + "` names what it finds";
    case StDiskFull:
      return Text + "; make room on the disk and run the command again";
    case StFileInUse:
    case StIncompatibleMode:
      return Text + "; another program has the file open";
    case StAccessDenied: {
      std::string Why = WhyNotWritable(Path);
      return Why.empty() ? Text : Text + ": " + Why;
    }
    default:
      return Text;
  }
}

std::string HostPathOf(const std::string& Path) {
  std::string Host;
  // Every result but Found gives the empty string, so callers have one case to test.
  return dos::ResolveDosPath(Path, Host) == dos::DosPathStatus::Found ? Host : std::string();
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
  // The open gets FileName, which the later calls pass again; the error text names Path as the
  // caller gave it.
  FileName = Path;
  // An unset variable counts as an empty owner name and sends length 0; the name "ABC" sends 4.
  const char* FromEnv = std::getenv("RECFILE_OWNER");
  std::string Owner = FromEnv ? FromEnv : "";
  // Room for the owner name and the zero byte the library puts after it.
  int16_t DataLen = static_cast<int16_t>(Owner.empty() ? 0 : Owner.size() + 1);
  BtrOpen(FileName, Mode, Data, static_cast<int16_t>(MaxRecordLen), DataLen, Owner);
  if (BtrStatus != StOk) throw DataError(OpenFailureText(Path, BtrStatus));
  IsOpen = true;
  KeyBuf.assign(KeyBufLen, ' ');
}

void CloseRecordFile() {
  if (!IsOpen) return;
  // Cleared before the close, so that when this throws, AbandonRecordFile does not close the file
  // a second time.
  IsOpen = false;
  BtrClose(FileName);
  if (BtrStatus != StOk) throw DataError(FailureText(FileName, "cannot close", BtrStatus));
}

std::string DetachRecordFile() {
  // Only the flag changes: CloseRecordFile and AbandonRecordFile now pass the file by, and the
  // caller must keep the returned name to close it.
  IsOpen = false;
  return FileName;
}

void CloseDetached(std::string& Name) { BtrClose(Name); }

void AbandonRecordFile() {
  if (TargetOpen) {
    TargetOpen = false;
    BtrClose(TargetName);
  }
  if (!IsOpen) return;
  IsOpen = false;
  BtrClose(FileName);
}

void OpenTargetFile(const std::string& Path) {
  CheckFileName(Path);
  TargetName = Path;
  int16_t DataLen = 0;
  std::string NoOwner;
  BtrOpen(TargetName, 0, TargetData, static_cast<int16_t>(MaxRecordLen), DataLen, NoOwner);
  if (BtrStatus != 0) throw DataError(FailureText(Path, "cannot open", BtrStatus));
  TargetOpen = true;
  TargetKey.assign(KeyBufLen, ' ');
}

int16_t InsertIntoTarget(std::string_view Bytes) {
  std::memcpy(TargetData.data(), Bytes.data(), Bytes.size());
  // Lengths above 32767 wrap to negative here, 40000 to -25536, and keep their 16 bits.
  int16_t DataLen = static_cast<int16_t>(static_cast<uint16_t>(Bytes.size()));
  BtrInsert(TargetName, 0, std::span<uint8_t>(TargetData.data(), Bytes.size()), TargetKey, DataLen);
  return BtrStatus;
}

void ExtendTargetFile(const std::string& Extension) {
  std::string Name = Extension;
  BtrExtend(TargetName, 0, Name);
  if (BtrStatus != 0)
    throw DataError(FailureText(TargetName, "cannot name its extension", BtrStatus));
}

void CloseTargetFile() {
  if (!TargetOpen) return;
  TargetOpen = false;
  BtrClose(TargetName);
  if (BtrStatus != 0) throw DataError(FailureText(TargetName, "cannot close", BtrStatus));
}

FileDesc StatRecordFile() {
  std::vector<uint8_t> Buf(StatBufLen);
  int16_t DataLen = static_cast<int16_t>(Buf.size());
  std::string StatKey;
  BtrStat(FileName, Buf, DataLen, StatKey);
  if (BtrStatus != StOk)
    throw DataError(FailureText(FileName, "cannot read its statistics", BtrStatus));
  // The returned length is read as unsigned and capped at the buffer's size, so the span never
  // reaches past Buf.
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
  // Physical alone chooses stepping, and Order.Key is not looked at then. Both ways share KeyBuf,
  // and Next goes on from the record manager's current record, so a First read or ReadFromValue
  // comes before it.
  if (Order.Physical && First)
    BtrStepFirst(FileName, Data, KeyBuf, "");
  else if (Order.Physical)
    BtrStepNext(FileName, Data, KeyBuf, "");
  else
    BtrGet(FileName, Order.Key, Data, KeyBuf, "", First ? "LO" : "NX");
  // On any other status Out keeps its old value, so callers must look at the status first.
  if (BtrStatus == StOk) Out = Received();
  return BtrStatus;
}

}  // namespace

int16_t ReadFirst(const ReadOrder& Order, std::string_view& Out) { return Read(Order, true, Out); }

int16_t ReadNext(const ReadOrder& Order, std::string_view& Out) { return Read(Order, false, Out); }

std::string_view LastKeyBuffer() { return KeyBuf; }

int16_t ReadFromValue(const ReadOrder& Order, std::string_view Value, std::string_view& Out) {
  // The value is padded with blanks to the full buffer, and one longer than KeyBufLen is cut.
  // Value must not be a view from LastKeyBuffer, since this fill would wipe it before it is
  // copied.
  KeyBuf.assign(KeyBufLen, ' ');
  KeyBuf.replace(0, std::min(Value.size(), KeyBufLen), Value.substr(0, KeyBufLen));
  BtrGet(FileName, Order.Key, Data, KeyBuf, "", "GE");
  if (BtrStatus == StOk) Out = Received();
  return BtrStatus;
}

int16_t CurrentPosition(uint32_t& Position) {
  std::vector<uint8_t> Buf(PositionLen);
  BtrGetPos(FileName, Buf);
  // The lowest byte comes first, so the loop runs from the last byte down: bytes 7, 1 and then
  // zeros give 1 * 256 + 7 = 263. On a failure Position is 0.
  Position = 0;
  if (BtrStatus == StOk)
    for (int I = PositionLen; I-- > 0;) Position = Position << 8 | Buf[static_cast<size_t>(I)];
  return BtrStatus;
}

int16_t BeginTransaction() {
  BtrBeginTran();
  return BtrStatus;
}

int16_t EndTransaction() {
  BtrEndTran();
  return BtrStatus;
}

int16_t AbortTransaction() {
  BtrAbortTran();
  return BtrStatus;
}

int16_t InsertRecord(std::string_view Bytes) {
  int16_t DataLen = static_cast<int16_t>(static_cast<uint16_t>(Bytes.size()));
  // The record passes through the buffer the reads use, so a view from an earlier read is no
  // longer valid after this.
  BtrInsert(FileName, 0, Record(Bytes), KeyBuf, DataLen);
  return BtrStatus;
}

int16_t ReadPastDamage(const ReadOrder& Order, bool First, std::string_view& Record,
                       std::vector<uint32_t>& Damaged) {
  int16_t Status = First ? ReadFirst(Order, Record) : ReadNext(Order, Record);
  // Only StIoError keeps the loop going; the end of the file and other failures go back to the
  // caller as they are. After a damaged first record the reading goes on with ReadNext, as another
  // ReadFirst would meet the same record.
  while (Status == StIoError) {
    uint32_t Position = 0;
    if (CurrentPosition(Position) != StOk) return StIoError;
    // A position already in the list means the reading is not moving on, and this check ends the
    // loop. Damaged also carries over from call to call, so a second pass over the file needs an
    // empty list.
    if (std::find(Damaged.begin(), Damaged.end(), Position) != Damaged.end()) return StIoError;
    Damaged.push_back(Position);
    Status = ReadNext(Order, Record);
  }
  return Status;
}

std::string PositionList(const std::vector<uint32_t>& Positions) {
  std::string Text;
  // With 21 positions the text holds the first twenty and then ", ...".
  for (size_t I = 0; I < Positions.size() && I < 20; ++I)
    Text += (I ? ", " : "") + std::to_string(Positions[I]);
  return Text + (Positions.size() > 20 ? ", ..." : "");
}

std::string DamagedRecordText(uint32_t Position) {
  return "the record at position " + std::to_string(Position) + " is damaged (" +
         StatusText(StIoError) + ": its bytes do not match their checksum)";
}

}  // namespace recfile
