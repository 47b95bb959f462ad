/*
 * Lets a run record which file it is about to rename, and lets a later run that finds the record
 * undo what was left half done. Text and Parse are two directions of one four-line format and must
 * change together; the record manager stores the result. Repair goes by the file's identity, not
 * its name alone, to learn how far the earlier run got, then mends the files first and drops the
 * journal last.
 */
#include "convert/Journal.h"

#include <cerrno>
#include <sstream>

#include "convert/HistoryHold.h"
#include "convert/PutBack.h"
#include "dos/Redirector.h"
#include "recmgr/FileServices.h"
#include "recmgr/RecMgrCodes.h"

namespace convert {

namespace {

constexpr const char* Magic = "histconv journal 1";

// What failed, with the record manager's words for why.
std::string Failure(const std::string& What, const std::string& Why) {
  return What + (Why.empty() ? std::string() : " (" + Why + ")");
}

bool SameFile(const std::string& Path, const JournalEntry& E) {
  FileIdentity Id;
  return IdentityOf(Path, Id) && Id == E.Id;
}

// Names may hold any byte but a line end; the journal is one value a line.
std::string Text(const JournalEntry& E) {
  // With device 5 and inode 77 the last line reads "5 77"; a file on a server has 0 as its first
  // number.
  return std::string(Magic) + "\n" + E.FirstHost + "\n" + E.MovedHost + "\n" +
         std::to_string(E.Id.Dev) + " " + std::to_string(E.Id.Ino) + "\n";
}

// On false, E may be partly filled and must not be used.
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

// Unreadable is kept apart from None so that Repair stops instead of taking a failed read for a
// finished run.
enum class Found { None, Journal, Unreadable };

Found ReadJournal(std::string& Body) {
  switch (recmgr::ReadJournal(JournalName, Body)) {
    case StOk:
      return Found::Journal;
    case StFileNotFound:
      return Found::None;
    default:
      return Found::Unreadable;
  }
}

}  // namespace

std::string JournalShown() {
  if (!HistoryOnServer()) return JournalName;
  return dos::RedirectedShown(JournalName) + " (a row of its table recmgr_journals)";
}

std::string WriteJournal(const JournalEntry& E, int& Errno) {
  Errno = 0;
  std::string Why;
  int16_t St = recmgr::WriteJournal(JournalName, Text(E), Why);
  if (St == StOk) return "";
  if (St == StAccessDenied) Errno = EACCES;
  return Failure("could not write the journal " + JournalShown(), Why);
}

std::string RemoveJournal() {
  std::string Why;
  if (recmgr::RemoveJournal(JournalName, Why) == StOk) return "";
  return Failure("could not remove the journal " + JournalShown(), Why);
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
  // A match here shows that the rename happened, even when a file also stands under the first
  // name: that one has another identity.
  if (SameFile(E.MovedHost, E)) {
    // The rename was made: whatever the new name holds now is the partial new file.
    std::string Why = PutBackHistory(E.FirstHost, E.MovedHost);
    // Holds taken while putting back end before the result is looked at, so a failure does not
    // keep them either.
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
  // This comes after the files are back: a run killed just before it leaves the history under its
  // first name, and the next Repair takes the second branch and only removes the journal.
  std::string Why = RemoveJournal();
  if (!Why.empty()) {
    Said += "; but " + Why;
    return RepairResult::Failed;
  }
  return RepairResult::Repaired;
}

}  // namespace convert
