// Folding the write-ahead log into the database beside the writer. A checkpoint copies
// every page the log holds and syncs the database: on the writing connection it would
// hold up the next commit window by as long. Here a thread of the store's own runs it
// on a connection of its own, outside the engine lock, while the writer goes on; the
// frames the writer added meanwhile are folded in on the writing connection after the
// next commit (few: a window or two), so that the log is then whole in the database and
// the next write starts it over from its beginning.
//
// Only over SQLite's own file system layer, whose files may be used from two threads
// at once; over any other (encryption, a test's) the writing connection checkpoints
// itself after the commit.
#include <pthread.h>
#include <signal.h>
#include <unistd.h>

#include <cstdlib>

#include "recmgr/engine/backends/sqlite/SqliteParts.h"

namespace recmgr::engine {
namespace {

void* FoldMain(void* Arg) {
  auto& F = *static_cast<LogFolder*>(Arg);
  sqlite3* Db = nullptr;
  int Rc = sqlite3_open_v2(F.Path.c_str(), &Db, SQLITE_OPEN_READWRITE | SQLITE_OPEN_NOMUTEX,
                           F.VfsName.c_str());
  if (Rc == SQLITE_OK) {
    // Only the writing connection's close may fold the rest in and remove the log.
    sqlite3_db_config(Db, SQLITE_DBCONFIG_NO_CKPT_ON_CLOSE, 1, nullptr);
    // A first read opens the log.
    Rc = sqlite3_exec(Db, "PRAGMA schema_version", nullptr, nullptr, nullptr);
  }
  // A copy that failed leaves the log as it was: the writing connection copies it after
  // its next commit, and Close copies the rest and answers a failure.
  if (Rc == SQLITE_OK)
    (void)sqlite3_wal_checkpoint_v2(Db, nullptr, SQLITE_CHECKPOINT_PASSIVE, nullptr, nullptr);
  sqlite3_close_v2(Db);
  F.Finished.store(true, std::memory_order_release);
  return nullptr;
}

void FoldHere(sqlite3* Db) {
  (void)sqlite3_wal_checkpoint_v2(Db, nullptr, SQLITE_CHECKPOINT_PASSIVE, nullptr, nullptr);
}

// SQLite's own layer of the platform, alone or under the one that gathers the log's
// writes (whose files are each used by one thread): the only ones known to be used
// safely from two threads on one file.
bool BesideWriter(sqlite3* Db, std::string& VfsName) {
  sqlite3_vfs* Vfs = nullptr;
  if (sqlite3_file_control(Db, "main", SQLITE_FCNTL_VFS_POINTER, &Vfs) != SQLITE_OK || !Vfs)
    return false;
  sqlite3_vfs* Own = sqlite3_vfs_find("unix");
  if (Vfs != Own && !(IsLogVfs(Vfs) && sqlite3_vfs_find(nullptr) == Own)) return false;
  VfsName = Vfs->zName;
  return true;
}

bool StartFold(LogFolder& F, sqlite3* Db) {
  if (!BesideWriter(Db, F.VfsName)) return false;
  const char* Name = sqlite3_db_filename(Db, "main");
  if (!Name || !*Name) return false;
  F.Path = Name;
  F.Finished.store(false, std::memory_order_relaxed);
  // The thread takes no signal of the program's.
  sigset_t All, Before;
  sigfillset(&All);
  pthread_sigmask(SIG_SETMASK, &All, &Before);
  bool Ok = pthread_create(&F.Thread, nullptr, FoldMain, &F) == 0;
  pthread_sigmask(SIG_SETMASK, &Before, nullptr);
  if (!Ok) return false;
  F.Running = true;
  F.Owner = getpid();
  return true;
}

}  // namespace

void FoldLogAfterCommit(LogFolder& F, sqlite3* Db, int LogPages) {
  if (F.Running && F.Owner != getpid()) F.Running = false;  // a child of fork has no thread
  if (F.Running) {
    if (!F.Finished.load(std::memory_order_acquire)) return;
    pthread_join(F.Thread, nullptr);
    F.Running = false;
    FoldHere(Db);  // what came while the thread copied
    return;
  }
  if (LogPages < F.Pages) return;
  if (!StartFold(F, Db)) FoldHere(Db);
}

void WaitForFold(LogFolder& F) {
  if (!F.Running) return;
  F.Running = false;
  if (F.Owner == getpid()) pthread_join(F.Thread, nullptr);
}

int LogPagesSetting() {
  const char* V = std::getenv("RECMGR_CHECKPOINT_PAGES");
  if (!V || !*V) return LogPagesBeforeCheckpoint;
  char* End = nullptr;
  long N = std::strtol(V, &End, 10);
  if (*End || N < 1 || N > 1000000000) return LogPagesBeforeCheckpoint;
  return static_cast<int>(N);
}

}  // namespace recmgr::engine
