#include "convert/HistoryPlace.h"

#include <sys/stat.h>

#include "convert/HistNames.h"
#include "dos/DosPath.h"
#include "dos/FileExists.h"
#include "dos/ServerDrive.h"

namespace convert {

namespace {

struct Place {
  bool OnServer = false;
  std::string Uri;
};

// Asked afresh each time: the drive settings are the environment's.
Place Where() {
  Place Out;
  std::string Name;
  Out.OnServer = dos::ServerDriveName(MovedName, Out.Uri, Name) == dos::ServerName::Found;
  return Out;
}

}  // namespace

bool HistoryOnServer() { return Where().OnServer; }
std::string HistoryServer() { return Where().Uri; }

bool Locate(std::string_view DosName, std::string& Found) {
  if (!HistoryOnServer()) return dos::ResolveDosPath(DosName, Found) == dos::DosPathStatus::Found;
  auto Names = dos::DosMatches(std::string(DosName));
  if (Names.size() != 1) return false;
  Found = Names[0];
  return true;
}

bool IdentityOf(const std::string& At, FileIdentity& Id) {
  if (HistoryOnServer()) {
    const dos::ServerFileHooks* Hooks = dos::GetServerFileHooks();
    long long Number = Hooks ? Hooks->Identity(HistoryServer(), At) : -1;
    if (Number <= 0) return false;
    Id = {0, static_cast<unsigned long long>(Number)};
    return true;
  }
  struct stat St {};
  if (lstat(At.c_str(), &St) != 0) return false;
  Id = {static_cast<unsigned long long>(St.st_dev), static_cast<unsigned long long>(St.st_ino)};
  return true;
}

}  // namespace convert
