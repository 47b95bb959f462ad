// The pieces of the SQLite backend that its files share.
#pragma once

#include <sqlite3.h>

#include <array>
#include <memory>
#include <string>
#include <vector>

#include "recmgr/engine/Store.h"
#include "recmgr/engine/sqlite/SqliteStore.h"

namespace recmgr::engine {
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
  };
  std::string ReadCounters, WriteCounters, WriteExtension, WriteOwner;
  std::string DataVersion;  // changes with every commit of another connection
  std::string InsertRecord, UpdateRecord, DeleteRecord;
  std::string ReadRecord;  // data, sum, then per key k and s
  std::string Count;
  std::string PageSize;
  std::array<std::string, 4> Positions;  // forward all, after; backward all, before
  std::vector<KeyTexts> Keys;
};

// InRow tells, per key, whether its entries lie in an index over the record's bytes.
SqlTexts MakeSqlTexts(const FileDef& Def, int Format, const std::vector<bool>& InRow);

// Whether a new file keeps this key in an index over the record's bytes: a key of one
// segment whose sortable form is its bytes as they stand (a string compared byte by
// byte, ascending). Other keys get a table of entries.
bool KeptInRow(const FileDef& Def, const KeyDef& Key);

// The statement that makes the index over the records' bytes of key K (one kept in the row).
std::string RowIndexSqlOf(const FileDef& Def, std::size_t K);

// An SQLite result code as a status.
int16_t SqliteStatus(int Rc);

int16_t ReadSqliteMeta(sqlite3* Db, FileMeta& Meta);
int16_t VerifySqliteFile(sqlite3* Db, const FileDef& Def, int Format, const std::vector<bool>& InRow);
int16_t MakeSqliteStore(sqlite3* Db, int Format, const FileDef& Def, const std::vector<bool>& InRow,
                        std::unique_ptr<Store>& Out);
}  // namespace recmgr::engine
