#include "convert/PutBack.h"

#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "convert/HistNames.h"
#include "convert/HistoryHold.h"
#include "convert/HistoryPlace.h"
#include "dos/DosPath.h"
#include "dos/Rename.h"
#include "dos/Redirector.h"
#include "protr/PROTR.h"
#include "recmgr/RecMgrCodes.h"
#include "recmgr/RecordManager.h"

namespace convert {

namespace {

// A close whose commit failed leaves the file open, and on a server its lock with it;
// what it could not commit is gone (a lost session) or goes with the file, so it is
// asked once more.
void Close(std::string_view Literal) {
  std::string Name(Literal);
  BtrClose(Name);
  if (BtrStatus == StOk || BtrStatus == StNotOpen) return;
  Name = std::string(Literal);
  BtrClose(Name);
}

bool SameFile(const std::string& A, const std::string& B) {
  struct stat Sa {
  }, Sb{};
  return lstat(A.c_str(), &Sa) == 0 && lstat(B.c_str(), &Sb) == 0 && Sa.st_dev == Sb.st_dev &&
         Sa.st_ino == Sb.st_ino;
}

// Removes a record file together with its storage companions.
bool RemoveRecordFile(const std::string& Host, std::string& Why) {
  for (const char* Suffix : RecordFileCompanions()) unlink((Host + Suffix).c_str());
  if (unlink(Host.c_str()) == 0 || errno == ENOENT) return true;
  Why = "could not remove the new " + Host + " (" + std::strerror(errno) + ")";
  return false;
}

// Create builds a new record file under a hidden name beside it (".NAME.new-XXXXXX")
// and renames it into place; a run killed in between leaves that behind.
void RemoveUnfinishedCreates(const std::string& NewHost) {
  std::size_t Slash = NewHost.find_last_of('/');
  std::string Dir = Slash == std::string::npos ? "." : NewHost.substr(0, Slash);
  std::string Base = Slash == std::string::npos ? NewHost : NewHost.substr(Slash + 1);
  std::string Prefix = "." + dos::DosUpper(Base) + ".NEW-";
  DIR* D = opendir(Dir.c_str());
  if (!D) return;
  while (dirent* E = readdir(D)) {
    std::string Name = E->d_name;
    if (Name.size() > Prefix.size() && dos::DosUpper(Name.substr(0, Prefix.size())) == Prefix)
      unlink((Dir + "/" + Name).c_str());
  }
  closedir(D);
}

bool SameOnServer(const std::string& A, const std::string& B) {
  FileIdentity Ia, Ib;
  return IdentityOf(A, Ia) && IdentityOf(B, Ib) && Ia == Ib;
}

// On a server drive, both files are held alone first (waiting for a run killed a
// moment ago, whose sessions may not have ended yet); the remove and the rename pass
// this process's own holds.
std::string PutBackOnServer(const std::string& FirstHost, const std::string& MovedHost) {
  std::string NewName;
  if (Locate(HistName, NewName) && !SameOnServer(NewName, MovedHost)) {
    if (!HoldForRepair(NewName) || !dos::RemoveRedirected(NewName))
      return "could not remove the new " + dos::RedirectedShown(NewName) +
             " (another program has it open, or the server cannot be reached)";
  }
  if (!HoldForRepair(MovedHost))
    return "could not rename " + MovedHost + " back to " + FirstHost +
           " (another program has it open)";
  dos::RenameResult Result = dos::DosRenameFile(MovedHost, FirstHost, {});
  if (Result != dos::RenameResult::Done)
    return "could not rename " + MovedHost + " back to " + FirstHost + " (" +
           dos::RenameMessage(Result) + ")";
  return "";
}

}  // namespace

std::string PutBackHistory(const std::string& FirstHost, const std::string& MovedHost) {
  Close(HistName);
  Close(ReadName);
  if (HistoryOnServer()) return PutBackOnServer(FirstHost, MovedHost);
  std::string Why, NewHost;
  dos::DosPathStatus Found = dos::ResolveDosPath(HistName, NewHost);
  RemoveUnfinishedCreates(NewHost);
  // Whatever now answers to the history's name is the new file, unless it is the
  // history itself.
  if (Found == dos::DosPathStatus::Found && !SameFile(NewHost, MovedHost) &&
      !RemoveRecordFile(NewHost, Why))
    return Why;
  std::string Cause;
  dos::RenameResult Result =
      dos::RenameHostFile(MovedHost, FirstHost, RecordFileCompanions(), &Cause);
  if (Result != dos::RenameResult::Done)
    return "could not rename " + MovedHost + " back to " + FirstHost + " (" +
           dos::RenameMessage(Result) + (Cause.empty() ? "" : ": " + Cause) + ")";
  return "";
}

}  // namespace convert
