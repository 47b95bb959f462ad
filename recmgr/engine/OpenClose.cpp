// Open (0) and Close (1).
//
// The first handle on a file opens its database; later handles of this process share
// that connection. Every process that has the file open holds a shared flock on it,
// an exclusive open (mode -4) an exclusive one, so Create can tell that a file is in
// use and exclusive opens conflict across processes: an exclusive open while another
// process has the file open, and any open while another has it exclusively, give 85.
// The last program to close a file holds its flock exclusively for a moment too (while
// it folds the log into the file), and says so by the closing mark of the file's lock
// space: an open waits for that, as a writer would wait.
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <vector>

#include "dos/DosPath.h"
#include "dos/ServerDrive.h"
#include "recmgr/RecMgrCall.h"
#include "recmgr/RecordManager.h"
#include "recmgr/engine/Engine.h"
#include "recmgr/engine/sqlite/SqliteStore.h"

namespace recmgr::engine {
namespace {

bool Exists(const std::string& Path) {
  struct stat St {};
  return stat(Path.c_str(), &St) == 0;
}

// Whether a connection of ours could write the file: the file itself and, for the
// companion files a write makes beside it, its directory.
bool Writable(const std::string& Path, int Fd) {
  int Flags = fcntl(Fd, F_GETFL);
  if (Flags < 0 || (Flags & O_ACCMODE) == O_RDONLY) return false;
  std::size_t Slash = Path.find_last_of('/');
  std::string Dir = Slash == std::string::npos ? "." : Path.substr(0, Slash + 1);
  return access(Dir.c_str(), W_OK) == 0;
}

// Opening never writes: a file of an older format stays as it is until its first
// write (UpgradeForWrite), and so does its journal mode.
OpenFor ConnectionFor(const OpenFile& File) {
  return File.ReadOnlyConn ? OpenFor::Reading : OpenFor::Writing;
}

}  // namespace

int16_t ReopenStore(OpenFile& File) {
  std::unique_ptr<Store> Fresh;
  FileMeta Meta;
  FileDef Def;
  int16_t St = OpenSqliteStore(File.HostPath, OpenFor::Upgrade, BusyTimeoutMs(), Fresh, Meta, Def,
                               File.Key.get());
  if (St != StOk) return St;
  if (File.Storage) File.Storage->Abandon();
  File.Storage = std::move(Fresh);
  File.NextPos = Meta.NextPos;
  File.NextSeq = Meta.NextSeq;
  ++File.Changes;
  ShareCacheBudget();
  return StOk;
}

int16_t UpgradeForWrite(OpenFile& File) {
  // Only the current format ever writes; a server's files are always of it.
  if (File.InTxn || !File.ServerId.empty() || File.ReadOnlyConn ||
      File.Storage->Format() == CurrentFormat)
    return StOk;
  DropFileCursors(File);
  return ReopenStore(File);
}

namespace {

// Takes the file's flock (see above).
int16_t TakeOpenLock(OpenFile& File) {
  int Kind = (File.Exclusive ? LOCK_EX : LOCK_SH) | LOCK_NB;
  int64_t Deadline = NowMs() + BusyTimeoutMs();
  // Twice without a closing mark in between: an open of another program in the way.
  for (int Quiet = 0; Quiet < 2;) {
    if (flock(File.LockFd, Kind) == 0) return StOk;
    if (errno != EWOULDBLOCK) return StIoError;
    LockId Closing{LockId::Closing};
    Got G = File.Locks->Try(Closing);
    if (G == Got::Busy) G = File.Locks->Wait(Closing, Deadline);
    if (G == Got::Yes) File.Locks->Release(Closing);
    if (G == Got::Timeout) break;
    ++Quiet;
  }
  return StFileInUse;
}

// Whether the file open as Fd is still the one at Path.
bool StillAtPath(int Fd, const std::string& Path, struct stat& Opened) {
  struct stat Now {};
  return fstat(Fd, &Opened) == 0 && stat(Path.c_str(), &Now) == 0 && Now.st_dev == Opened.st_dev &&
         Now.st_ino == Opened.st_ino;
}

// Opens the file at Path and takes its flock. A file written anew and renamed into
// place (an owner change) needs the old one's flock exclusively: an open that got the
// old file just before the rename holds the old file once that flock is free, and
// opens the path again, as long as a writer would wait.
int16_t OpenLocked(const std::string& Path, int Mode, std::unique_ptr<OpenFile>& Out) {
  int64_t Deadline = NowMs() + BusyTimeoutMs();
  for (;;) {
    // A file or directory this process cannot write still opens, for reading only.
    int Fd = open(Path.c_str(), O_RDWR | O_CLOEXEC);
    if (Fd < 0 && (errno == EACCES || errno == EPERM || errno == EROFS))
      Fd = open(Path.c_str(), O_RDONLY | O_CLOEXEC);
    if (Fd < 0) {
      if (errno == EACCES || errno == EPERM) return StAccessDenied;
      if (errno == ENOENT) return StFileNotFound;
      return StIoError;
    }
    auto File = std::make_unique<OpenFile>();
    File->HostPath = Path;
    File->LockFd = Fd;
    File->Locks = MakeOfdLockSpace(Fd);
    File->Exclusive = Mode == OpenExclusive;
    File->ReadOnlyConn = !Writable(Path, Fd);
    if (int16_t Taken = TakeOpenLock(*File); Taken != StOk) {
      CloseStorage(*File);
      return Taken;
    }
    struct stat Opened {};
    if (StillAtPath(Fd, Path, Opened)) {
      File->Dev = Opened.st_dev;
      File->Ino = Opened.st_ino;
      Out = std::move(File);
      return StOk;
    }
    CloseStorage(*File);
    if (NowMs() >= Deadline) return StFileInUse;
  }
}

int16_t OpenNew(const Call& C, const std::string& Path, int Mode, OpenFile*& Out) {
  std::unique_ptr<OpenFile> File;
  if (int16_t Opened = OpenLocked(Path, Mode, File); Opened != StOk) return Opened;
  int Fd = File->LockFd;
  // What opening may make beside a file it then refuses goes again.
  std::vector<std::string> Made;
  for (const char* Suffix : RecordFileCompanions())
    if (!Exists(Path + Suffix)) Made.push_back(Path + Suffix);
  FileMeta Meta;
  int16_t Status = CheckSqliteHeader(Fd, Path);
  if (Status == StOk) Status = UnsealForOpen(C, Fd, File->Key);
  if (Status == StOk)
    Status = OpenSqliteStore(Path, ConnectionFor(*File), BusyTimeoutMs(), File->Storage, Meta,
                             File->Def, File->Key.get());
  if (Status == StOk && Mode == OpenVerify) Status = File->Storage->Verify();
  if (Status != StOk) {
    if (File->Storage) File->Storage->Abandon();
    File->Storage.reset();
    for (const std::string& Name : Made) unlink(Name.c_str());
    CloseStorage(*File);
    return Status;
  }
  File->NextPos = Meta.NextPos;
  File->NextSeq = Meta.NextSeq;
  if (File->ReadOnlyConn) File->MadeBeside = std::move(Made);
  Out = &AddOpenFile(std::move(File));
  ShareCacheBudget();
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

int16_t ServerFileName(const std::string& KeyBuf, bool& OnServer, std::string& Uri,
                       std::string& Name) {
  std::size_t End = KeyBuf.find_first_of(std::string(" \0", 2));
  std::string DosName = KeyBuf.substr(0, End);
  OnServer = false;
  if (DosName.empty()) return StOk;  // ResolveName answers that
  switch (dos::ServerDriveName(DosName, Uri, Name)) {
    case dos::ServerName::NotServer:
      return StOk;
    case dos::ServerName::Found:
      OnServer = true;
      return StOk;
    default:
      return StBadFileName;
  }
}

int16_t ServeOpen(Call& C) {
  ReadSettings();
  std::string Path, Uri, ServerName;
  bool OnServer = false;
  int16_t Status = ServerFileName(C.KeyBuf, OnServer, Uri, ServerName);
  if (Status != StOk) return Status;
  if (OnServer) return OpenOnServer(C, Uri, ServerName);
  bool Exists = false;
  Status = ResolveName(C.KeyBuf, Path, Exists);
  if (Status != StOk) return Status;
  if (!Exists) return StFileNotFound;
  struct stat St {};
  if (stat(Path.c_str(), &St) != 0) return errno == ENOENT ? StFileNotFound : StIoError;
  if (S_ISDIR(St.st_mode)) return StFileNotFound;
  if (C.PosBlock.size() != PosBlockLen) return StPosBlockLength;
  // Modes other than read-only, verify and exclusive open as normal (0) does.
  int Mode = C.KeyNum;

  OpenFile* File = FindOpenFile(St.st_dev, St.st_ino);
  bool NameProven = false;
  if (File) {
    Status = ShareOpenFile(*File, Mode);
    if (Status != StOk) return Status;
  } else {
    Status = OpenNew(C, Path, Mode, File);
    if (Status != StOk) return Status;
    // The key of an encrypted file opened just now came from the right owner name.
    NameProven = File->Key != nullptr;
  }
  return AddHandle(C, *File, Mode, NameProven);
}

int16_t ShareOpenFile(OpenFile& File, int Mode) {
  if (!File.Storage) return StIoError;  // its rewrite could not open it again
  if (File.Exclusive) return StFileInUse;
  if (Mode == OpenExclusive) return StIncompatibleMode;
  if (Mode == OpenVerify) {
    CommitFile(File);
    return File.Storage->Verify();
  }
  return StOk;
}

int16_t AddHandle(Call& C, OpenFile& Opened, int Mode, bool NameProven) {
  OpenFile* File = &Opened;
  bool OwnerReadOnly = false;
  int16_t Status = NameProven ? StOk : CheckOwner(C, *File, OwnerReadOnly);
  if (Status != StOk) {
    ReleaseIfUnused(*File);
    return Status;
  }
  Handle& H = NewHandle(*File, C.PosBlock);
  H.ReadOnly = Mode == OpenReadOnly || OwnerReadOnly || File->ReadOnlyConn;
  return StOk;
}

int16_t ServeClose(Call&, Handle& H) {
  OpenFile& File = *H.File;
  // During a transaction a touched file stays open, uncommitted, until End or Abort.
  int16_t Status = CommitFile(File);
  if (Status != StOk) return Status;
  FreeHandle(H);
  return ReleaseIfUnused(File);
}
}  // namespace recmgr::engine
