// Open (0) and Close (1).
//
// The first handle on a file opens its database; later handles of this process share
// that connection. Every process that has the file open holds a shared flock on it,
// an exclusive open (mode -4) an exclusive one, so Create can tell that a file is in
// use and exclusive opens conflict across processes.
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "dos/DosPath.h"
#include "recmgr/RecMgrCall.h"
#include "recmgr/engine/Engine.h"

namespace {

constexpr int ModeReadOnly = -2, ModeVerify = -3, ModeExclusive = -4;
constexpr int CacheKiB = 64 * 1024;  // the page cache of one file, whatever its size
// Pages in the write-ahead log before a commit copies them into the database. Every
// checkpoint writes each page the log holds and syncs the database, and with keys at
// random nearly every index page is in the log, so checkpoints are costly and few pay
// best: at 8 KiB pages the log grows to some 800 MB at most while writing, and goes
// when the file is closed.
constexpr int CheckpointPages = 100000;

int16_t Connect(OpenFile& File, bool ReadOnly) {
  int Flags = (ReadOnly ? SQLITE_OPEN_READONLY : SQLITE_OPEN_READWRITE) | SQLITE_OPEN_NOMUTEX;
  int Rc = sqlite3_open_v2(File.HostPath.c_str(), &File.Db, Flags, nullptr);
  if (Rc != SQLITE_OK) return OpenFailure(Rc);
  sqlite3_extended_result_codes(File.Db, 1);
  sqlite3_busy_timeout(File.Db, BusyTimeoutMs());
  std::string Pragmas = "PRAGMA synchronous = FULL; PRAGMA cache_size = -" +
                        std::to_string(CacheKiB) +
                        "; PRAGMA temp_store = MEMORY; PRAGMA wal_autocheckpoint = " +
                        std::to_string(CheckpointPages) + ";";
  if (sqlite3_exec(File.Db, Pragmas.c_str(), nullptr, nullptr, nullptr) != SQLITE_OK)
    return OpenFailure(sqlite3_errcode(File.Db));
  return StOk;
}

// A file that failed its checks is left exactly as it was: no checkpoint on close.
void Reject(OpenFile& File) {
  if (File.Db) sqlite3_db_config(File.Db, SQLITE_DBCONFIG_NO_CKPT_ON_CLOSE, 1, nullptr);
  CloseDatabase(File);
}

int16_t OpenNew(const std::string& Path, const struct stat& St, int Mode, OpenFile*& Out) {
  // Read-only opens still share a connection that can write, unless the file itself
  // cannot be written.
  bool ReadOnly = false;
  int Fd = open(Path.c_str(), O_RDWR | O_CLOEXEC);
  if (Fd < 0 && errno == EACCES && Mode == ModeReadOnly) {
    ReadOnly = true;
    Fd = open(Path.c_str(), O_RDONLY | O_CLOEXEC);
  }
  if (Fd < 0) {
    if (errno == EACCES || errno == EPERM || errno == EROFS) return StAccessDenied;
    if (errno == ENOENT) return StFileNotFound;
    return StIoError;
  }
  auto File = std::make_unique<OpenFile>();
  File->HostPath = Path;
  File->Dev = St.st_dev;
  File->Ino = St.st_ino;
  File->LockFd = Fd;
  File->Exclusive = Mode == ModeExclusive;
  File->ReadOnlyConn = ReadOnly;
  // Another process has the file open while this one asks for it exclusively (88), or
  // holds it exclusively (85).
  if (flock(Fd, (File->Exclusive ? LOCK_EX : LOCK_SH) | LOCK_NB) != 0) {
    CloseDatabase(*File);
    return File->Exclusive ? StIncompatibleMode : StFileInUse;
  }
  int16_t Status = CheckHeader(Fd);
  if (Status == StOk) Status = Connect(*File, ReadOnly);
  if (Status == StOk) Status = ReadMeta(*File);
  if (Status == StOk && Mode == ModeVerify) Status = VerifyFile(*File);
  if (Status != StOk) {
    Reject(*File);
    return Status;
  }
  Out = &AddOpenFile(std::move(File));
  return StOk;
}

}  // namespace

int16_t ResolveName(const std::string& KeyBuf, std::string& HostPath, bool& Exists) {
  std::size_t End = KeyBuf.find_first_of(std::string(" \0", 2));
  std::string Name = KeyBuf.substr(0, End);
  if (Name.empty()) return StBadFileName;
  switch (dos::ResolveDosPath(Name, HostPath)) {
    case dos::DosPathStatus::Found:
      Exists = true;
      return StOk;
    case dos::DosPathStatus::NotFound:
      Exists = false;
      return StOk;
    case dos::DosPathStatus::PathNotFound:
      return StFileNotFound;
    default:
      return StBadFileName;
  }
}

int16_t ServeOpen(Call& C) {
  ReadSettings();
  std::string Path;
  bool Exists = false;
  int16_t Status = ResolveName(C.KeyBuf, Path, Exists);
  if (Status != StOk) return Status;
  if (!Exists) return StFileNotFound;
  struct stat St {};
  if (stat(Path.c_str(), &St) != 0) return errno == ENOENT ? StFileNotFound : StIoError;
  if (S_ISDIR(St.st_mode)) return StFileNotFound;
  if (C.PosBlock.size() != PosBlockLen) return StPosBlockLength;
  // Modes other than read-only, verify and exclusive open as normal (0) does.
  int Mode = C.KeyNum;

  OpenFile* File = FindOpenFile(St.st_dev, St.st_ino);
  if (File) {
    if (File->Exclusive) return StFileInUse;
    if (Mode == ModeExclusive) return StIncompatibleMode;
    if (File->ReadOnlyConn && Mode != ModeReadOnly) return StAccessDenied;
    if (Mode == ModeVerify) {
      CommitFile(*File);
      Status = VerifyFile(*File);
      if (Status != StOk) return Status;
    }
  } else {
    Status = OpenNew(Path, St, Mode, File);
    if (Status != StOk) return Status;
  }
  bool OwnerReadOnly = false;
  Status = CheckOwner(C, *File, OwnerReadOnly);
  if (Status != StOk) {
    ReleaseIfUnused(*File);
    return Status;
  }
  Handle& H = NewHandle(*File, C.PosBlock);
  H.ReadOnly = Mode == ModeReadOnly || OwnerReadOnly;
  return StOk;
}

int16_t ServeClose(Call&, Handle& H) {
  OpenFile& File = *H.File;
  // During a transaction a touched file stays open, uncommitted, until End or Abort.
  int16_t Status = CommitFile(File);
  if (Status != StOk) return Status;
  FreeHandle(H);
  ReleaseIfUnused(File);
  return StOk;
}
