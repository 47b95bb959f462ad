#include "convert/Journal.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <fstream>
#include <sstream>

#include "convert/PutBack.h"

namespace {

constexpr const char* Magic = "histconv journal 1";
constexpr const char* TempName = "HISTCONV.JNL.NEW";

std::string Failure(const std::string& What) { return What + " (" + std::strerror(errno) + ")"; }

bool SyncDirectory() {
  int Fd = open(".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (Fd < 0) return false;
  bool Ok = fsync(Fd) == 0;
  close(Fd);
  return Ok;
}

bool SameFile(const std::string& Path, const JournalEntry& E) {
  struct stat St {};
  return lstat(Path.c_str(), &St) == 0 && St.st_dev == E.Dev && St.st_ino == E.Ino;
}

// Names may hold any byte but a line end; the journal is one value a line.
bool Read(JournalEntry& E) {
  std::ifstream In(JournalName, std::ios::binary);
  std::string Head, Ids;
  if (!std::getline(In, Head) || Head != Magic) return false;
  if (!std::getline(In, E.FirstHost) || !std::getline(In, E.MovedHost) || !std::getline(In, Ids))
    return false;
  std::istringstream Numbers(Ids);
  unsigned long long Dev = 0, Ino = 0;
  if (!(Numbers >> Dev >> Ino)) return false;
  E.Dev = static_cast<dev_t>(Dev);
  E.Ino = static_cast<ino_t>(Ino);
  return !E.FirstHost.empty() && !E.MovedHost.empty();
}

}  // namespace

std::string WriteJournal(const JournalEntry& E, int& Errno) {
  Errno = 0;
  std::string Text = std::string(Magic) + "\n" + E.FirstHost + "\n" + E.MovedHost + "\n" +
                     std::to_string(static_cast<unsigned long long>(E.Dev)) + " " +
                     std::to_string(static_cast<unsigned long long>(E.Ino)) + "\n";
  int Fd = open(TempName, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  if (Fd < 0) {
    Errno = errno;
    return Failure(std::string("could not write the journal ") + JournalName);
  }
  bool Ok =
      write(Fd, Text.data(), Text.size()) == static_cast<ssize_t>(Text.size()) && fsync(Fd) == 0;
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

std::string RemoveJournal() {
  if (unlink(JournalName) != 0 && errno != ENOENT)
    return Failure(std::string("could not remove the journal ") + JournalName);
  if (!SyncDirectory()) return Failure("could not sync the directory");
  return "";
}

RepairResult Repair(std::string& Said) {
  unlink(TempName);  // a journal that was never put in place
  struct stat St {};
  if (lstat(JournalName, &St) != 0) return RepairResult::None;
  JournalEntry E;
  if (!Read(E)) {
    Said = std::string(JournalName) +
           " is not a journal of this program; nothing was done. Remove it when no "
           "conversion is running, then run histconv again";
    return RepairResult::Failed;
  }
  if (SameFile(E.MovedHost, E)) {
    // The rename was made: whatever the new name holds now is the partial new file.
    std::string Why = PutBackHistory(E.FirstHost, E.MovedHost);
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
