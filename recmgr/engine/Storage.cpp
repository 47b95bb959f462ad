// Prepared statements, kept per file and reused, and SQLite results as statuses.
#include <unistd.h>

#include "recmgr/engine/Engine.h"

// Lends out a statement for this SQL text, prepared anew when none is idle. A lent statement
// leaves the pool, so a nested use of the same text gets another one. On nullptr, callers read the
// reason from sqlite3_errcode.
sqlite3_stmt* TakeStmt(OpenFile& File, const std::string& Sql) {
  auto& Free = File.Pool[Sql];
  if (!Free.empty()) {
    sqlite3_stmt* Stmt = Free.back();
    Free.pop_back();
    return Stmt;
  }
  sqlite3_stmt* Stmt = nullptr;
  if (sqlite3_prepare_v3(File.Db, Sql.c_str(), static_cast<int>(Sql.size()),
                         SQLITE_PREPARE_PERSISTENT, &Stmt, nullptr) != SQLITE_OK) {
    sqlite3_finalize(Stmt);
    return nullptr;
  }
  return Stmt;
}

void GiveStmt(OpenFile& File, const std::string& Sql, sqlite3_stmt* Stmt) {
  // Resetting ends the statement's read, so an idle one holds no lock on the file. Sql must be the
  // text it was taken with, or a later TakeStmt would lend out the wrong statement.
  sqlite3_reset(Stmt);
  sqlite3_clear_bindings(Stmt);
  File.Pool[Sql].push_back(Stmt);
}

// SQLITE_ROW and SQLITE_DONE both count as success, so callers for whom a missing row matters must
// test for it themselves.
int16_t SqliteStatus(int Rc) {
  switch (Rc & 0xFF) {
    case SQLITE_OK:
    case SQLITE_ROW:
    case SQLITE_DONE:
      return StOk;
    case SQLITE_CONSTRAINT:
      return StDuplicate;
    case SQLITE_BUSY:
    case SQLITE_LOCKED:
      return StFileInUse;
    case SQLITE_FULL:
      return StDiskFull;
    case SQLITE_READONLY:
    case SQLITE_PERM:
    case SQLITE_AUTH:
      return StAccessDenied;
    case SQLITE_CORRUPT:
    case SQLITE_NOTADB:
    case SQLITE_IOERR:
    case SQLITE_CANTOPEN:
    case SQLITE_PROTOCOL:
      return StIoError;
    default:
      return StUnrecoverable;
  }
}

int16_t Exec(sqlite3* Db, const char* Sql) {
  return SqliteStatus(sqlite3_exec(Db, Sql, nullptr, nullptr, nullptr));
}

void CloseDatabase(OpenFile& File) {
  // Statements go first, because sqlite3_close_v2 keeps the connection alive until its last
  // statement is finalized.
  for (auto& [Sql, Stmts] : File.Pool)
    for (sqlite3_stmt* Stmt : Stmts) sqlite3_finalize(Stmt);
  File.Pool.clear();
  if (File.Db) sqlite3_close_v2(File.Db);
  File.Db = nullptr;
  // Only now: closing any descriptor of the file would drop SQLite's own locks on it.
  if (File.LockFd >= 0) close(File.LockFd);
  File.LockFd = -1;
}
