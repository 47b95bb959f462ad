#include "dos/Rename.h"

#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <vector>

#include "dos/DosPath.h"
#include "dos/RunError.h"
#include "dos/Redirector.h"

namespace dos {

namespace {

// lstat also counts a dangling symbolic link, which occupies its name just as a file does.
bool EntryExists(const std::string& Path) {
  struct stat St {};
  return lstat(Path.c_str(), &St) == 0;
}

// Refused access shares a code with an existing target, so EACCES reads "File already exists";
// System in RenameHostFile puts the actual reason into Why.
RenameResult FromErrno(int Err) {
  switch (Err) {
    case EEXIST:
    case ENOTEMPTY:
    case EACCES:
    case EPERM:
    case EROFS:
    case EBUSY:
      return RenameResult::AlreadyExists;
    case ENOENT:
      return RenameResult::FileNotFound;
    case ENOTDIR:
      return RenameResult::PathNotFound;
    case EXDEV:
      return RenameResult::AcrossDisks;
    case ENAMETOOLONG:
    case EINVAL:
      return RenameResult::BadName;
    default:
      return RenameResult::Other;
  }
}

// One rename that cannot replace anything; 0 or an errno value.
int RenameNoReplace(const std::string& From, const std::string& To) {
  // The kernel tests for the target and renames in one step, so a file created meanwhile gives
  // EEXIST instead of being overwritten.
  if (renameat2(AT_FDCWD, From.c_str(), AT_FDCWD, To.c_str(), RENAME_NOREPLACE) == 0) return 0;
  int Err = errno;
  if (Err != EINVAL && Err != ENOSYS) return Err;
  // A file system without the no-replace rename: a hard link cannot replace either.
  if (link(From.c_str(), To.c_str()) != 0) return errno;
  // For a moment the file has both names. If the old one cannot be removed, the new one is taken
  // away again; errno is saved first because the second unlink may change it.
  if (unlink(From.c_str()) != 0) {
    Err = errno;
    unlink(To.c_str());
    return Err;
  }
  return 0;
}

// The drive letter a name gives, upper-cased; 0 for the current drive.
char DriveOf(std::string_view Name) {
  return (Name.size() >= 2 && Name[1] == ':') ? DosUpper(Name.substr(0, 1))[0] : '\0';
}

RenameResult FromPathStatus(DosPathStatus S) {
  switch (S) {
    case DosPathStatus::NotFound:
      return RenameResult::FileNotFound;
    case DosPathStatus::PathNotFound:
      return RenameResult::PathNotFound;
    case DosPathStatus::BadName:
      return RenameResult::BadName;
    default:
      return RenameResult::Other;  // an invalid drive
  }
}

}  // namespace

const char* RenameMessage(RenameResult Result) {
  switch (Result) {
    case RenameResult::Done:
      return "";
    case RenameResult::AlreadyExists:
      return "File already exists";
    case RenameResult::FileNotFound:
      return "File not found";
    case RenameResult::PathNotFound:
      return "Path not found";
    case RenameResult::AcrossDisks:
      return "Rename across disks";
    case RenameResult::BadName:
      return "Bad file name";
    case RenameResult::Other:
      break;
  }
  return "Illegal function call";
}

RenameResult RenameHostFile(const std::string& From, const std::string& To, Companions With,
                            std::string* Why) {
  auto Say = [Why](RenameResult R, const std::string& Cause) {
    if (Why) *Why = Cause;
    return R;
  };
  auto System = [&](int Err, const std::string& Cause) {
    std::string Text = std::strerror(Err);
    if (Err == EACCES || Err == EPERM) Text = "the directory may not be changed (" + Text + ")";
    if (Err == EROFS) Text = "the directory is on a read-only file system";
    return Say(FromErrno(Err), Cause + Text);
  };
  // A companion left under the new name would be taken for the moved file's own.
  for (const char* Suffix : With)
    if (EntryExists(To + Suffix))
      return Say(RenameResult::AlreadyExists, To + Suffix + " exists already");
  // The main file moves before its companions, so a refusal here needs no undoing: nothing has
  // moved yet.
  if (int Err = RenameNoReplace(From, To)) {
    if (Err == EEXIST) return Say(RenameResult::AlreadyExists, To + " exists already");
    return System(Err, "");
  }

  // Suffixes already moved, in order, so that a later failure knows which companions to take back
  // before the main file.
  std::vector<const char*> Moved;
  for (const char* Suffix : With) {
    if (!EntryExists(From + Suffix)) continue;
    if (int Err = RenameNoReplace(From + Suffix, To + Suffix)) {
      // Put everything back as it was.
      for (const char* Back : Moved) RenameNoReplace(To + Back, From + Back);
      RenameNoReplace(To, From);
      return System(Err, "moving " + From + Suffix + ": ");
    }
    Moved.push_back(Suffix);
  }
  return RenameResult::Done;
}

RenameResult DosRenameFile(std::string_view From, std::string_view To, Companions With,
                           std::string* Why) {
  // A rename that involves a redirected drive: the redirector's, within one drive's
  // files.
  Redirected FromKind = IsRedirected(From), ToKind = IsRedirected(To);
  if (FromKind != Redirected::No || ToKind != Redirected::No) {
    if (FromKind == Redirected::BadName || ToKind == Redirected::BadName)
      return RenameResult::BadName;
    if (FromKind != ToKind) return RenameResult::AcrossDisks;
    return RedirectedRename(From, To);
  }
  std::string FromHost, ToHost;
  DosPathStatus S = ResolveDosPath(From, FromHost);
  if (S != DosPathStatus::Found) return FromPathStatus(S);
  char FromDrive = DriveOf(From), ToDrive = DriveOf(To);
  if (FromDrive && ToDrive && FromDrive != ToDrive) return RenameResult::AcrossDisks;
  S = ResolveDosPath(To, ToHost);
  if (S == DosPathStatus::Found) {
    if (Why) *Why = ToHost + " exists already";
    return RenameResult::AlreadyExists;
  }
  if (S != DosPathStatus::NotFound) return FromPathStatus(S);
  return RenameHostFile(FromHost, ToHost, With, Why);
}

void DosRename(std::string_view From, std::string_view To, Companions With,
               std::source_location Where) {
  std::string Why;
  RenameResult Result = DosRenameFile(From, To, With, &Why);
  if (Result == RenameResult::Done) return;
  std::string Detail = "renaming " + std::string(From) + " to " + std::string(To);
  if (!Why.empty()) Detail += ": " + Why;
  // Throws, so DosRename returns only after success. Passing Where on makes the report name
  // DosRename's caller.
  RunError(RenameMessage(Result), Detail, Where);
}

}  // namespace dos
