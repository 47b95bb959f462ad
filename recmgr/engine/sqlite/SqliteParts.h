// The pieces of the SQLite backend that its files share.
#pragma once

#include <sqlite3.h>

#include <array>
#include <memory>
#include <string>
#include <vector>

#include "recmgr/engine/Store.h"
#include "recmgr/engine/sqlite/SqliteStore.h"

// The statements of one file, made once from its definition and format.
struct SqlTexts {
  struct KeyTexts {
    std::string Insert, Delete;  // of an entry: (k, s, pos), and by (k, s)
    // Walks: forward Everything, AtOrPast, Past, PastEntry, then backward the same.
    std::array<std::string, 8> Walks;
  };
  std::string ReadCounters, WriteCounters, WriteExtension, WriteOwner, WriteSpec;
  std::string SchemaVersion;  // changes with every change of the tables
  std::string InsertRecord, UpdateRecord, DeleteRecord;
  std::string ReadRecord;  // data, sum, then per key k and s
  std::string Count;
  std::array<std::string, 4> Positions;  // forward all, after; backward all, before
  std::vector<KeyTexts> Keys;
};

SqlTexts MakeSqlTexts(const FileDef& Def, int Format);

// An SQLite result code as a status.
int16_t SqliteStatus(int Rc);

int16_t ReadSqliteMeta(sqlite3* Db, FileMeta& Meta);
// The statements that give a file of the current format a new last key (its column
// and its table), and that take key Key of Count keys away, moving the later ones
// down.
std::string AddKeySql(const FileDef& Def);
std::string DropKeySql(int Key, int Count);
// Fills the new last key of Def from every record: its entries, then its column.
int16_t FillKey(sqlite3* Db, const FileDef& Def, int64_t SeqBase);
int16_t VerifySqliteFile(sqlite3* Db, const FileDef& Def, int Format);
int16_t MakeSqliteStore(sqlite3* Db, int Format, const FileDef& Def, std::unique_ptr<Store>& Out);
