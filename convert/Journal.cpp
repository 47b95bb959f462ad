#include "convert/Journal.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <fstream>
#include <sstream>

#include "convert/HistoryHold.h"
#include "convert/PutBack.h"
#include "dos/ServerDrive.h"

namespace convert {

namespace {

constexpr const char* Magic = "histconv journal 1";
constexpr const char* TempName = "HISTCONV.JNL.NEW";

std::string Failure(const std::string& What) { return What + " (" + std::strerror(errno) + ")"; }

const dos::ServerFileHooks& Server() {
  static const dos::ServerFileHooks None{};
  const dos::ServerFileHooks* H = dos::GetServerFileHooks();
  return H ? *H : None;
}

bool SyncDirectory() {
  int Fd = open(".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (Fd < 0) return false;
  bool Ok = fsync(Fd) == 0;
  close(Fd);
  return Ok;
}

bool SameFile(const std::string& Path, const JournalEntry& E) {
  FileIdentity Id;
  return IdentityOf(Path, Id) && Id == E.Id;
}

// Names may hold any byte but a line end; the journal is one value a line.
std::string Text(const JournalEntry& E) {
  return std::string(Magic) + "\n" + E.FirstHost + "\n" + E.MovedHost + "\n" +
         std::to_string(E.Id.Dev) + " " + std::to_string(E.Id.Ino) + "\n";
}

bool Parse(const std::string& Body, JournalEntry& E) {
  std::istringstream In(Body);
  std::string Head, Ids;
  if (!std::getline(In, Head) || Head != Magic) return false;
  if (!std::getline(In, E.FirstHost) || !std::getline(In, E.MovedHost) || !std::getline(In, Ids))
    return false;
  std::istringstream Numbers(Ids);
  if (!(Numbers >> E.Id.Dev >> E.Id.Ino)) return false;
  return !E.FirstHost.empty() && !E.MovedHost.empty();
}

enum class Found { None, Journal, Unreadable };

Found ReadJournal(std::string& Body) {
  if (HistoryOnServer()) {
    int Got = Server().ReadJournal ? Server().ReadJournal(HistoryServer(), JournalName, Body) : -1;
    return Got > 0 ? Found::Journal : Got == 0 ? Found::None : Found::Unreadable;
  }
  unlink(TempName);  // a journal that was never put in place
  struct stat St {};
  if (lstat(JournalName, &St) != 0) return Found::None;
  std::ifstream In(JournalName, std::ios::binary);
  std::ostringstream All;
  All << In.rdbuf();
  Body = All.str();
  return Found::Journal;
}

std::string WriteOnServer(const JournalEntry& E) {
  if (Server().WriteJournal && Server().WriteJournal(HistoryServer(), JournalName, Text(E)))
    return "";
  return "could not write the journal " + JournalShown();
}

std::string WriteLocal(const JournalEntry& E, int& Errno) {
  std::string Body = Text(E);
  int Fd = open(TempName, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  if (Fd < 0) {
    Errno = errno;
    return Failure(std::string("could not write the journal ") + JournalName);
  }
  bool Ok =
      write(Fd, Body.data(), Body.size()) == static_cast<ssize_t>(Body.size()) && fsync(Fd) == 0;
  if (!Ok && errno == 0) errno = EIO;
  int Err = errno;
  close(Fd);
  // Renamed into place, so that a journal is never seen half written.
  if (Ok && rename(TempName, JournalName) != 0) {
    Ok = false;
    Err = errno;
  }
  if (Ok && !SyncDirectory()) {
    Ok = false;
    Err = errno;
    unlink(JournalName);
  }
  if (Ok) return "";
  unlink(TempName);
  Errno = errno = Err;
  return Failure(std::string("could not write the journal ") + JournalName);
}

}  // namespace

std::string JournalShown() {
  if (!HistoryOnServer()) return JournalName;
  return dos::ServerFileShown(JournalName) + " (a row of its table recmgr_journals)";
}

std::string WriteJournal(const JournalEntry& E, int& Errno) {
  Errno = 0;
  return HistoryOnServer() ? WriteOnServer(E) : WriteLocal(E, Errno);
}

std::string RemoveJournal() {
  if (HistoryOnServer()) {
    if (Server().RemoveJournal && Server().RemoveJournal(HistoryServer(), JournalName)) return "";
    return "could not remove the journal " + JournalShown();
  }
  if (unlink(JournalName) != 0 && errno != ENOENT)
    return Failure(std::string("could not remove the journal ") + JournalName);
  if (!SyncDirectory()) return Failure("could not sync the directory");
  return "";
}

RepairResult Repair(std::string& Said) {
  std::string Body;
  switch (ReadJournal(Body)) {
    case Found::None:
      return RepairResult::None;
    case Found::Unreadable:
      Said = "could not read the journal " + JournalShown() + "; nothing was done";
      return RepairResult::Failed;
    case Found::Journal:
      break;
  }
  JournalEntry E;
  if (!Parse(Body, E)) {
    Said = JournalShown() +
           " is not a journal of this program; nothing was done. Remove it when no "
           "conversion is running, then run histconv again";
    return RepairResult::Failed;
  }
  if (SameFile(E.MovedHost, E)) {
    // The rename was made: whatever the new name holds now is the partial new file.
    std::string Why = PutBackHistory(E.FirstHost, E.MovedHost);
    Release();
    if (!Why.empty()) {
      Said = "an earlier conversion did not finish, and it could not be undone: " + Why +
             ". The old history is unchanged in " + E.MovedHost + "; run histconv again when " +
             "that is mended";
      return RepairResult::Failed;
    }
    Said =
        "an earlier conversion did not finish; it was undone: the partial new file is "
        "removed and the history is back under its name " +
        E.FirstHost;
  } else if (SameFile(E.FirstHost, E)) {
    // A run killed in between may still hold the history on a server for a moment.
    AwaitEarlierHolds(E.FirstHost);
    Said =
        "an earlier conversion stopped before it renamed " + E.FirstHost + "; nothing had changed";
  } else {
    Said = "an earlier conversion did not finish, and its history file is neither " + E.FirstHost +
           " nor " + E.MovedHost + " any more; nothing was undone";
  }
  std::string Why = RemoveJournal();
  if (!Why.empty()) {
    Said += "; but " + Why;
    return RepairResult::Failed;
  }
  return RepairResult::Repaired;
}

}  // namespace convert
