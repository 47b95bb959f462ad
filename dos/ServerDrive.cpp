/*
 * Splits a DOS name into drive and path, and looks the drive up in the environment on every call.
 * A path on a drive whose value is a server URI becomes that URI plus one canonical name.
 * ServerFileShown and RemoveServerFile both start from ServerDriveName and go on only when it
 * answers Found. The hook table is a single process-wide pointer.
 */
#include "dos/ServerDrive.h"

#include <cstdlib>
#include <vector>

#include "dos/DosPath.h"

namespace dos {

namespace {

// Borrowed, not copied: the table must stay alive for as long as it is installed.
const ServerFileHooks* Installed = nullptr;

bool IsSep(char C) { return C == '\\' || C == '/'; }

bool StartsWith(std::string_view S, std::string_view P) { return S.substr(0, P.size()) == P; }

// Unset and empty variables both give null. The result points into the environment, so use it
// before anything changes the variable.
const char* DriveValue(char Letter) {
  std::string Var = std::string("RECMGR_DRIVE_") + Letter;
  const char* V = std::getenv(Var.c_str());
  return V && *V ? V : nullptr;
}

}  // namespace

bool IsServerUri(std::string_view Value) {
  return StartsWith(Value, "postgresql://") || StartsWith(Value, "postgres://");
}

char CurrentDrive() {
  const char* V = std::getenv("RECMGR_CURRENT_DRIVE");
  // Accepts "S" or "S:" and nothing longer; "S:\" gives 0, just as an unset variable does.
  if (!V || !V[0] || (V[1] && !(V[1] == ':' && !V[2]))) return 0;
  char L = DosUpper(std::string_view(V, 1))[0];
  return L >= 'A' && L <= 'Z' ? L : 0;
}

ServerName ServerDriveName(std::string_view DosName, std::string& Uri, std::string& Name) {
  char Drive = 0;
  std::string_view Rest = DosName;
  if (DosName.size() >= 2 && DosName[1] == ':') {
    Drive = DosUpper(DosName.substr(0, 1))[0];
    Rest.remove_prefix(2);
  } else {
    Drive = CurrentDrive();
  }
  if (Drive < 'A' || Drive > 'Z') return ServerName::NotServer;
  const char* Value = DriveValue(Drive);
  if (!Value || !IsServerUri(Value)) return ServerName::NotServer;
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
    if (!ValidComponent(Part)) return ServerName::BadName;
    Parts.push_back(DosUpper(Part));
  }
  if (Parts.empty()) return ServerName::BadName;
  // The outputs are written only from here on, so any result but Found leaves the caller's strings
  // alone.
  Uri = Value;
  Name.clear();
  for (const std::string& P : Parts) Name += (Name.empty() ? "" : "\\") + P;
  return ServerName::Found;
}

std::string ServerFileShown(std::string_view DosName) {
  std::string Uri, Name;
  if (ServerDriveName(DosName, Uri, Name) != ServerName::Found) return "";
  char Drive =
      DosName.size() >= 2 && DosName[1] == ':' ? DosUpper(DosName.substr(0, 1))[0] : CurrentDrive();
  return Name + " on the server of drive " + Drive + ":";
}

bool RemoveServerFile(std::string_view DosName) {
  std::string Uri, Name;
  // False also covers a local name, a bad name and no installed hooks.
  if (ServerDriveName(DosName, Uri, Name) != ServerName::Found || !Installed) return false;
  return Installed->Remove(Uri, Name);
}

void SetServerFileHooks(const ServerFileHooks* Hooks) { Installed = Hooks; }
const ServerFileHooks* GetServerFileHooks() { return Installed; }

}  // namespace dos
