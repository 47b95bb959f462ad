#include "tests/support/SqliteCheck.h"

#include <sqlite3.h>

bool SqliteIntegrityOk(const std::string& Path, bool ReadOnly) {
  sqlite3* Db = nullptr;
  bool Ok = false;
  int Flags = ReadOnly ? SQLITE_OPEN_READONLY : SQLITE_OPEN_READWRITE;
  if (sqlite3_open_v2(Path.c_str(), &Db, Flags, nullptr) == SQLITE_OK) {
    sqlite3_stmt* Q = nullptr;
    if (sqlite3_prepare_v2(Db, "PRAGMA integrity_check", -1, &Q, nullptr) == SQLITE_OK &&
        sqlite3_step(Q) == SQLITE_ROW)
      Ok = std::string(reinterpret_cast<const char*>(sqlite3_column_text(Q, 0))) == "ok";
    sqlite3_finalize(Q);
  }
  // A failed open can still leave a handle to release.
  sqlite3_close(Db);
  return Ok;
}
