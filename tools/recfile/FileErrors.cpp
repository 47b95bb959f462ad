#include "tools/recfile/FileErrors.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cctype>
#include <cstdio>
#include <cstring>

#include "dos/DosPath.h"
#include "recmgr/RecMgrCodes.h"
#include "recmgr/StatusText.h"

namespace recfile {

const char* const ForeignFileAdvice =
    "a file of another record manager (the DOS system's own files among them) cannot be "
    "read here: unload it on the system that wrote it, in the unload format (each record "
    "as its length, a comma, its bytes and CR LF), then make a file with `recfile create` "
    "and bring the records in with `recfile load`";

namespace {

std::string Permissions(const struct stat& St) {
  char Text[10];
  const char* Letters = "rwxrwxrwx";
  for (int I = 0; I < 9; ++I) Text[I] = (St.st_mode & (0400 >> I)) ? Letters[I] : '-';
  Text[9] = '\0';
  return std::string(Text) + ", owner uid " + std::to_string(St.st_uid);
}

// Whether the file starts as every SQLite database does.
bool LooksLikeSqlite(const std::string& Host) {
  std::FILE* F = std::fopen(Host.c_str(), "rb");
  if (!F) return false;
  char Head[16] = {};
  size_t Got = std::fread(Head, 1, sizeof Head, F);
  std::fclose(F);
  return Got == sizeof Head && std::memcmp(Head, "SQLite format 3", 16) == 0;
}

std::string WhyNotOpened(const std::string& Path, int16_t Status) {
  std::string Host;
  DosPathStatus Resolved = ResolveDosPath(Path, Host);
  if (Resolved == DosPathStatus::BadDrive) {
    std::string Drive = DosUpper(Path.substr(0, 1));
    std::string Lower(1, static_cast<char>(std::tolower(static_cast<unsigned char>(Drive[0]))));
    return "the drive " + Drive +
           ": stands for no directory; set the environment variable "
           "RECMGR_DRIVE_" +
           Drive + " to the directory it stands for (for example RECMGR_DRIVE_" + Drive +
           "=/srv/dos/" + Lower + ")";
  }
  if (Resolved == DosPathStatus::BadName)
    return StatusText(Status) +
           ": the name is not one DOS can hold (no blanks, control "
           "characters or any of \" < > | : * ?)";
  if (Resolved == DosPathStatus::PathNotFound)
    return StatusText(Status) + ": a directory on the way to it does not exist";
  struct stat St {};
  bool Exists = Resolved == DosPathStatus::Found && stat(Host.c_str(), &St) == 0;
  if (Exists && S_ISDIR(St.st_mode))
    return "it is a directory, not a record file; give the name of a record file";
  switch (Status) {
    case StFileNotFound:
      return StatusText(Status) +
             ": there is no such file (names match without regard to "
             "letter case); check the name and the current directory";
    case StAccessDenied:
      if (Exists && access(Host.c_str(), R_OK) != 0)
        return StatusText(Status) + ": you may not read " + Host + " (" + Permissions(St) +
               "); ask its owner for read access, or run recfile as a user who may read it";
      return StatusText(Status) + ": the file or its directory may not be written (" +
             (Exists ? Permissions(St) : std::string("no such file")) +
             "); dump, stat and verify can still read it";
    case StNotRecordFile:
      if (Exists && LooksLikeSqlite(Host))
        return StatusText(Status) +
               ": it is an SQLite database, but no record file of this "
               "system that can be read: a damaged record file, one of a newer format, or "
               "another program's database";
      return StatusText(Status) + ": it is no record file of this system; " + ForeignFileAdvice;
    case StInvalidOwner:
      return StatusText(Status) +
             ": the file has an owner name; give it in the environment "
             "variable RECFILE_OWNER";
    case StFileInUse:
    case StIncompatibleMode:
      return StatusText(Status) +
             ": another program has the file open; try again when it "
             "has closed it";
    default:
      return StatusText(Status);
  }
}

}  // namespace

std::string OpenFailureText(const std::string& Path, int16_t Status) {
  return Path + ": cannot open: " + WhyNotOpened(Path, Status);
}

}  // namespace recfile
