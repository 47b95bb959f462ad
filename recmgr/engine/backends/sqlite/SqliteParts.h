// The pieces of the SQLite backend that its files share.
#pragma once

#include <pthread.h>
#include <sqlite3.h>
#include <sys/types.h>

#include <array>
#include <atomic>
#include <memory>
#include <string>
#include <vector>

#include "recmgr/engine/Store.h"
#include "recmgr/engine/backends/sqlite/SqliteStore.h"

namespace recmgr::engine {

// Pages in the write-ahead log before a commit copies them into the database. Every
// checkpoint writes each page the log holds and syncs the database, and with keys at
// random nearly every index page is in the log, so checkpoints are costly and few pay
// best: at 8 KiB pages the log grows to some 800 MB at most while writing, and goes
// when the file is closed.
inline constexpr int LogPagesBeforeCheckpoint = 100000;
// The same, or RECMGR_CHECKPOINT_PAGES when it is set.
int LogPagesSetting();

// The file system layer of plain record files (SqliteLogVfs.cpp): SQLite's default one
// of the moment, with the writes of a write-ahead log gathered into large runs. Null
// when it could not be registered.
const char* LogVfsName();
bool IsLogVfs(const sqlite3_vfs* V);

// The checkpoint of one writing connection that runs beside it (SqliteCheckpoint.cpp).
struct LogFolder {
  int Pages = LogPagesBeforeCheckpoint;  // the log's length that starts a checkpoint
  bool Running = false;
  pid_t Owner = 0;  // the process whose thread runs it
  pthread_t Thread{};
  std::atomic<bool> Finished{false};
  std::string Path, VfsName;
};
// After a commit that left LogPages pages in the log of Db: starts a checkpoint beside
// the writer once the log is long enough, and folds in on Db what came while one ran.
void FoldLogAfterCommit(LogFolder& F, sqlite3* Db, int LogPages);
// Waits for a checkpoint that runs beside the writer, before the connection closes.
void WaitForFold(LogFolder& F);

// A statement used once.
struct OneStmt {
  sqlite3_stmt* S = nullptr;
  OneStmt(sqlite3* Db, const std::string& Sql) {
    if (sqlite3_prepare_v2(Db, Sql.c_str(), -1, &S, nullptr) != SQLITE_OK) {
      sqlite3_finalize(S);
      S = nullptr;
    }
  }
  ~OneStmt() { sqlite3_finalize(S); }
  OneStmt(const OneStmt&) = delete;
  OneStmt& operator=(const OneStmt&) = delete;
};

inline std::string Blob(sqlite3_stmt* S, int Col) {
  const void* P = sqlite3_column_blob(S, Col);
  int N = sqlite3_column_bytes(S, Col);
  return P ? std::string(static_cast<const char*>(P), static_cast<std::size_t>(N)) : std::string();
}

// The statements of one file, made once from its definition and format.
struct SqlTexts {
  struct KeyTexts {
    // The key's entries lie in an index over the record's own bytes (kept by SQLite
    // itself), or in a table of their own.
    bool InRow = false;
    std::string Insert, Delete;  // of an entry in its table: (k, s, pos), and by (k, s)
    // Walks: forward Everything, AtOrPast, Past, PastEntry, then backward the same.
    // A PastEntry walk over an index on the bytes reads the bound's duplicates first
    // and then, with Rest, the values past it (one statement could not seek there).
    std::array<std::string, 8> Walks;
    std::array<std::string, 2> Rest;  // forward, backward
    // Over an index on the bytes: the entries (pos, s, value) after a bound entry, the
    // bound's duplicates first and then the values past it, forward and then backward.
    std::array<std::string, 4> Ahead;
  };
  std::string ReadCounters, WriteCounters, WriteExtension, WriteOwner, WriteSpec;
  std::string DataVersion;    // changes with every commit of another connection
  std::string SchemaVersion;  // changes with every change of the tables
  std::string InsertRecord, DeleteRecord;
  std::string UpdateRecord;  // of a record none of whose keys kept in the row moved
  std::string ReadRecord;  // data, sum, then per key k and s
  // (pos, data, sum) of the records at RecordsRead positions, in position order.
  static constexpr int RecordsRead = 256;
  std::string ReadRecords;
  std::string Count;
  std::string PageSize, PageCount;
  std::array<std::string, 4> Positions;  // forward all, after; backward all, before
  std::vector<KeyTexts> Keys;
};

// InRow tells, per key, whether its entries lie in an index over the record's bytes.
SqlTexts MakeSqlTexts(const FileDef& Def, int Format, const std::vector<bool>& InRow);

// The update of a record (?1 its position, ?2 its bytes, ?3 their checksum, ?(4 + n) the
// sequence of key n or NULL) that changes the columns of the keys kept in the row only
// where Moved says so: SQLite writes an index entry of every key whose columns a
// statement sets, changed or not.
std::string UpdateRecordSql(const FileDef& Def, const std::vector<bool>& InRow,
                            const std::vector<bool>& Moved);

// Whether a new file keeps this key in an index over the record's bytes: a key of one
// segment whose sortable form is its bytes as they stand (a string compared byte by
// byte, ascending). Other keys get a table of entries.
bool KeptInRow(const FileDef& Def, const KeyDef& Key);

// The statement that makes the index over the records' bytes of key K (one kept in the row).
std::string RowIndexSqlOf(const FileDef& Def, std::size_t K);

// The statement that makes the place of key K's entries: an index over the records'
// bytes (InRow) or a table of its own, both named key<K>; with its semicolon.
std::string KeyEntriesSql(const FileDef& Def, std::size_t K, bool InRow);

// Which keys of a file of the current format lie in an index over the records' bytes:
// those with an index (not a table) named key<n>.
int16_t RowIndexes(sqlite3* Db, std::vector<bool>& InRow);

// Keys added to and dropped from a file of the current format (SqliteKeys.cpp), inside
// the caller's transaction. AddKeySql makes the new last key of Def (kept as InRow
// tells) a column and, for a table, its table; FillKey then enters every record on it
// and, for an index over the bytes, makes that index. DropKeySql takes key Key away
// from a file whose keys lay as InRow tells and moves the later ones down; Def is the
// definition without it.
std::string AddKeySql(const FileDef& Def, bool InRow);
int16_t FillKey(sqlite3* Db, const FileDef& Def, bool InRow, int64_t SeqBase);
std::string DropKeySql(const FileDef& Def, const std::vector<bool>& InRow, int Key);

// A path as the path of a file URI, its special characters escaped.
std::string UriPath(const std::string& Path);

// An SQLite result code as a status.
int16_t SqliteStatus(int Rc);

int16_t ReadSqliteMeta(sqlite3* Db, FileMeta& Meta);
int16_t VerifySqliteFile(sqlite3* Db, const FileDef& Def, int Format,
                         const std::vector<bool>& InRow);
int16_t MakeSqliteStore(sqlite3* Db, int Format, const FileDef& Def, const std::vector<bool>& InRow,
                        std::unique_ptr<Store>& Out);
}  // namespace recmgr::engine
