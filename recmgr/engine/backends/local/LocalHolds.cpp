// Holds of this process on local record files (File Services), against every other
// program: those that open the file through a record manager and those that open it as
// a database of their own (SQLite's locks; an LMDB file has none of them, and the tests
// of SQLite's bytes find nothing there).
//
// The record manager holds a shared flock on every record file that a process has open,
// so an exclusive flock that is granted means no other program has it open through the
// record manager, and none can open it while it is held. A raw SQLite connection takes
// POSIX record locks instead: on the lock bytes of the database file while it reads or
// writes, and on the shared-memory index (NAME-shm) for as long as it is open in
// write-ahead-log mode. A test lock on those bytes finds such a connection; holding them
// keeps new ones out. While this process has the file open, a read lock on the writer
// gate's byte of the record manager's lock space keeps every writer through a record
// manager out, whichever store keeps the file, and one on the index's writer byte every
// raw SQLite writer (each waits, then gives up with "file in use"); readers keep reading.
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <map>

#include "recmgr/engine/Engine.h"
#include "recmgr/engine/backends/local/LocalFiles.h"
#include "recmgr/format/FileFormat.h"

namespace recmgr::engine {
namespace {

// SQLite's lock bytes in a database file, and in its shared-memory index.
constexpr off_t DbLockFirst = 0x40000000, DbLockLen = 512;
constexpr off_t ShmWriterByte = 120, ShmOpenByte = 128;

struct Held {
  int File = -1, Shm = -1, Writer = -1, Gate = -1;
};

// By the file's identity, which a rename keeps; never destroyed, as the descriptors may
// outlive static destructors.
std::map<std::string, Held>& Holds() {
  static auto* M = new std::map<std::string, Held>;
  return *M;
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

// Closing any descriptor of the index drops every lock of this process on it.
void LetGoAlone(Held& H) {
  CloseFd(H.Shm);
  CloseFd(H.File);
}

int16_t HoldAlone(const std::string& Path, std::string& Why) {
  std::string Id;
  if (IdentityLocal(FilePlace{nullptr, "", Path, true}, Id) == StOk && Holds()[Id].File >= 0)
    return StOk;
  // A file this process cannot open is left to what comes next (a rename, an open),
  // which says what is wrong with it.
  int Fd = OpenEither(Path);
  if (Fd < 0) return errno == ENOENT ? StFileNotFound : StOk;
  struct stat St {};
  fstat(Fd, &St);
  Held& H = Holds()[std::to_string(St.st_dev) + ":" + std::to_string(St.st_ino)];
  CloseFd(H.File);
  H.File = Fd;
  auto Refuse = [&](std::string Reason) {
    LetGoAlone(H);
    Why = std::move(Reason);
    return StFileInUse;
  };
  if (flock(H.File, LOCK_EX | LOCK_NB) != 0) return Refuse("open through the record manager");
  // Test first, for the other process's number; the lock itself settles a race.
  pid_t Pid = LockedByOther(H.File, DbLockFirst, DbLockLen);
  if (Pid || (Writable(H.File) && !Lock(H.File, F_WRLCK, DbLockFirst, DbLockLen)))
    return Refuse(InSqlite(Pid));
  H.Shm = OpenEither(Path + "-shm");
  if (H.Shm >= 0) {
    Pid = LockedByOther(H.Shm, ShmOpenByte, 1);
    if (Pid || (Writable(H.Shm) && !Lock(H.Shm, F_WRLCK, ShmOpenByte, 1)))
      return Refuse(InSqlite(Pid));
  }
  return StOk;
}

int16_t HoldWriters(const Backend& Of, const FilePlace& Place, std::string& Why) {
  // Only while this process has the file open: the index is then the live one, and
  // SQLite's own opening has passed.
  FilePlace P = Place;
  P.Exists = true;
  std::string Key;
  if (ProbeLocal(P, Key) != StOk || !P.Exists || !FindOpenFile(Of, Key)) return StOk;
  Held& H = Holds()[Key];
  if (H.Gate >= 0) return StOk;
  H.Gate = open(Place.Name.c_str(), O_RDONLY | O_CLOEXEC);
  if (H.Gate >= 0 && !Lock(H.Gate, F_RDLCK, static_cast<off_t>(format::WriterGateByte), 1)) {
    Why = "being written";
    return StFileInUse;
  }
  if (H.Writer >= 0) return StOk;
  // SQLite's files are in write-ahead-log mode, whose index exists while one is open;
  // without one there is nothing to hold. The descriptor stays open even so: closing it
  // would drop the record manager's own locks on the index.
  H.Writer = open((Place.Name + "-shm").c_str(), O_RDONLY | O_CLOEXEC);
  if (H.Writer < 0) return StOk;
  if (!Lock(H.Writer, F_RDLCK, ShmWriterByte, 1)) {
    Why = "being written";
    return StFileInUse;
  }
  return StOk;
}

}  // namespace

int16_t LocalBackend::Hold(const FilePlace& Place, HoldKind Kind, bool, std::string& Why) const {
  return Kind == HoldKind::Alone ? HoldAlone(Place.Name, Why) : HoldWriters(*this, Place, Why);
}

void LocalBackend::LetGo(const FilePlace& Place, HoldKind Kind) const {
  std::string Id;
  if (IdentityLocal(Place, Id) != StOk) return;
  auto It = Holds().find(Id);
  if (It == Holds().end()) return;
  if (Kind == HoldKind::Alone) {
    LetGoAlone(It->second);
  } else {
    CloseFd(It->second.Writer);
    CloseFd(It->second.Gate);
  }
}

void LocalBackend::LetGoAll(const FilePlace&) const {
  for (auto& [Path, H] : Holds()) {
    CloseFd(H.Writer);
    CloseFd(H.Gate);
    LetGoAlone(H);
  }
  Holds().clear();
}
}  // namespace recmgr::engine
