// Create (14) and Stat (15).
//
// Create builds the new database under a temporary name in the target's directory and
// renames it into place, so that an existing file is replaced whole or not at all.
#include <fcntl.h>
#include <stdio.h>
#include <stdlib.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "recmgr/RecordManager.h"
#include "recmgr/engine/Engine.h"
#include "recmgr/engine/lmdb/LmdbStore.h"
#include "recmgr/engine/sqlite/SqliteStore.h"

namespace recmgr::engine {

void RemoveWithCompanions(const std::string& Path) {
  unlink(Path.c_str());
  for (const char* Suffix : RecordFileCompanions()) unlink((Path + Suffix).c_str());
}

void SyncDirectory(const std::string& Path) {
  std::string Dir =
      Path.substr(0, Path.find_last_of('/') == std::string::npos ? 0 : Path.find_last_of('/'));
  int Fd = open(Dir.empty() ? "." : Dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (Fd < 0) return;
  fsync(Fd);
  close(Fd);
}

std::string TempNameFor(const std::string& Path) {
  std::size_t Slash = Path.find_last_of('/');
  std::string Dir = Slash == std::string::npos ? "" : Path.substr(0, Slash + 1);
  std::string Base = Slash == std::string::npos ? Path : Path.substr(Slash + 1);
  return Dir + "." + Base + ".new-XXXXXX";
}

namespace {

constexpr std::size_t FileFlagsAt = 10;  // in the file specification

// The store a new file is made on: RECMGR_STORE=lmdb or sqlite.
bool NewFilesOnLmdb() {
  const char* V = std::getenv("RECMGR_STORE");
  return V && std::strcmp(V, "lmdb") == 0;
}

int16_t BuildDatabase(const std::string& Path, const FileDef& Def) {
  int16_t St = NewFilesOnLmdb() ? BuildLmdbFile(Path, Def) : BuildSqliteFile(Path, Def);
  return St == StOk || St == StDiskFull ? St : StCreateIo;
}

}  // namespace

int16_t ServeCreate(Call& C) {
  std::string Path, Uri, ServerName;
  bool OnServer = false;
  int16_t Status = ServerFileName(C.KeyBuf, OnServer, Uri, ServerName);
  if (Status != StOk) return Status;
  if (OnServer) return CreateOnServer(C, Uri, ServerName);
  bool Exists = false;
  Status = ResolveName(C.KeyBuf, Path, Exists);
  if (Status == StFileNotFound) return StCreateIo;  // a directory on the way is missing
  if (Status != StOk) return Status;

  FileDef Def;
  Status = ParseFileSpec(C.Data.first(C.Avail()), Def);
  if (Status != StOk) return Status;

  // An existing file: refused, or replaced when nobody has it open.
  int LockFd = -1;
  if (Exists) {
    if (C.KeyNum == CreateKeepExisting) return StFileExists;
    struct stat St {};
    if (stat(Path.c_str(), &St) != 0) return StCreateIo;
    if (S_ISDIR(St.st_mode)) return StCreateIo;
    if (FindOpenFile(St.st_dev, St.st_ino)) return StFileInUse;
    LockFd = open(Path.c_str(), O_RDONLY | O_CLOEXEC);
    if (LockFd >= 0 && flock(LockFd, LOCK_EX | LOCK_NB) != 0) {
      close(LockFd);
      return StFileInUse;
    }
  }

  std::string Temp = TempNameFor(Path);
  int Fd = mkstemp(Temp.data());
  if (Fd < 0) {
    if (LockFd >= 0) close(LockFd);
    return errno == ENOSPC ? StDiskFull : StCreateIo;
  }
  // As any new file: readable and writable as the umask allows.
  mode_t Mask = umask(0);
  umask(Mask);
  fchmod(Fd, 0666 & ~Mask);
  close(Fd);
  Status = BuildDatabase(Temp, Def);
  if (Status == StOk) {
    // The new file is whole without its own emptied log and index; companions of an
    // earlier file of this name must not meet it.
    for (const char* Suffix : RecordFileCompanions()) {
      unlink((Temp + Suffix).c_str());
      unlink((Path + Suffix).c_str());
    }
    int Rc = C.KeyNum == CreateKeepExisting
                 ? renameat2(AT_FDCWD, Temp.c_str(), AT_FDCWD, Path.c_str(), RENAME_NOREPLACE)
                 : rename(Temp.c_str(), Path.c_str());
    if (Rc != 0) Status = errno == EEXIST ? StFileExists : StCreateIo;
  }
  if (Status != StOk)
    RemoveWithCompanions(Temp);
  else
    SyncDirectory(Path);
  if (LockFd >= 0) close(LockFd);
  return Status;
}

int16_t ServeStat(Call& C, Handle& H) {
  OpenFile& File = *H.File;
  const FileDef& Def = File.Def;
  std::size_t Need = Def.Spec.size();
  if (C.Avail() < Need) return StDataLength;

  uint32_t Records = 0;
  std::vector<uint32_t> Distinct;
  int16_t Counted = File.Storage->Count(Records, Distinct);
  if (Counted != StOk) return Counted;
  int16_t St = StatExtension(C, File);
  if (St != StOk) return St;

  std::string Out = StatLayout(Def, Records, Distinct);
  // Whether the stored file is encrypted, whatever Create was given.
  auto* FileFlags = reinterpret_cast<uint8_t*>(Out.data()) + FileFlagsAt;
  uint16_t Flags = static_cast<uint16_t>(GetU16(FileFlags) & ~FfEncrypted);
  PutU16(FileFlags, File.Key ? static_cast<uint16_t>(Flags | FfEncrypted) : Flags);
  std::memcpy(C.Data.data(), Out.data(), Out.size());
  C.DataLen = static_cast<int16_t>(Out.size());
  return StOk;
}
}  // namespace recmgr::engine
