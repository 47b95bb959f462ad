#include "dos/DosPath.h"

#include <dirent.h>
#include <sys/stat.h>

#include <cstdlib>
#include <vector>

#include "dos/Redirector.h"

namespace dos {

namespace {

bool IsSep(char C) { return C == '\\' || C == '/'; }

// Plain range arithmetic instead of toupper keeps the result independent of the locale; bytes
// above 127 pass through unchanged.
char FoldUpper(char C) { return (C >= 'a' && C <= 'z') ? static_cast<char>(C - 'a' + 'A') : C; }

std::string Join(const std::string& Dir, std::string_view Name) {
  if (Dir.empty() || Dir == ".") return std::string(Name);
  if (Dir.back() == '/') return Dir + std::string(Name);
  return Dir + "/" + std::string(Name);
}

// lstat makes a dangling symbolic link count as existing, so its name is taken. IsDir follows the
// link to its target, and is left untouched when the result is false.
bool Exists(const std::string& Path, bool& IsDir) {
  struct stat St {};
  if (lstat(Path.c_str(), &St) != 0) return false;
  if (S_ISLNK(St.st_mode)) {
    struct stat Target {};
    IsDir = stat(Path.c_str(), &Target) == 0 && S_ISDIR(Target.st_mode);
  } else {
    IsDir = S_ISDIR(St.st_mode);
  }
  return true;
}

// Finds the entry of Dir that equals Name without regard to case. Returns false
// when there is none.
bool FindFolded(const std::string& Dir, std::string_view Name, std::string& Match) {
  DIR* D = opendir(Dir.empty() ? "." : Dir.c_str());
  if (!D) return false;
  bool Any = false;
  while (dirent* E = readdir(D)) {
    std::string_view Entry = E->d_name;
    if (Entry == "." || Entry == "..") continue;
    // readdir gives no useful order, so the smallest match is kept to make the choice repeatable:
    // of "b.dat" and "B.dat" the second wins, as 'B' (0x42) sorts before 'b' (0x62).
    if (DosNameEqual(Entry, Name) && (!Any || Entry < Match)) {
      Match = std::string(Entry);
      Any = true;
    }
  }
  closedir(D);
  return Any;
}

// Takes the drive off Name and gives the host directory it starts from.
DosPathStatus StartOf(std::string_view& Name, std::string& Start) {
  bool HasDrive = Name.size() >= 2 && Name[1] == ':';
  if (HasDrive || CurrentDrive()) {
    char Drive = HasDrive ? FoldUpper(Name[0]) : CurrentDrive();
    if (Drive < 'A' || Drive > 'Z') return DosPathStatus::BadName;
    std::string Var = std::string("RECMGR_DRIVE_") + Drive;
    const char* Mapped = std::getenv(Var.c_str());
    if (!Mapped || !*Mapped) return DosPathStatus::BadDrive;
    // A mapped drive is its own root: "X:\A" and "X:A" both start here, because Components drops
    // the leading separator.
    Start = Mapped;
    if (HasDrive) Name.remove_prefix(2);
    return DosPathStatus::Found;
  }
  Start = (!Name.empty() && IsSep(Name[0])) ? "/" : "";
  return DosPathStatus::Found;
}

// Runs of separators yield no empty parts: "\A\\B/" gives "A" and "B". The parts are views into
// Name's text, which must outlive them.
std::vector<std::string_view> Components(std::string_view Name) {
  std::vector<std::string_view> Parts;
  size_t I = 0;
  while (I < Name.size()) {
    while (I < Name.size() && IsSep(Name[I])) ++I;
    size_t J = I;
    while (J < Name.size() && !IsSep(Name[J])) ++J;
    if (J > I) Parts.push_back(Name.substr(I, J - I));
    I = J;
  }
  return Parts;
}

// Walks the directory components; Dir receives the host directory reached.
DosPathStatus WalkDirs(const std::vector<std::string_view>& Parts, size_t Count, std::string& Dir) {
  for (size_t I = 0; I < Count; ++I) {
    std::string_view Part = Parts[I];
    if (!ValidComponent(Part)) return DosPathStatus::BadName;
    std::string Next = Join(Dir, Part);
    bool IsDir = false;
    if (Part == "." || Part == ".." || Exists(Next, IsDir)) {
      // An exact match that is not a directory ends the walk: with a file "data" beside a
      // directory "DATA", "data\X" gives PathNotFound without a caseless search.
      if (Part != "." && Part != ".." && !IsDir) return DosPathStatus::PathNotFound;
    } else {
      std::string Match;
      if (!FindFolded(Dir, Part, Match)) return DosPathStatus::PathNotFound;
      Next = Join(Dir, Match);
      if (!Exists(Next, IsDir) || !IsDir) return DosPathStatus::PathNotFound;
    }
    Dir = Next;
  }
  return DosPathStatus::Found;
}

}  // namespace

bool ValidComponent(std::string_view Part) {
  // Read as unsigned, since a signed char above 127 would be negative and fail the control
  // character test.
  for (unsigned char C : Part) {
    if (C < 0x20 || C == '"' || C == '<' || C == '>' || C == '|' || C == ':' || C == '*' ||
        C == '?')
      return false;
  }
  return true;
}

bool DosNameEqual(std::string_view A, std::string_view B) {
  if (A.size() != B.size()) return false;
  for (size_t I = 0; I < A.size(); ++I)
    if (FoldUpper(A[I]) != FoldUpper(B[I])) return false;
  return true;
}

std::string DosUpper(std::string_view Name) {
  std::string Out(Name);
  for (char& C : Out) C = FoldUpper(C);
  return Out;
}

void SplitDosPath(std::string_view DosName, std::string& DirPart, std::string& LastPart) {
  size_t Cut = DosName.find_last_of("\\/");
  size_t DriveEnd = (DosName.size() >= 2 && DosName[1] == ':') ? 2 : 0;
  // No separator follows the drive: "C:B.DAT" splits into "C:" and "B.DAT".
  if (Cut == std::string_view::npos || Cut < DriveEnd) {
    DirPart = std::string(DosName.substr(0, DriveEnd));
    LastPart = std::string(DosName.substr(DriveEnd));
    return;
  }
  // Keep a lone leading separator: "\B" is B in the root directory.
  DirPart = std::string(DosName.substr(0, Cut == DriveEnd ? Cut + 1 : Cut));
  LastPart = std::string(DosName.substr(Cut + 1));
}

DosPathStatus ResolveDosDir(std::string_view DosDir, std::string& HostDir) {
  std::string_view Name = DosDir;
  std::string Dir;
  DosPathStatus S = StartOf(Name, Dir);
  if (S != DosPathStatus::Found) return S;
  auto Parts = Components(Name);
  S = WalkDirs(Parts, Parts.size(), Dir);
  if (S != DosPathStatus::Found) return S;
  HostDir = Dir.empty() ? "." : Dir;
  return DosPathStatus::Found;
}

DosPathStatus ResolveDosPath(std::string_view DosName, std::string& HostPath) {
  std::string_view Name = DosName;
  std::string Dir;
  DosPathStatus S = StartOf(Name, Dir);
  if (S != DosPathStatus::Found) return S;
  auto Parts = Components(Name);
  if (Parts.empty()) {
    if (Dir.empty()) return DosPathStatus::BadName;
    HostPath = Dir;  // a drive or the root directory itself
    return DosPathStatus::Found;
  }
  S = WalkDirs(Parts, Parts.size() - 1, Dir);
  if (S != DosPathStatus::Found) return S;

  std::string_view Last = Parts.back();
  if (!ValidComponent(Last)) return DosPathStatus::BadName;
  bool IsDir = false;
  std::string Exact = Join(Dir, Last);
  if (Last == "." || Last == ".." || Exists(Exact, IsDir)) {
    HostPath = Exact;
    return DosPathStatus::Found;
  }
  std::string Match;
  if (FindFolded(Dir, Last, Match)) {
    HostPath = Join(Dir, Match);
    return DosPathStatus::Found;
  }
  // Only the new last part is upper-cased; directories keep the case found on disk. With a
  // directory "Data", "data\new.dat" gives "Data/NEW.DAT" and NotFound.
  HostPath = Join(Dir, DosUpper(Last));
  return DosPathStatus::NotFound;
}

}  // namespace dos
