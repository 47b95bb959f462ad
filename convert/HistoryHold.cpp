// The record manager holds a shared flock on every record file that a process has
// open, so an exclusive flock that is granted means no other program has it open
// through the record manager, and none can open it while it is held. A raw SQLite
// connection takes POSIX record locks instead: on the lock bytes of the database file
// while it reads or writes, and on the shared-memory index (NAME-shm) for as long as it
// is open in write-ahead-log mode. A test lock on those bytes finds such a connection;
// holding them keeps new ones out. While the copy runs, a read lock on the index's
// writer byte keeps every writer out (it waits, then gives up with "file in use"),
// and readers keep reading.
#include "convert/HistoryHold.h"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <cerrno>

#include "convert/HistoryPlace.h"
#include "dos/ServerDrive.h"

namespace convert {

namespace {

// SQLite's lock bytes in a database file, and in its shared-memory index.
constexpr off_t DbLockFirst = 0x40000000, DbLockLen = 512;
constexpr off_t ShmWriterByte = 120, ShmOpenByte = 128;

int HistFd = -1, ShmFd = -1, WriterFd = -1;

// On a server drive: whether the hold against writers was taken.
bool WritersHeld = false;

const dos::ServerFileHooks* Hooks() { return dos::GetServerFileHooks(); }

dos::HoldResult HoldOnServer(const std::string& Name, dos::HoldKind Kind, bool Wait) {
  const dos::ServerFileHooks* H = Hooks();
  return H ? H->Hold(HistoryServer(), Name, Kind, Wait) : dos::HoldResult::Failed;
}

// Waits at most the busy time: a run killed a moment ago holds the history until the
// server has seen its sessions end.
std::string HoldHistoryOnServer(const std::string& Name) {
  switch (HoldOnServer(Name, dos::HoldKind::Alone, true)) {
    case dos::HoldResult::Held:
    case dos::HoldResult::Missing:  // left to the rename, which says so
      return "";
    case dos::HoldResult::InUse:
      return "open through the record manager";
    case dos::HoldResult::Failed:
      break;
  }
  return "the server could not be asked whether another program has it open";
}

int OpenEither(const std::string& Path) {
  int Fd = open(Path.c_str(), O_RDWR | O_CLOEXEC);
  if (Fd < 0 && (errno == EACCES || errno == EROFS || errno == EPERM))
    Fd = open(Path.c_str(), O_RDONLY | O_CLOEXEC);
  return Fd;
}

bool Writable(int Fd) { return (fcntl(Fd, F_GETFL) & O_ACCMODE) == O_RDWR; }

// Another process holds a lock on those bytes: its pid, else 0.
pid_t LockedByOther(int Fd, off_t Start, off_t Len) {
  struct flock L {};
  L.l_type = F_WRLCK;
  L.l_whence = SEEK_SET;
  L.l_start = Start;
  L.l_len = Len;
  if (fcntl(Fd, F_GETLK, &L) != 0 || L.l_type == F_UNLCK) return 0;
  return L.l_pid > 0 ? L.l_pid : -1;
}

bool Lock(int Fd, short Type, off_t Start, off_t Len) {
  struct flock L {};
  L.l_type = Type;
  L.l_whence = SEEK_SET;
  L.l_start = Start;
  L.l_len = Len;
  return fcntl(Fd, F_SETLK, &L) == 0;
}

void CloseFd(int& Fd) {
  if (Fd >= 0) close(Fd);
  Fd = -1;
}

std::string InSqlite(pid_t Pid) {
  return "open as an SQLite database" +
         (Pid > 0 ? " in process " + std::to_string(Pid) : std::string());
}

}  // namespace

std::string HoldHistory(const std::string& Host) {
  Release();
  if (HistoryOnServer()) return HoldHistoryOnServer(Host);
  // A file this run cannot open is left to the rename and the record manager, which
  // say what is wrong with it.
  HistFd = OpenEither(Host);
  if (HistFd < 0) return "";
  if (flock(HistFd, LOCK_EX | LOCK_NB) != 0) {
    Release();
    return "open through the record manager";
  }
  // Test first, for the other process's number; the lock itself settles a race.
  pid_t Pid = LockedByOther(HistFd, DbLockFirst, DbLockLen);
  if (Pid || (Writable(HistFd) && !Lock(HistFd, F_WRLCK, DbLockFirst, DbLockLen))) {
    Release();
    return InSqlite(Pid);
  }
  ShmFd = OpenEither(Host + "-shm");
  if (ShmFd >= 0) {
    Pid = LockedByOther(ShmFd, ShmOpenByte, 1);
    if (Pid || (Writable(ShmFd) && !Lock(ShmFd, F_WRLCK, ShmOpenByte, 1))) {
      Release();
      return InSqlite(Pid);
    }
  }
  return "";
}

void ReleaseForOpen(const std::string& MovedHost) {
  if (HistoryOnServer()) {
    // The record manager's open needs only the hold alone gone: the writers' lock is
    // another one, and nobody can have got in between.
    WritersHeld = HoldOnServer(MovedHost, dos::HoldKind::Writers, false) == dos::HoldResult::Held;
    if (const dos::ServerFileHooks* H = Hooks())
      H->LetGo(HistoryServer(), MovedHost, dos::HoldKind::Alone);
    return;
  }
  // Closing the descriptors drops the flock and every record lock taken through them.
  CloseFd(ShmFd);
  CloseFd(HistFd);
}

std::string HoldAgainstWriters(const std::string& MovedHost) {
  if (HistoryOnServer()) return WritersHeld ? "" : "its writers could not be kept out";
  // Record files are in write-ahead-log mode, whose index exists while one is open;
  // without one there is nothing to hold.
  if (WriterFd < 0) WriterFd = open((MovedHost + "-shm").c_str(), O_RDONLY | O_CLOEXEC);
  if (WriterFd < 0) return "";
  // The descriptor stays open even so: closing it now would drop the record
  // manager's own locks on the index.
  if (!Lock(WriterFd, F_RDLCK, ShmWriterByte, 1)) return "being written";
  return "";
}

bool HeldThroughout() {
  const dos::ServerFileHooks* H = Hooks();
  return !HistoryOnServer() || (H && H->HeldThroughout(HistoryServer()));
}

void Release() {
  if (HistoryOnServer()) {
    WritersHeld = false;
    if (const dos::ServerFileHooks* H = Hooks()) H->LetGoAll(HistoryServer());
    return;
  }
  // Closing any descriptor of the index drops every lock of this process on it.
  CloseFd(WriterFd);
  CloseFd(ShmFd);
  CloseFd(HistFd);
}

bool HoldForRepair(const std::string& Host) {
  if (!HistoryOnServer()) return true;
  dos::HoldResult R = HoldOnServer(Host, dos::HoldKind::Alone, true);
  return R == dos::HoldResult::Held || R == dos::HoldResult::Missing;
}

void AwaitEarlierHolds(const std::string& Host) {
  if (!HistoryOnServer()) return;
  HoldForRepair(Host);
  Release();
}

}  // namespace convert
