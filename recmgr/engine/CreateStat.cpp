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

#include "recmgr/engine/Engine.h"

namespace {

constexpr int ReplaceNever = -1;

void RemoveWithCompanions(const std::string& Path) {
  unlink(Path.c_str());
  unlink((Path + "-wal").c_str());
  unlink((Path + "-shm").c_str());
  unlink((Path + "-journal").c_str());
}

int16_t CreateFailure(int Rc) {
  int16_t St = SqliteStatus(Rc);
  return St == StDiskFull ? StDiskFull : StCreateIo;
}

int16_t BuildDatabase(const std::string& Path, const FileDef& Def) {
  sqlite3* Db = nullptr;
  int Rc = sqlite3_open_v2(Path.c_str(), &Db, SQLITE_OPEN_READWRITE | SQLITE_OPEN_NOMUTEX, nullptr);
  int16_t St = StOk;
  if (Rc != SQLITE_OK) {
    St = CreateFailure(Rc);
  } else {
    std::string Sql =
        "PRAGMA page_size = 8192; PRAGMA journal_mode = WAL; PRAGMA synchronous = "
        "FULL; BEGIN;" +
        CreateSchemaSql(Def);
    Rc = sqlite3_exec(Db, Sql.c_str(), nullptr, nullptr, nullptr);
    if (Rc != SQLITE_OK) St = CreateFailure(Rc);
    if (St == StOk) St = CreateMeta(Db, Def) == StOk ? StOk : StCreateIo;
    if (St == StOk) {
      Rc = sqlite3_exec(Db, "COMMIT", nullptr, nullptr, nullptr);
      if (Rc != SQLITE_OK) St = CreateFailure(Rc);
    }
  }
  // Closing the only connection checkpoints and removes the write-ahead log.
  if (sqlite3_close(Db) != SQLITE_OK && St == StOk) St = StCreateIo;
  return St;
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

}  // namespace

int16_t ServeCreate(Call& C) {
  std::string Path;
  bool Exists = false;
  int16_t Status = ResolveName(C.KeyBuf, Path, Exists);
  if (Status == StFileNotFound) return StCreateIo;  // a directory on the way is missing
  if (Status != StOk) return Status;

  FileDef Def;
  Status = ParseFileSpec(C.Data.first(C.Avail()), Def);
  if (Status != StOk) return Status;

  // An existing file: refused, or replaced when nobody has it open.
  int LockFd = -1;
  if (Exists) {
    if (C.KeyNum == ReplaceNever) return StFileExists;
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
    // Companions of an earlier file of this name must not meet the new one.
    unlink((Path + "-wal").c_str());
    unlink((Path + "-shm").c_str());
    int Rc = C.KeyNum == ReplaceNever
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

  std::string Sql = "SELECT (SELECT count(*) FROM records)";
  for (std::size_t K = 0; K < Def.Keys.size(); ++K) {
    std::string Col = KeyColumn(static_cast<int>(K));
    Sql += ", (SELECT count(*) FROM (SELECT DISTINCT " + Col + " FROM records WHERE " + Col +
           " IS NOT NULL))";
  }
  sqlite3_stmt* Q = TakeStmt(File, Sql);
  if (!Q) return SqliteStatus(sqlite3_errcode(File.Db));
  int Rc = sqlite3_step(Q);
  uint32_t Records = 0;
  std::vector<uint32_t> Distinct(Def.Keys.size());
  if (Rc == SQLITE_ROW) {
    Records = static_cast<uint32_t>(sqlite3_column_int64(Q, 0));
    for (std::size_t K = 0; K < Def.Keys.size(); ++K)
      Distinct[K] = static_cast<uint32_t>(sqlite3_column_int64(Q, static_cast<int>(K) + 1));
  }
  GiveStmt(File, Sql, Q);
  if (Rc != SQLITE_ROW) return SqliteStatus(Rc);
  int16_t St = StatExtension(C, File);
  if (St != StOk) return St;

  std::string Out = StatLayout(Def, Records, Distinct);
  std::memcpy(C.Data.data(), Out.data(), Out.size());
  C.DataLen = static_cast<int16_t>(Out.size());
  return StOk;
}
