#include "dos/FileExists.h"

#include <dirent.h>
#include <fnmatch.h>
#include <sys/stat.h>

#include <algorithm>
#include <cstring>

#include "dos/DosPath.h"
#include "dos/Redirector.h"

namespace dos {

namespace {

// The last component as an fnmatch pattern: DOS knows no brackets, so "[" is literal.
std::string AsPattern(std::string_view Part) {
  std::string Out;
  for (char C : Part) {
    if (C == '[')
      Out += "[[]";
    else
      Out += C;
  }
  return Out;
}

// The names on a redirected drive that Name (wildcards allowed) matches; false when Name
// is not on such a drive.
bool RedirectedNames(std::string_view Name, std::vector<std::string>& Found) {
  std::string Plain(Name);
  std::replace_if(
      Plain.begin(), Plain.end(), [](char C) { return C == '*' || C == '?'; }, 'X');
  Redirected R = IsRedirected(Plain);
  if (R == Redirected::No) return false;
  if (R == Redirected::Yes) RedirectedMatches(Name, Found);
  return true;
}

bool IsRegularFile(const std::string& Path) {
  struct stat St {};
  return stat(Path.c_str(), &St) == 0 && S_ISREG(St.st_mode);
}

}  // namespace

std::vector<std::string> DosMatches(const std::string& Name) {
  std::vector<std::string> Found;
  // DOS reads the name up to its terminating zero byte.
  std::string_view Asciiz(Name.data(), strnlen(Name.data(), Name.size()));
  if (RedirectedNames(Asciiz, Found)) return Found;
  std::string DirPart, Last;
  SplitDosPath(Asciiz, DirPart, Last);
  // The wildcards are for the matching; every other byte must be one DOS accepts.
  std::string Plain = Last;
  std::replace_if(
      Plain.begin(), Plain.end(), [](char C) { return C == '*' || C == '?'; }, 'X');
  if (Last.empty() || Last == "." || Last == ".." || !ValidComponent(Plain)) return Found;

  std::string HostDir;
  if (ResolveDosDir(DirPart, HostDir) != DosPathStatus::Found) return Found;
  DIR* D = opendir(HostDir.c_str());
  if (!D) return Found;
  bool Wild = Last.find_first_of("*?") != std::string::npos;
  std::string Pattern = AsPattern(Last);
  while (dirent* E = readdir(D)) {
    if (std::strcmp(E->d_name, ".") == 0 || std::strcmp(E->d_name, "..") == 0) continue;
    bool Match = Wild ? fnmatch(Pattern.c_str(), E->d_name, FNM_NOESCAPE | FNM_CASEFOLD) == 0
                      : DosNameEqual(Last, E->d_name);
    if (!Match) continue;
    if (HostDir == ".")
      Found.push_back(E->d_name);
    else
      Found.push_back(HostDir + (HostDir.back() == '/' ? "" : "/") + E->d_name);
  }
  closedir(D);
  return Found;
}

int16_t FileExists(const std::string& Name) {
  if (Name.empty()) return 0;
  std::vector<std::string> Redirected;
  if (RedirectedNames(std::string_view(Name.data(), strnlen(Name.data(), Name.size())), Redirected))
    return Redirected.empty() ? 0 : -1;
  for (const std::string& Path : DosMatches(Name))
    if (IsRegularFile(Path)) return -1;
  return 0;
}

}  // namespace dos
