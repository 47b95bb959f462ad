// Record files on the local disk, whatever keeps their records: names, identity, the
// open's flock, files replaced whole, journals.
#include "recmgr/engine/backends/local/LocalFiles.h"

#include <dirent.h>
#include <fcntl.h>
#include <stdio.h>
#include <stdlib.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <fstream>
#include <sstream>

#include "dos/DosPath.h"
#include "dos/Rename.h"
#include "recmgr/engine/Engine.h"

namespace recmgr::engine {
namespace {

bool Exists(const std::string& Path) {
  struct stat St {};
  return stat(Path.c_str(), &St) == 0;
}

std::string KeyOf(const struct stat& St) {
  return std::to_string(St.st_dev) + ":" + std::to_string(St.st_ino);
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

// Takes the file's flock, waiting as a writer would for a program that is closing it.
int16_t TakeOpenLock(OpenFile& File, int Fd) {
  int Kind = (File.Exclusive ? LOCK_EX : LOCK_SH) | LOCK_NB;
  int64_t Deadline = NowMs() + BusyTimeoutMs();
  // Twice without a closing mark in between: an open of another program in the way.
  for (int Quiet = 0; Quiet < 2;) {
    if (flock(Fd, Kind) == 0) return StOk;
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

void CloseFd(int& Fd) {
  if (Fd >= 0) close(Fd);
  Fd = -1;
}

}  // namespace

LocalAnchor::~LocalAnchor() { CloseFd(Fd); }

bool LocalAnchor::TakeAlone() { return Fd >= 0 && flock(Fd, LOCK_EX | LOCK_NB) == 0; }

void LocalAnchor::Share() {
  if (!Exclusive) flock(Fd, LOCK_SH | LOCK_NB);
}

void LocalAnchor::AfterClose(bool Alone) {
  // A reader leaves the directory as it found it: an empty log it made goes again.
  struct stat St {};
  if (Alone && ReadOnly && (Log.empty() || stat(Log.c_str(), &St) != 0 || St.st_size == 0))
    for (const std::string& Name : MadeBeside) unlink(Name.c_str());
}

void LocalAnchor::ForgetAfterFork() { CloseFd(Fd); }

LocalAnchor& LocalAnchorOf(OpenFile& File) { return static_cast<LocalAnchor&>(*File.Anchor); }

int LocalFd(OpenFile& File) { return LocalAnchorOf(File).Fd; }

int16_t LocateLocal(std::string_view DosName, FilePlace& Place) {
  Place.Root.clear();
  switch (dos::ResolveDosPath(DosName, Place.Name)) {
    case dos::DosPathStatus::Found:
      Place.Exists = true;
      return StOk;
    case dos::DosPathStatus::NotFound:
      Place.Exists = false;
      return StOk;
    case dos::DosPathStatus::PathNotFound:
      return StFileNotFound;
    default:
      return StBadFileName;
  }
}

int16_t ProbeLocal(FilePlace& Place, std::string& Key) {
  if (!Place.Exists) return StOk;
  struct stat St {};
  if (stat(Place.Name.c_str(), &St) != 0) {
    if (errno != ENOENT) return StIoError;
    Place.Exists = false;
    return StOk;
  }
  Place.Exists = !S_ISDIR(St.st_mode);
  Key = KeyOf(St);
  return StOk;
}

bool LocalFileStartsWith(const FilePlace& Place, std::string_view Magic) {
  int Fd = open(Place.Name.c_str(), O_RDONLY | O_CLOEXEC);
  if (Fd < 0) return false;
  std::string Head(Magic.size(), '\0');
  bool Same =
      pread(Fd, Head.data(), Head.size(), 0) == static_cast<ssize_t>(Head.size()) && Head == Magic;
  close(Fd);
  return Same;
}

// A file written anew and renamed into place (an owner change) needs the old one's
// flock exclusively: an open that got the old file just before the rename holds the old
// file once that flock is free, and opens the path again, as long as a writer would
// wait.
int16_t OpenLocal(const Backend& Of, const FilePlace& Place, int Mode,
                  std::span<const char* const> Companions, const char* Log,
                  std::unique_ptr<OpenFile>& Out) {
  const std::string& Path = Place.Name;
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
    File->Of = &Of;
    File->Place = Place;
    auto Anchor = std::make_unique<LocalAnchor>();
    Anchor->Fd = Fd;
    if (Log) Anchor->Log = Path + Log;
    File->Locks = MakeOfdLockSpace(Fd);
    File->Exclusive = Anchor->Exclusive = Mode == OpenExclusive;
    File->ReadOnlyConn = Anchor->ReadOnly = !Writable(Path, Fd);
    LocalAnchor& A = *Anchor;
    File->Anchor = std::move(Anchor);
    if (int16_t Taken = TakeOpenLock(*File, Fd); Taken != StOk) {
      CloseStorage(*File);
      return Taken;
    }
    struct stat Opened {};
    if (StillAtPath(Fd, Path, Opened)) {
      File->OpenKey = KeyOf(Opened);
      // What opening may make beside a file it then refuses goes again.
      for (const char* Suffix : Companions)
        if (!Exists(Path + Suffix)) A.MadeBeside.push_back(Path + Suffix);
      Out = std::move(File);
      return StOk;
    }
    CloseStorage(*File);
    if (NowMs() >= Deadline) return StFileInUse;
  }
}

void DiscardOpen(OpenFile& File) {
  if (File.Storage) File.Storage->Abandon();
  File.Storage.reset();
  for (const std::string& Name : LocalAnchorOf(File).MadeBeside) unlink(Name.c_str());
  CloseStorage(File);
}

int16_t MakeTempBeside(const std::string& Path, mode_t Mode, std::string& Temp) {
  Temp = TempNameFor(Path);
  int Fd = mkstemp(Temp.data());
  if (Fd < 0) return errno == ENOSPC ? StDiskFull : StIoError;
  fchmod(Fd, Mode);
  close(Fd);
  return StOk;
}

int16_t CreateLocal(const Backend& Of, const FilePlace& Place, const FileDef& Def,
                    bool KeepExisting, std::span<const char* const> Companions,
                    int16_t (*Build)(const std::string& Path, const FileDef& Def)) {
  const std::string& Path = Place.Name;
  // An existing file: refused, or replaced when nobody has it open.
  int LockFd = -1;
  if (Place.Exists) {
    if (KeepExisting) return StFileExists;
    struct stat St {};
    if (stat(Path.c_str(), &St) != 0) return StCreateIo;
    if (S_ISDIR(St.st_mode)) return StCreateIo;
    if (FindOpenFile(Of, KeyOf(St))) return StFileInUse;
    LockFd = open(Path.c_str(), O_RDONLY | O_CLOEXEC);
    if (LockFd >= 0 && flock(LockFd, LOCK_EX | LOCK_NB) != 0) {
      close(LockFd);
      return StFileInUse;
    }
  }

  // As any new file: readable and writable as the umask allows.
  mode_t Mask = umask(0);
  umask(Mask);
  std::string Temp;
  int16_t Status = MakeTempBeside(Path, 0666 & ~Mask, Temp);
  if (Status != StOk) {
    CloseFd(LockFd);
    return Status == StDiskFull ? StDiskFull : StCreateIo;
  }
  Status = Build(Temp, Def);
  if (Status == StOk) {
    // The new file is whole without companions of its own; those of an earlier file of
    // this name must not meet it.
    for (const char* Suffix : Companions) {
      unlink((Temp + Suffix).c_str());
      unlink((Path + Suffix).c_str());
    }
    int Rc = KeepExisting
                 ? renameat2(AT_FDCWD, Temp.c_str(), AT_FDCWD, Path.c_str(), RENAME_NOREPLACE)
                 : rename(Temp.c_str(), Path.c_str());
    if (Rc != 0) Status = errno == EEXIST ? StFileExists : StCreateIo;
  }
  if (Status != StOk)
    RemoveWithCompanions(Temp, Companions);
  else
    SyncDirectory(Path);
  CloseFd(LockFd);
  return Status;
}

int16_t RelockLocal(OpenFile& File) {
  LocalAnchor& A = LocalAnchorOf(File);
  int Fd = open(File.Place.Name.c_str(), O_RDWR | O_CLOEXEC);
  struct stat St {};
  if (Fd < 0 || fstat(Fd, &St) != 0 ||
      flock(Fd, (File.Exclusive ? LOCK_EX : LOCK_SH) | LOCK_NB) != 0) {
    if (Fd >= 0) close(Fd);
    return StIoError;
  }
  File.Locks.reset();
  close(A.Fd);
  A.Fd = Fd;
  File.Locks = MakeOfdLockSpace(Fd);
  File.OpenKey = KeyOf(St);
  return StOk;
}

int16_t RemoveLocal(const FilePlace& Place, std::span<const char* const> Companions) {
  if (unlink(Place.Name.c_str()) != 0 && errno != ENOENT)
    return errno == EACCES || errno == EPERM ? StAccessDenied : StIoError;
  for (const char* Suffix : Companions) unlink((Place.Name + Suffix).c_str());
  SyncDirectory(Place.Name);
  return StOk;
}

int16_t RenameLocal(const FilePlace& From, const FilePlace& To,
                    std::span<const char* const> Companions) {
  return RenameStatus(dos::RenameHostFile(From.Name, To.Name, Companions));
}

int16_t ListLocal(const FilePlace& Root, std::vector<std::string>& Names) {
  Names.clear();
  std::size_t Slash = Root.Name.find_last_of('/');
  std::string Dir = Slash == std::string::npos ? "." : Root.Name.substr(0, Slash + 1);
  DIR* D = opendir(Dir.c_str());
  if (!D) return errno == ENOENT ? StFileNotFound : StIoError;
  while (dirent* E = readdir(D)) {
    std::string Name = E->d_name;
    if (Name != "." && Name != "..") Names.push_back(std::move(Name));
  }
  closedir(D);
  return StOk;
}

int16_t IdentityLocal(const FilePlace& Place, std::string& Id) {
  struct stat St {};
  if (lstat(Place.Name.c_str(), &St) != 0) return errno == ENOENT ? StFileNotFound : StIoError;
  Id = KeyOf(St);
  return StOk;
}

namespace {

// A failed call's errno as a status, and in words.
int16_t Failed(int Err, std::string& Why) {
  Why = std::strerror(Err);
  if (Err == EACCES || Err == EPERM || Err == EROFS) return StAccessDenied;
  return Err == ENOSPC ? StDiskFull : StIoError;
}

}  // namespace

int16_t WriteLocalJournal(const FilePlace& Place, const std::string& Body, std::string& Why) {
  const std::string& Path = Place.Name;
  const std::string Temp = Path + ".NEW";
  int Fd = open(Temp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  if (Fd < 0) return Failed(errno, Why);
  bool Ok =
      write(Fd, Body.data(), Body.size()) == static_cast<ssize_t>(Body.size()) && fsync(Fd) == 0;
  if (!Ok && errno == 0) errno = EIO;
  int Err = Ok ? 0 : errno;
  close(Fd);
  // Renamed into place, so that a journal is never seen half written.
  if (Ok && rename(Temp.c_str(), Path.c_str()) != 0) {
    Ok = false;
    Err = errno;
  }
  if (Ok && !SyncDirectory(Path)) {
    Ok = false;
    Err = errno;
    unlink(Path.c_str());
  }
  if (Ok) return StOk;
  unlink(Temp.c_str());
  return Failed(Err, Why);
}

int16_t ReadLocalJournal(const FilePlace& Place, std::string& Body, bool& Found) {
  unlink((Place.Name + ".NEW").c_str());  // a journal that was never put in place
  struct stat St {};
  Found = lstat(Place.Name.c_str(), &St) == 0;
  if (!Found) return StOk;
  std::ifstream In(Place.Name, std::ios::binary);
  std::ostringstream All;
  All << In.rdbuf();
  Body = All.str();
  return StOk;
}

int16_t RemoveLocalJournal(const FilePlace& Place, std::string& Why) {
  if (unlink(Place.Name.c_str()) != 0 && errno != ENOENT) return Failed(errno, Why);
  if (SyncDirectory(Place.Name)) return StOk;
  Why = std::strerror(errno);
  return StIoError;
}

std::string TempNameFor(const std::string& Path) {
  std::size_t Slash = Path.find_last_of('/');
  std::string Dir = Slash == std::string::npos ? "" : Path.substr(0, Slash + 1);
  std::string Base = Slash == std::string::npos ? Path : Path.substr(Slash + 1);
  return Dir + "." + Base + ".new-XXXXXX";
}

void RemoveWithCompanions(const std::string& Path, std::span<const char* const> Companions) {
  unlink(Path.c_str());
  for (const char* Suffix : Companions) unlink((Path + Suffix).c_str());
}

bool SyncDirectory(const std::string& Path) {
  std::string Dir =
      Path.substr(0, Path.find_last_of('/') == std::string::npos ? 0 : Path.find_last_of('/'));
  int Fd = open(Dir.empty() ? "." : Dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (Fd < 0) return false;
  bool Ok = fsync(Fd) == 0;
  close(Fd);
  return Ok;
}
int16_t FinishLocalOpen(std::unique_ptr<OpenFile> File, int16_t Status, const FileMeta& Meta,
                        int Mode, std::unique_ptr<OpenFile>& Out) {
  if (Status == StOk && Mode == OpenVerify) Status = File->Storage->Verify();
  if (Status != StOk) {
    DiscardOpen(*File);
    return Status;
  }
  File->NextPos = Meta.NextPos;
  File->NextSeq = Meta.NextSeq;
  Out = std::move(File);
  return StOk;
}

int16_t LocalBackend::Remove(const FilePlace& Place) const {
  return RemoveLocal(Place, Companions());
}
int16_t LocalBackend::Rename(const FilePlace& From, const FilePlace& To) const {
  return RenameLocal(From, To, Companions());
}
int16_t LocalBackend::List(const FilePlace& Root, std::vector<std::string>& Names) const {
  return ListLocal(Root, Names);
}
int16_t LocalBackend::Identity(const FilePlace& Place, std::string& Id) const {
  return IdentityLocal(Place, Id);
}
int16_t LocalBackend::WriteJournal(const FilePlace& Place, const std::string& Body,
                                   std::string& Why) const {
  return WriteLocalJournal(Place, Body, Why);
}
int16_t LocalBackend::ReadJournal(const FilePlace& Place, std::string& Body, bool& Found) const {
  return ReadLocalJournal(Place, Body, Found);
}
int16_t LocalBackend::RemoveJournal(const FilePlace& Place, std::string& Why) const {
  return RemoveLocalJournal(Place, Why);
}

}  // namespace recmgr::engine
