#include "convert/PutBack.h"

#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "convert/HistNames.h"
#include "dos/DosPath.h"
#include "dos/Rename.h"
#include "dos/ServerDrive.h"
#include "protr/PROTR.h"

namespace {

void Close(std::string_view Literal) {
  std::string Name(Literal);
  BtrClose(Name);
}

// Removes a record file together with its storage companions.
bool RemoveRecordFile(const std::string& Host, std::string& Why) {
  for (const char* Suffix : CompanionSuffixes) unlink((Host + Suffix).c_str());
  if (unlink(Host.c_str()) == 0 || errno == ENOENT) return true;
  Why = "could not remove the new " + Host + " (" + std::strerror(errno) + ")";
  return false;
}

}  // namespace

std::string PutBackHistory(const std::string& FirstHost, const std::string& MovedHost) {
  Close(HistName);
  Close(ReadName);
  std::string Why, NewHost;
  if (!ServerFileShown(HistName).empty()) {
    if (!RemoveServerFile(HistName)) return "could not remove the new " + ServerFileShown(HistName);
    RenameResult Result = DosRenameFile(OldName, MovedName);
    if (Result != RenameResult::Done)
      return "could not rename " + MovedHost + " back to " + FirstHost + " (" +
             RenameMessage(Result) + ")";
    return "";
  }
  if (ResolveDosPath(HistName, NewHost) == DosPathStatus::Found && !RemoveRecordFile(NewHost, Why))
    return Why;
  RenameResult Result = RenameHostFile(MovedHost, FirstHost);
  if (Result != RenameResult::Done)
    return "could not rename " + MovedHost + " back to " + FirstHost + " (" +
           RenameMessage(Result) + ")";
  return "";
}
