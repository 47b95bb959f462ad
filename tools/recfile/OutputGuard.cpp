#include "tools/recfile/OutputGuard.h"

#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>

#include "dos/DosPath.h"
#include "tools/recfile/FileErrors.h"
#include "tools/recfile/Output.h"
#include "tools/recfile/ToolError.h"

namespace recfile {

namespace {

// A name as a place on disk: its path, and the file there, if there is one.
struct Place {
  std::string Path;
  bool Exists = false;
  bool Regular = false;
  dev_t Device = 0;
  ino_t Inode = 0;
};

Place FromStat(std::string Path, const struct stat& St) {
  Place P;
  P.Path = std::move(Path);
  P.Exists = true;
  P.Regular = S_ISREG(St.st_mode);
  P.Device = St.st_dev;
  P.Inode = St.st_ino;
  return P;
}

Place PlaceOf(const std::string& Path) {
  struct stat St {};
  if (!Path.empty() && stat(Path.c_str(), &St) == 0) return FromStat(Path, St);
  Place P;
  P.Path = Path;
  return P;
}

// Where a record file name leads: the entry it matches (letter case aside), or where a
// new file of that name would go. Nothing for a name that leads nowhere.
std::vector<Place> DosPlaces(const std::string& Name) {
  std::string Host;
  dos::DosPathStatus Status = dos::ResolveDosPath(Name, Host);
  if (Status != dos::DosPathStatus::Found && Status != dos::DosPathStatus::NotFound) return {};
  return {PlaceOf(Host)};
}

std::filesystem::path Canonical(const std::string& Path) {
  std::error_code Failed;
  std::filesystem::path P = std::filesystem::weakly_canonical(Path, Failed);
  return Failed ? std::filesystem::path(Path).lexically_normal() : P;
}

// The same file, or, where neither exists yet, the same place for one.
bool Same(const Place& A, const Place& B) {
  if (A.Exists && B.Exists) return A.Device == B.Device && A.Inode == B.Inode;
  if (A.Exists || B.Exists || A.Path.empty() || B.Path.empty()) return false;
  return Canonical(A.Path) == Canonical(B.Path);
}

// The places of a spared file.
std::vector<Place> PlacesOf(const SparedFile& F) {
  switch (F.Is) {
    case SparedFile::DosName:
      return DosPlaces(F.Name);
    case SparedFile::HostName:
      return {PlaceOf(F.Name)};
    case SparedFile::StandardInput: {
      struct stat St {};
      if (fstat(STDIN_FILENO, &St) == 0 && S_ISREG(St.st_mode)) return {FromStat("", St)};
      return {};
    }
  }
  return {};
}

// Standard output sent to a file: never one that the command reads or makes.
void CheckStandardOutput(const std::vector<SparedFile>& Files) {
  struct stat St {};
  if (fstat(STDOUT_FILENO, &St) != 0 || !S_ISREG(St.st_mode)) return;
  Place Out = FromStat("", St);
  for (const SparedFile& F : Files)
    for (const Place& P : PlacesOf(F))
      if (Same(Out, P))
        throw UsageError("standard output is " + F.What + " (" + F.Name + ")" +
                         ", which the output would overwrite; send it elsewhere or give -o");
}

}  // namespace

std::vector<SparedFile> RecordFileAndDesc(const std::string& Name, const std::string& DescPath) {
  std::vector<SparedFile> Files = {{Name, "the record file", SparedFile::DosName}};
  if (!DescPath.empty()) Files.push_back({DescPath, "the description", SparedFile::HostName});
  return Files;
}

void CheckOutputSpares(const std::vector<SparedFile>& Files) {
  const std::string& Out = OutputPath();
  if (Out.empty()) return CheckStandardOutput(Files);
  // The file the rename replaces, and the one a record file name would reach.
  std::vector<Place> Targets = {PlaceOf(Out)};
  for (const Place& P : DosPlaces(Out))
    if (!Same(P, Targets.front())) Targets.push_back(P);
  for (const SparedFile& F : Files)
    for (const Place& P : PlacesOf(F))
      for (const Place& T : Targets)
        if (Same(T, P))
          throw UsageError(Out + ": -o names " + F.What + " itself (" + F.Name +
                           "), which the output would replace; give another name");
  for (const Place& T : Targets)
    if (T.Regular && HasRecordFileHeader(T.Path))
      throw UsageError(Out + ": -o names a record file" +
                       (T.Path == Out ? std::string()
                                      : " (" + T.Path +
                                            ": record file names match without regard to "
                                            "letter case)") +
                       ", which the output would replace; give another name");
}

}  // namespace recfile
