// The holds are the record manager's (File Services, recmgr/FileServices.h): its backend
// of the history's place knows how to keep other programs out there, whether they open
// the file through a record manager or otherwise.
#include "convert/HistoryHold.h"

#include "convert/HistNames.h"
#include "recmgr/FileServices.h"
#include "recmgr/RecMgrCodes.h"

namespace convert {

namespace {

// Where the history's holds lie (a directory, a server drive): its place's name.
const std::string& Place() {
  static const std::string Name(MovedName);
  return Name;
}

}  // namespace

std::string HoldHistory(const std::string& Host) {
  Release();
  std::string Why;
  switch (recmgr::HoldAlone(Host, Why)) {
    case StOk:
    case StFileNotFound:  // left to the rename, which says so
      return "";
    default:
      return Why.empty() ? "it could not be told whether another program has it open" : Why;
  }
}

void ReleaseForOpen(const std::string& MovedHost) {
  // Where the backend keeps writers out without an open of this program's (a server),
  // that hold begins before the other one ends; nobody can have got in between.
  std::string Ignored;
  (void)recmgr::HoldWriters(MovedHost, Ignored);
  recmgr::LetGoAlone(MovedHost);
}

std::string HoldAgainstWriters(const std::string& MovedHost) {
  std::string Why;
  if (recmgr::HoldWriters(MovedHost, Why) == StOk) return "";
  return Why.empty() ? "its writers could not be kept out" : Why;
}

bool HeldThroughout() { return recmgr::HeldThroughout(Place()); }

void Release() { recmgr::LetGoAll(Place()); }

bool HoldForRepair(const std::string& Host) {
  std::string Ignored;
  int16_t St = recmgr::HoldAlone(Host, Ignored);
  return St == StOk || St == StFileNotFound;
}

void AwaitEarlierHolds(const std::string& Host) {
  HoldForRepair(Host);
  Release();
}

}  // namespace convert
