// Drives that stand for a database server instead of a host directory.
//
// RECMGR_DRIVE_X=postgresql://... (or postgres://...) makes drive X a server drive: a
// libpq connection URI. Record files on it are known by their DOS name on the drive:
// the path after the drive, each component in upper case, "." and ".." resolved, the
// components joined by "\". A server drive has no directories of its own: any path is
// a name. The DOS services reach these drives through the redirector the backend
// installs (dos/Redirector.h).
#include <cstdlib>
#include <vector>

#include "dos/DosPath.h"
#include "recmgr/engine/backends/pg/PgStore.h"

namespace recmgr::engine {

namespace {

bool IsSep(char C) { return C == '\\' || C == '/'; }

bool StartsWith(std::string_view S, std::string_view P) { return S.substr(0, P.size()) == P; }

const char* DriveValue(char Letter) {
  std::string Var = std::string("RECMGR_DRIVE_") + Letter;
  const char* V = std::getenv(Var.c_str());
  return V && *V ? V : nullptr;
}

bool IsServerUri(std::string_view Value) {
  return StartsWith(Value, "postgresql://") || StartsWith(Value, "postgres://");
}

}  // namespace

dos::Redirected PgDriveName(std::string_view DosName, std::string& Uri, std::string& Name) {
  char Drive = 0;
  std::string_view Rest = DosName;
  if (DosName.size() >= 2 && DosName[1] == ':') {
    Drive = dos::DosUpper(DosName.substr(0, 1))[0];
    Rest.remove_prefix(2);
  } else {
    Drive = dos::CurrentDrive();
  }
  if (Drive < 'A' || Drive > 'Z') return dos::Redirected::No;
  const char* Value = DriveValue(Drive);
  if (!Value || !IsServerUri(Value)) return dos::Redirected::No;
  std::vector<std::string> Parts;
  std::size_t I = 0;
  while (I <= Rest.size()) {
    std::size_t J = I;
    while (J < Rest.size() && !IsSep(Rest[J])) ++J;
    std::string_view Part = Rest.substr(I, J - I);
    I = J + 1;
    if (Part.empty() || Part == ".") continue;
    if (Part == "..") {
      if (!Parts.empty()) Parts.pop_back();
      continue;
    }
    if (!dos::ValidComponent(Part)) return dos::Redirected::BadName;
    Parts.push_back(dos::DosUpper(Part));
  }
  if (Parts.empty()) return dos::Redirected::BadName;
  Uri = Value;
  Name.clear();
  for (const std::string& P : Parts) Name += (Name.empty() ? "" : "\\") + P;
  return dos::Redirected::Yes;
}

std::string PgDriveShown(std::string_view DosName) {
  std::string Uri, Name;
  if (PgDriveName(DosName, Uri, Name) != dos::Redirected::Yes) return "";
  char Drive = DosName.size() >= 2 && DosName[1] == ':' ? dos::DosUpper(DosName.substr(0, 1))[0]
                                                        : dos::CurrentDrive();
  return Name + " on the server of drive " + Drive + ":";
}

}  // namespace recmgr::engine
