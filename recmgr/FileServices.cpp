/*
 * Each public function makes one record manager call through the longer Serve. That copies the
 * input into a zeroed area, sends the file name as the key and the service code as the key number,
 * then hands back the reported length of the area. Every call gets a blank position block, so
 * nothing is carried over here between calls.
 */
#include "recmgr/FileServices.h"

#include <algorithm>
#include <array>
#include <cstring>

#include "recmgr/RecMgrCall.h"

namespace recmgr {
namespace {

// Room for a journal, an identity or the words of a refusal.
constexpr std::size_t AreaLen = 4096;

// Out changes only once the call is made: the two early refusals leave it as it was.
int16_t Serve(int16_t Service, const std::string& Name, const std::string& In, std::string& Out) {
  if (In.size() > AreaLen) return StDataLength;
  // A name the key buffer cannot carry whole names no file: never a shorter one.
  if (Name.size() > RecMgrMaxKeyLen) return StBadFileName;
  std::array<uint8_t, AreaLen> Area{};
  std::size_t Len = std::min(In.size(), Area.size());
  std::memcpy(Area.data(), In.data(), Len);
  int16_t DataLen = static_cast<int16_t>(Len);
  int16_t Status = 0;
  std::string PosBlock(PosBlockLen, '\0');
  std::string Key = Name;
  RecMgrCall(OpFileServices, Status, PosBlock, Area.data(), Area.size(), DataLen, Key, Service);
  // Bounds the copy: a reported 5000 gives 4096 bytes, zero or a negative length an empty Out.
  std::size_t Got =
      DataLen > 0 ? std::min<std::size_t>(static_cast<uint16_t>(DataLen), AreaLen) : 0;
  Out.assign(reinterpret_cast<const char*>(Area.data()), Got);
  return Status;
}

int16_t Serve(int16_t Service, const std::string& Name, std::string& Why) {
  return Serve(Service, Name, std::string(), Why);
}

}  // namespace

int16_t HoldAlone(const std::string& Name, std::string& Why) {
  return Serve(FsHoldAlone, Name, Why);
}

int16_t HoldWriters(const std::string& Name, std::string& Why) {
  return Serve(FsHoldWriters, Name, Why);
}

int16_t LetGoAlone(const std::string& Name) {
  std::string Ignored;
  return Serve(FsLetGoAlone, Name, Ignored);
}

// Any status but StOk gives false, so a failed call counts as a broken hold.
bool HeldThroughout(const std::string& Name) {
  std::string Ignored;
  return Serve(FsHeldThroughout, Name, Ignored) == StOk;
}

void LetGoAll(const std::string& Name) {
  std::string Ignored;
  (void)Serve(FsLetGoAll, Name, Ignored);
}

int16_t WriteJournal(const std::string& Name, const std::string& Body, std::string& Why) {
  return Serve(FsWriteJournal, Name, Body, Why);
}

// Body takes what the call returned even on a refusal, so test the status before reading it as a
// journal.
int16_t ReadJournal(const std::string& Name, std::string& Body) {
  return Serve(FsReadJournal, Name, std::string(), Body);
}

int16_t RemoveJournal(const std::string& Name, std::string& Why) {
  return Serve(FsRemoveJournal, Name, Why);
}

int16_t FileIdentity(const std::string& Name, std::string& Id) {
  return Serve(FsIdentity, Name, std::string(), Id);
}

}  // namespace recmgr
