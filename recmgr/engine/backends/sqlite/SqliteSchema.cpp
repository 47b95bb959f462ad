// The layout of a record file's database (docs/file-format.md), the statements that
// read and write it, and the checks of a whole file.
//
// Format 3:
//   recfile:  one row: magic, format, the specification Create was given, the next
//             position and duplicate sequence, the extension name, the owner's hash.
//   records:  pos INTEGER PRIMARY KEY, data, sum (the record's checksum), and per key
//             s<n>: the sequence of its entry on key n, NULL when the key leaves it out;
//             per key kept in the row (a plain ascending string of one segment) k<n>:
//             its bytes in the record, NULL when the key leaves it out, indexed by
//             key<n> on (k<n>[, s<n>]) where s<n> is not NULL.
//   key<n>:   the entries of any other key n, WITHOUT ROWID: k (the sortable key
//             value), s, pos; primary key (k, s) with duplicates, k alone when unique.
// Format 2 had no k<n> column: index key<n> was over the record's bytes themselves
// (substr(data, ...)), so that SQLite wrote an entry of every such key again on any
// change of the record. Format 1 kept k<n> and s<n> of every key in the records row,
// indexed by key<n> on (k<n>, s<n>), and no checksum.
//
// The database header carries our application id and the format, so a file that is
// not ours is recognised before SQLite is asked to open it.
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>

#include <optional>

#include "recmgr/engine/Format.h"
#include "recmgr/engine/backends/crypt/CryptVfs.h"
#include "recmgr/engine/backends/sqlite/SqliteParts.h"

namespace recmgr::engine {
namespace {

constexpr uint32_t ApplicationId = 0x51415652;  // "QAVR"
constexpr const char* Magic = "QAV record file";
constexpr std::size_t HeaderLen = 100;
constexpr int PageSize = 8192;

uint32_t BigEndian32(const uint8_t* P) {
  return (uint32_t{P[0]} << 24) | (uint32_t{P[1]} << 16) | (uint32_t{P[2]} << 8) | P[3];
}

std::string N(std::size_t K) { return std::to_string(K); }

// A failure while opening: 85 busy, 2 I/O error, 46 no access, otherwise 30.
int16_t OpenFailure(int Rc) {
  switch (Rc & 0xFF) {
    case SQLITE_BUSY:
    case SQLITE_LOCKED:
      return StFileInUse;
    case SQLITE_IOERR:
    case SQLITE_NOMEM:
      return StIoError;
    case SQLITE_READONLY:
    case SQLITE_PERM:
    case SQLITE_AUTH:
      return StAccessDenied;
    default:
      return StNotRecordFile;
  }
}

// The bytes of key Key in the record Data (an expression over column data or a
// parameter).
std::string RowBytes(const KeyDef& Key, const std::string& Data) {
  return "substr(" + Data + ", " + std::to_string(Key.Segs[0].Pos + 1) + ", " +
         std::to_string(Key.Segs[0].Len) + ")";
}

// What the index of key K kept in the row is over: its column from format 3 on, the
// record's bytes before.
std::string RowExpr(const KeyDef& Key, std::size_t K, int Format) {
  return Format >= CurrentFormat ? "k" + N(K) : RowBytes(Key, "data");
}

// The value of column k<K> in an insert or update whose record is ?2 and whose
// sequence of key K is ?(4 + K): NULL when the key leaves the record out.
std::string RowKeyValue(const KeyDef& Key, std::size_t K) {
  return "CASE WHEN ?" + N(4 + K) + " IS NULL THEN NULL ELSE " + RowBytes(Key, "?2") + " END";
}

// Walks along a key kept in an index over the record's bytes: only the records the key
// holds (s<n> not NULL, as the index is partial), ordered by the indexed expression.
void RowWalks(SqlTexts::KeyTexts& T, const KeyDef& Key, std::size_t N, int Format) {
  std::string E = RowExpr(Key, N, Format), S = "s" + std::to_string(N);
  bool Dup = Key.Dup();
  // The key value is not selected: the walk cuts it from the record's bytes, which
  // costs less than SQLite computing the expression once more.
  std::string Head =
      "SELECT pos, NULL, " + S + ", data, sum FROM records WHERE " + S + " IS NOT NULL";
  std::string Up = " ORDER BY " + E + (Dup ? ", " + S : "");
  std::string Down = " ORDER BY " + E + " DESC" + (Dup ? ", " + S + " DESC" : "");
  T.Walks = {Head + Up,
             Head + " AND " + E + " >= ?1" + Up,
             Head + " AND " + E + " > ?1" + Up,
             Head + " AND " + E + " = ?1 AND " + S + " > ?2 ORDER BY " + S,
             Head + Down,
             Head + " AND " + E + " <= ?1" + Down,
             Head + " AND " + E + " < ?1" + Down,
             Head + " AND " + E + " = ?1 AND " + S + " < ?2 ORDER BY " + S + " DESC"};
  T.Rest = {T.Walks[2], T.Walks[6]};
  // Reading ahead: the entries alone, from the index, at most ?3 of them.
  std::string Entries = "SELECT pos, " + S + ", " + E + " FROM records WHERE " + S + " IS NOT NULL";
  T.Ahead = {Entries + " AND " + E + " = ?1 AND " + S + " > ?2 ORDER BY " + S + " LIMIT ?3",
             Entries + " AND " + E + " > ?1" + Up + " LIMIT ?3",
             Entries + " AND " + E + " = ?1 AND " + S + " < ?2 ORDER BY " + S + " DESC LIMIT ?3",
             Entries + " AND " + E + " < ?1" + Down + " LIMIT ?3"};
}

void Walks(SqlTexts::KeyTexts& T, const std::string& Head, const std::string& K,
           const std::string& S, bool Dup, const std::string& Everything) {
  std::string Up = " ORDER BY " + K + (Dup ? ", " + S : "");
  std::string Down = " ORDER BY " + K + " DESC" + (Dup ? ", " + S + " DESC" : "");
  // An entry is its value and sequence, also on a unique key: the place of a deleted
  // record lies before a later record of the same value.
  std::string Entry = "(" + K + ", " + S + ")";
  T.Walks = {Head + Everything + Up,
             Head + " WHERE " + K + " >= ?1" + Up,
             Head + " WHERE " + K + " > ?1" + Up,
             Head + " WHERE " + Entry + " > (?1, ?2)" + Up,
             Head + Everything + Down,
             Head + " WHERE " + K + " <= ?1" + Down,
             Head + " WHERE " + K + " < ?1" + Down,
             Head + " WHERE " + Entry + " < (?1, ?2)" + Down};
}

// The indexes over the records' bytes, made after the rows when a file is upgraded.
std::string RowIndexSql(const FileDef& Def) {
  std::string Sql;
  for (std::size_t K = 0; K < Def.Keys.size(); ++K)
    if (KeptInRow(Def, Def.Keys[K])) Sql += RowIndexSqlOf(Def, K) + ";";
  return Sql;
}

// Everything of a new file but the row indexes.
std::string SchemaSql(const FileDef& Def) {
  std::string Sql = "PRAGMA application_id = " + std::to_string(ApplicationId) +
                    ";PRAGMA user_version = " + std::to_string(CurrentFormat) +
                    ";CREATE TABLE recfile(id INTEGER PRIMARY KEY CHECK (id = 1), magic TEXT NOT "
                    "NULL, version INTEGER NOT NULL, spec BLOB NOT NULL, next_pos INTEGER NOT "
                    "NULL, next_seq INTEGER NOT NULL, extension TEXT, owner BLOB, owner_mode "
                    "INTEGER);";
  Sql += "CREATE TABLE records(pos INTEGER PRIMARY KEY, data BLOB NOT NULL, sum INTEGER NOT NULL";
  for (std::size_t K = 0; K < Def.Keys.size(); ++K) Sql += ", s" + N(K) + " INTEGER";
  for (std::size_t K = 0; K < Def.Keys.size(); ++K)
    if (KeptInRow(Def, Def.Keys[K])) Sql += ", k" + N(K) + " BLOB";
  Sql += ");";
  for (std::size_t K = 0; K < Def.Keys.size(); ++K)
    if (!KeptInRow(Def, Def.Keys[K])) Sql += KeyEntriesSql(Def, K, false);
  return Sql;
}

int16_t Exec(sqlite3* Db, const std::string& Sql) {
  return SqliteStatus(sqlite3_exec(Db, Sql.c_str(), nullptr, nullptr, nullptr));
}

int16_t InsertMeta(sqlite3* Db, const FileDef& Def) {
  OneStmt Q(Db,
            "INSERT INTO recfile(id, magic, version, spec, next_pos, next_seq) "
            "VALUES(1, ?, ?, ?, 1, 1)");
  if (!Q.S) return SqliteStatus(sqlite3_errcode(Db));
  sqlite3_bind_text(Q.S, 1, Magic, -1, SQLITE_STATIC);
  sqlite3_bind_int(Q.S, 2, CurrentFormat);
  sqlite3_bind_blob(Q.S, 3, Def.Spec.data(), static_cast<int>(Def.Spec.size()), SQLITE_STATIC);
  return SqliteStatus(sqlite3_step(Q.S));
}

int16_t UserVersion(sqlite3* Db, int& Version) {
  OneStmt Q(Db, "PRAGMA user_version");
  if (!Q.S) return OpenFailure(sqlite3_errcode(Db));
  int Rc = sqlite3_step(Q.S);
  if (Rc != SQLITE_ROW) return OpenFailure(Rc);
  Version = sqlite3_column_int(Q.S, 0);
  return StOk;
}

// Format 1 to the current format, inside the caller's transaction. The pages the old
// table leaves free are used again by later records.
int16_t UpgradeFrom1(sqlite3* Db, const FileDef& Def) {
  int16_t St = StOk;
  std::string Sql;
  for (std::size_t K = 0; K < Def.Keys.size(); ++K) Sql += "DROP INDEX key" + N(K) + ";";
  Sql += "ALTER TABLE records RENAME TO records_format1;";
  std::string Schema = SchemaSql(Def);
  Sql += Schema.substr(Schema.find("CREATE TABLE records"));
  if (St == StOk) St = Exec(Db, Sql);
  std::string Read = "SELECT pos, data";
  std::string Insert = "INSERT INTO records(pos, data, sum";
  std::string Values = "?1, ?2, ?3";
  for (std::size_t K = 0; K < Def.Keys.size(); ++K) {
    Read += ", k" + N(K) + ", s" + N(K);
    Insert += ", s" + N(K);
    Values += ", ?" + N(4 + K);
  }
  for (std::size_t K = 0; K < Def.Keys.size(); ++K)
    if (KeptInRow(Def, Def.Keys[K])) {
      Insert += ", k" + N(K);
      Values += ", " + RowKeyValue(Def.Keys[K], K);
    }
  Read += " FROM records_format1 ORDER BY pos";
  Insert += ") VALUES(" + Values + ")";
  if (St == StOk) {
    OneStmt R(Db, Read), I(Db, Insert);
    std::vector<std::unique_ptr<OneStmt>> Entries;
    for (std::size_t K = 0; K < Def.Keys.size(); ++K)
      Entries.push_back(KeptInRow(Def, Def.Keys[K])
                            ? nullptr
                            : std::make_unique<OneStmt>(
                                  Db, "INSERT INTO key" + N(K) + "(k, s, pos) VALUES(?, ?, ?)"));
    St = R.S && I.S ? StOk : SqliteStatus(sqlite3_errcode(Db));
    int Rc = SQLITE_OK;
    while (St == StOk && (Rc = sqlite3_step(R.S)) == SQLITE_ROW) {
      int64_t Pos = sqlite3_column_int64(R.S, 0);
      std::string Data = Blob(R.S, 1);
      sqlite3_bind_int64(I.S, 1, Pos);
      sqlite3_bind_blob(I.S, 2, Data.data(), static_cast<int>(Data.size()), SQLITE_STATIC);
      sqlite3_bind_int64(I.S, 3, static_cast<int64_t>(RecordChecksum(Pos, Data)));
      for (std::size_t K = 0; K < Def.Keys.size() && St == StOk; ++K) {
        int Col = 2 + 2 * static_cast<int>(K);
        if (sqlite3_column_type(R.S, Col) == SQLITE_NULL) {
          sqlite3_bind_null(I.S, 4 + static_cast<int>(K));
          continue;
        }
        sqlite3_bind_int64(I.S, 4 + static_cast<int>(K), sqlite3_column_int64(R.S, Col + 1));
        if (KeptInRow(Def, Def.Keys[K])) continue;
        sqlite3_stmt* E = Entries[K]->S;
        if (!E) {
          St = SqliteStatus(sqlite3_errcode(Db));
          break;
        }
        sqlite3_bind_value(E, 1, sqlite3_column_value(R.S, Col));
        sqlite3_bind_int64(E, 2, sqlite3_column_int64(R.S, Col + 1));
        sqlite3_bind_int64(E, 3, Pos);
        int Ri = sqlite3_step(E);
        sqlite3_reset(E);
        if (Ri != SQLITE_DONE) St = SqliteStatus(Ri);
      }
      if (St == StOk) {
        int Ri = sqlite3_step(I.S);
        if (Ri != SQLITE_DONE) St = SqliteStatus(Ri);
      }
      sqlite3_reset(I.S);
      sqlite3_clear_bindings(I.S);
    }
    if (St == StOk && Rc != SQLITE_DONE) St = SqliteStatus(Rc);
  }
  if (St == StOk) St = Exec(Db, RowIndexSql(Def));
  if (St == StOk) St = Exec(Db, "DROP TABLE records_format1;");
  return St;
}

// Format 2 to the current format, inside the caller's transaction: each key indexed over
// the records' bytes gets its column, filled from those bytes, and its index over it.
int16_t UpgradeFrom2(sqlite3* Db, const FileDef& Def) {
  std::vector<bool> InRow(Def.Keys.size(), false);
  int16_t St = RowIndexes(Db, InRow);
  std::string Sql;
  for (std::size_t K = 0; K < Def.Keys.size(); ++K) {
    if (!InRow[K]) continue;
    std::string S = "s" + N(K), Col = "k" + N(K);
    Sql += "DROP INDEX key" + N(K) + ";ALTER TABLE records ADD COLUMN " + Col +
           " BLOB;UPDATE records SET " + Col + " = " + RowBytes(Def.Keys[K], "data") + " WHERE " +
           S + " IS NOT NULL;" + RowIndexSqlOf(Def, K) + ";";
  }
  return St == StOk ? Exec(Db, Sql) : St;
}

// An older format to the current one, in one transaction: a crash on the way leaves the
// file as it was.
int16_t Upgrade(sqlite3* Db, const FileDef& Def) {
  int16_t St = Exec(Db, "BEGIN IMMEDIATE");
  if (St != StOk) return St;
  int Version = 0;
  St = UserVersion(Db, Version);  // another process may have upgraded it meanwhile
  if (St == StOk && Version == CurrentFormat) return Exec(Db, "COMMIT");
  if (St == StOk) St = Version == 1 ? UpgradeFrom1(Db, Def) : UpgradeFrom2(Db, Def);
  if (St == StOk)
    St = Exec(Db, "UPDATE recfile SET version = " + N(CurrentFormat) +
                      "; PRAGMA user_version = " + N(CurrentFormat) + ";");
  if (St == StOk) St = Exec(Db, "COMMIT");
  if (St != StOk) Exec(Db, "ROLLBACK");
  return St;
}

// Our own checks of every record against its bytes, its checksum and its entries.
int16_t CheckRecords(sqlite3* Db, const FileDef& Def, int Format, const std::vector<bool>& InRow,
                     const FileMeta& Meta) {
  bool Sums = Format >= ChecksumFormat;
  // The key's own column: every key's in format 1, a key's kept in the row from format 3.
  auto Column = [&](std::size_t K) { return Format == 1 || (Format >= CurrentFormat && InRow[K]); };
  std::string Sql = "SELECT pos, data, " + std::string(Sums ? "sum" : "NULL");
  for (std::size_t K = 0; K < Def.Keys.size(); ++K)
    Sql += Column(K) ? ", k" + N(K) + ", s" + N(K) : ", NULL, s" + N(K);
  Sql += " FROM records";
  OneStmt Q(Db, Sql);
  if (!Q.S) return StNotRecordFile;
  std::vector<std::unique_ptr<OneStmt>> Entry;
  std::vector<int64_t> InKey(Def.Keys.size(), 0);
  if (Sums)
    for (std::size_t K = 0; K < Def.Keys.size(); ++K) {
      if (InRow[K]) {
        Entry.push_back(nullptr);
        continue;
      }
      Entry.push_back(
          std::make_unique<OneStmt>(Db, "SELECT pos FROM key" + N(K) + " WHERE k = ?1 AND s = ?2"));
      if (!Entry.back()->S) return StNotRecordFile;
    }
  std::string Encoded;
  int Rc;
  while ((Rc = sqlite3_step(Q.S)) == SQLITE_ROW) {
    int64_t Pos = sqlite3_column_int64(Q.S, 0);
    std::string Data = Blob(Q.S, 1);
    if (Pos < 1 || Pos >= Meta.NextPos) return StNotRecordFile;
    if (sqlite3_column_type(Q.S, 1) != SQLITE_BLOB) return StNotRecordFile;
    if (Def.Variable() ? Data.size() < Def.RecLen : Data.size() != Def.RecLen)
      return StNotRecordFile;
    if (Sums && static_cast<uint64_t>(sqlite3_column_int64(Q.S, 2)) != RecordChecksum(Pos, Data))
      return StNotRecordFile;
    for (std::size_t K = 0; K < Def.Keys.size(); ++K) {
      int Col = 3 + 2 * static_cast<int>(K);
      bool In =
          EncodeRecordKey(Def, Def.Keys[K], reinterpret_cast<const uint8_t*>(Data.data()), Encoded);
      if (In != (sqlite3_column_type(Q.S, Col + 1) != SQLITE_NULL)) return StNotRecordFile;
      if (Format >= CurrentFormat && InRow[K] &&
          In != (sqlite3_column_type(Q.S, Col) != SQLITE_NULL))
        return StNotRecordFile;
      if (!In) continue;
      int64_t Seq = sqlite3_column_int64(Q.S, Col + 1);
      if (Seq < 1 || Seq >= Meta.NextSeq) return StNotRecordFile;
      if (Column(K) && (sqlite3_column_type(Q.S, Col) != SQLITE_BLOB || Blob(Q.S, Col) != Encoded))
        return StNotRecordFile;
      if (!Sums) continue;
      if (InRow[K]) continue;  // SQLite's integrity check has seen to the index
      ++InKey[K];
      sqlite3_stmt* E = Entry[K]->S;
      sqlite3_bind_blob(E, 1, Encoded.data(), static_cast<int>(Encoded.size()), SQLITE_STATIC);
      sqlite3_bind_int64(E, 2, Seq);
      bool Match = sqlite3_step(E) == SQLITE_ROW && sqlite3_column_int64(E, 0) == Pos;
      sqlite3_reset(E);
      if (!Match) return StNotRecordFile;
    }
  }
  if (Rc != SQLITE_DONE) return OpenFailure(Rc);
  // No entry without its record.
  for (std::size_t K = 0; K < InKey.size() && Sums; ++K) {
    if (InRow[K]) continue;
    OneStmt C(Db, "SELECT count(*) FROM key" + N(K));
    if (!C.S || sqlite3_step(C.S) != SQLITE_ROW || sqlite3_column_int64(C.S, 0) != InKey[K])
      return StNotRecordFile;
  }
  return StOk;
}

bool Exists(const std::string& Path) {
  struct stat St {};
  return stat(Path.c_str(), &St) == 0;
}

bool NoCompanionCanBeMade(const std::string& Path) {
  std::size_t Slash = Path.find_last_of('/');
  std::string Dir = Slash == std::string::npos ? "." : Path.substr(0, Slash + 1);
  return access(Dir.c_str(), W_OK) != 0 && !Exists(Path + "-wal") && !Exists(Path + "-shm");
}

}  // namespace

std::string UriPath(const std::string& Path) {
  static const char Hex[] = "0123456789ABCDEF";
  std::string Out;
  for (unsigned char C : Path) {
    if (C == '%' || C == '?' || C == '#' || C < 0x21 || C > 0x7E) {
      Out += '%';
      Out += Hex[C >> 4];
      Out += Hex[C & 15];
    } else {
      Out += static_cast<char>(C);
    }
  }
  return Out;
}

int16_t RowIndexes(sqlite3* Db, std::vector<bool>& InRow) {
  OneStmt Q(Db,
            "SELECT name FROM sqlite_schema WHERE type = 'index' AND tbl_name = 'records' "
            "AND name GLOB 'key[0-9]*'");
  if (!Q.S) return OpenFailure(sqlite3_errcode(Db));
  int Rc;
  while ((Rc = sqlite3_step(Q.S)) == SQLITE_ROW) {
    std::size_t K = std::stoul(reinterpret_cast<const char*>(sqlite3_column_text(Q.S, 0)) + 3);
    if (K >= InRow.size()) return StNotRecordFile;
    InRow[K] = true;
  }
  return Rc == SQLITE_DONE ? StOk : OpenFailure(Rc);
}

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

bool KeptInRow(const FileDef& Def, const KeyDef& Key) {
  if (Key.Segs.size() != 1) return false;
  const SegDef& Seg = Key.Segs[0];
  bool Collated = (Seg.Flags & KfCollation) && Def.HasCollation;
  return Seg.Type == KtString && !(Seg.Flags & (KfNoCase | KfDescending)) && !Collated;
}

std::string RowIndexSqlOf(const FileDef& Def, std::size_t K) {
  const KeyDef& Key = Def.Keys[K];
  std::string S = "s" + N(K);
  return std::string(Key.Dup() ? "CREATE INDEX key" : "CREATE UNIQUE INDEX key") + N(K) +
         " ON records(" + RowExpr(Key, K, CurrentFormat) + (Key.Dup() ? ", " + S : "") +
         ") WHERE " + S + " IS NOT NULL";
}

std::string KeyEntriesSql(const FileDef& Def, std::size_t K, bool InRow) {
  if (InRow) return RowIndexSqlOf(Def, K) + ";";
  std::string Name = "key" + N(K);
  if (Def.Keys[K].Dup())
    return "CREATE TABLE " + Name +
           "(k BLOB NOT NULL, s INTEGER NOT NULL, pos INTEGER NOT NULL, PRIMARY KEY (k, s)) "
           "WITHOUT ROWID;";
  return "CREATE TABLE " + Name +
         "(k BLOB NOT NULL PRIMARY KEY, s INTEGER NOT NULL, pos INTEGER NOT NULL) WITHOUT ROWID;";
}

std::string UpdateRecordSql(const FileDef& Def, const std::vector<bool>& InRow,
                            const std::vector<bool>& Moved) {
  std::string Sql = "UPDATE records SET data = ?2, sum = ?3";
  for (std::size_t K = 0; K < Def.Keys.size(); ++K) {
    // A key kept in a table of its own: its sequence in the row is in no index.
    if (!InRow[K] || Moved[K]) Sql += ", s" + N(K) + " = ?" + N(4 + K);
    if (InRow[K] && Moved[K]) Sql += ", k" + N(K) + " = " + RowKeyValue(Def.Keys[K], K);
  }
  return Sql + " WHERE pos = ?1";
}

SqlTexts MakeSqlTexts(const FileDef& Def, int Format, const std::vector<bool>& InRow) {
  SqlTexts T;
  T.ReadCounters = "SELECT next_pos, next_seq FROM recfile WHERE id = 1";
  T.DataVersion = "PRAGMA data_version";
  T.PageSize = "PRAGMA page_size";
  T.PageCount = "PRAGMA page_count";
  T.WriteCounters = "UPDATE recfile SET next_pos = ?, next_seq = ? WHERE id = 1";
  T.WriteExtension = "UPDATE recfile SET extension = ? WHERE id = 1";
  T.WriteOwner = "UPDATE recfile SET owner = ?, owner_mode = ? WHERE id = 1";
  T.WriteSpec = "UPDATE recfile SET spec = ? WHERE id = 1";
  T.SchemaVersion = "PRAGMA schema_version";
  bool Two = Format >= ChecksumFormat;
  std::string Sum = Two ? "sum" : "NULL";
  T.ReadRecord = "SELECT data, " + Sum;
  for (std::size_t K = 0; K < Def.Keys.size(); ++K)
    T.ReadRecord += Two ? ", NULL, s" + N(K) : ", k" + N(K) + ", s" + N(K);
  T.ReadRecord += " FROM records WHERE pos = ?1";
  T.ReadRecords = "SELECT pos, data, " + Sum + " FROM records WHERE pos IN (?1";
  for (int I = 2; I <= SqlTexts::RecordsRead; ++I) T.ReadRecords += ", ?" + std::to_string(I);
  T.ReadRecords += ") ORDER BY pos";
  // A clash on a unique key leaves the row out without failing the statement (cheaper
  // than an abort); the store sees it from the count of rows changed.
  // Only a file of the current format is written.
  T.InsertRecord = "INSERT OR IGNORE INTO records(pos, data, sum";
  std::string Values = "?1, ?2, ?3";
  for (std::size_t K = 0; K < Def.Keys.size(); ++K) {
    T.InsertRecord += ", s" + N(K);
    Values += ", ?" + N(4 + K);
  }
  for (std::size_t K = 0; K < Def.Keys.size(); ++K)
    if (InRow[K]) {
      T.InsertRecord += ", k" + N(K);
      Values += ", " + RowKeyValue(Def.Keys[K], K);
    }
  T.InsertRecord += ") VALUES(" + Values + ")";
  T.UpdateRecord = UpdateRecordSql(Def, InRow, std::vector<bool>(Def.Keys.size(), false));
  T.DeleteRecord = "DELETE FROM records WHERE pos = ?1";
  std::string Phys = "SELECT pos, NULL, 0, data, " + Sum + " FROM records";
  T.Positions = {Phys + " ORDER BY pos", Phys + " WHERE pos > ?1 ORDER BY pos",
                 Phys + " ORDER BY pos DESC", Phys + " WHERE pos < ?1 ORDER BY pos DESC"};
  T.Count = "SELECT (SELECT count(*) FROM records)";
  for (std::size_t K = 0; K < Def.Keys.size(); ++K) {
    bool Dup = Def.Keys[K].Dup();
    SqlTexts::KeyTexts KT;
    if (Two && InRow[K]) {
      KT.InRow = true;
      RowWalks(KT, Def.Keys[K], K, Format);
      std::string E = RowExpr(Def.Keys[K], K, Format), S = "s" + N(K), Index = "key" + N(K);
      T.Count += Dup ? ", (SELECT count(*) FROM (SELECT DISTINCT " + E +
                           " FROM records INDEXED BY " + Index + " WHERE " + S + " IS NOT NULL))"
                     : ", (SELECT count(*) FROM records INDEXED BY " + Index + " WHERE " + S +
                           " IS NOT NULL)";
    } else if (Two) {
      std::string Table = "key" + N(K);
      KT.Insert = "INSERT INTO " + Table + "(k, s, pos) VALUES(?1, ?2, ?3)";
      KT.Delete = "DELETE FROM " + Table + " WHERE k = ?1" + (Dup ? " AND s = ?2" : "");
      Walks(KT,
            "SELECT t.pos, t.k, t.s, r.data, r.sum FROM " + Table +
                " AS t CROSS JOIN records AS r ON r.pos = t.pos",
            "t.k", "t.s", Dup, "");
      T.Count += Dup ? ", (SELECT count(*) FROM (SELECT DISTINCT k FROM " + Table + "))"
                     : ", (SELECT count(*) FROM " + Table + ")";
    } else {
      std::string Kc = "k" + N(K), Sc = "s" + N(K);
      Walks(KT, "SELECT pos, " + Kc + ", " + Sc + ", data, NULL FROM records", Kc, Sc, Dup,
            " WHERE " + Kc + " >= x''");
      T.Count += ", (SELECT count(*) FROM (SELECT DISTINCT " + Kc + " FROM records WHERE " + Kc +
                 " IS NOT NULL))";
    }
    T.Keys.push_back(std::move(KT));
  }
  return T;
}

int16_t CheckSqliteHeader(int Fd, const std::string& Path) {
  uint8_t H[HeaderLen];
  ssize_t Got = pread(Fd, H, HeaderLen, 0);
  if (Got < 0) return StIoError;
  if (static_cast<std::size_t>(Got) < HeaderLen) return StNotRecordFile;
  if (std::memcmp(H, "SQLite format 3", 16) != 0) return StNotRecordFile;
  if (BigEndian32(H + 68) != ApplicationId) return StNotRecordFile;
  uint32_t Version = BigEndian32(H + 60);
  if (Version < FirstFormat || Version > CurrentFormat) return StNotRecordFile;
  uint32_t Page = (uint32_t{H[16]} << 8) | H[17];
  if (Page == 1) Page = 65536;
  // A file cut short: the page count in the header holds when its change counter
  // matches. Pages still in the write-ahead log may lie past the end, though.
  struct stat Log {};
  bool LogHolds = stat((Path + "-wal").c_str(), &Log) == 0 && Log.st_size > 0;
  if (!LogHolds && BigEndian32(H + 24) == BigEndian32(H + 92)) {
    off_t Size = lseek(Fd, 0, SEEK_END);
    if (Size < 0) return StIoError;
    if (static_cast<uint64_t>(Size) < uint64_t{BigEndian32(H + 28)} * Page) return StNotRecordFile;
  }
  return StOk;
}

int16_t ReadSqliteMeta(sqlite3* Db, FileMeta& Meta) {
  OneStmt Q(Db,
            "SELECT magic, version, spec, next_pos, next_seq, extension, owner, owner_mode FROM "
            "recfile WHERE id = 1");
  if (!Q.S) return OpenFailure(sqlite3_errcode(Db));
  int Rc = sqlite3_step(Q.S);
  if (Rc != SQLITE_ROW) return OpenFailure(Rc);
  const char* M = reinterpret_cast<const char*>(sqlite3_column_text(Q.S, 0));
  if (!M || std::strcmp(M, Magic) != 0) return StNotRecordFile;
  int Version = sqlite3_column_int(Q.S, 1);
  if (Version < FirstFormat || Version > CurrentFormat) return StNotRecordFile;
  Meta.Spec = Blob(Q.S, 2);
  Meta.NextPos = sqlite3_column_int64(Q.S, 3);
  Meta.NextSeq = sqlite3_column_int64(Q.S, 4);
  const unsigned char* Ext = sqlite3_column_text(Q.S, 5);
  Meta.Extension = Ext ? reinterpret_cast<const char*>(Ext) : "";
  Meta.OwnerHash = sqlite3_column_type(Q.S, 6) == SQLITE_NULL ? "" : Blob(Q.S, 6);
  Meta.OwnerMode = sqlite3_column_int(Q.S, 7);
  if (Meta.NextPos < 1 || Meta.NextSeq < 1) return StNotRecordFile;
  return StOk;
}

// SQLite's count of the memory it holds takes a lock on every allocation; nothing
// here reads that count. Set once, before SQLite starts (afterwards the call is refused
// and changes nothing).
void NoMemoryStatistics() {
  static const bool Done = [] {
    sqlite3_config(SQLITE_CONFIG_MEMSTATUS, 0);
    return true;
  }();
  (void)Done;
}

int16_t OpenSqliteStore(const std::string& Path, OpenFor For, int BusyMs,
                        std::unique_ptr<Store>& Out, FileMeta& Meta, FileDef& Def,
                        const FileKey* Key) {
  NoMemoryStatistics();
  bool ReadOnly = For == OpenFor::Reading;
  sqlite3* Db = nullptr;
  int Flags = (ReadOnly ? SQLITE_OPEN_READONLY : SQLITE_OPEN_READWRITE) | SQLITE_OPEN_NOMUTEX;
  std::string Name = Path;
  std::vector<std::string> Params;
  std::optional<KeyLoan> Loan;
  if (Key) Params.push_back(Loan.emplace(*Key).UriParameter());
  if (ReadOnly && NoCompanionCanBeMade(Path)) {
    // Nobody writes the file now (no log beside it), and this process could not make
    // the log's index a reader needs: it is read as it stands.
    Params.push_back("immutable=1");
  }
  if (!Params.empty()) {
    Name = "file:" + UriPath(Path);
    for (std::size_t I = 0; I < Params.size(); ++I) Name += (I ? "&" : "?") + Params[I];
    Flags |= SQLITE_OPEN_URI;
  }
  int Rc = sqlite3_open_v2(Name.c_str(), &Db, Flags, Key ? CryptVfsName() : LogVfsName());
  auto Fail = [&](int16_t St) {
    if (Db) {
      // A file that fails its checks is left exactly as it was.
      sqlite3_db_config(Db, SQLITE_DBCONFIG_NO_CKPT_ON_CLOSE, 1, nullptr);
      sqlite3_close_v2(Db);
    }
    return St;
  };
  if (Rc != SQLITE_OK) return Fail(OpenFailure(Rc));
  sqlite3_extended_result_codes(Db, 1);
  sqlite3_busy_timeout(Db, BusyMs);
  // The log's length before a checkpoint (LogPagesSetting): an upgrade's; the
  // store checkpoints after its commits itself.
  std::string Settings =
      "PRAGMA synchronous = FULL; PRAGMA temp_store = MEMORY; "
      "PRAGMA wal_autocheckpoint = " +
      std::to_string(LogPagesSetting()) + ";";
  if (sqlite3_exec(Db, Settings.c_str(), nullptr, nullptr, nullptr) != SQLITE_OK)
    return Fail(OpenFailure(sqlite3_errcode(Db)));
  // A copy made with VACUUM INTO comes with a rollback journal; writers here use the log,
  // which the store takes at its first write (an upgrade is one).
  if (For == OpenFor::Upgrade)
    sqlite3_exec(Db, "PRAGMA journal_mode = WAL", nullptr, nullptr, nullptr);
  int Version = 0;
  int16_t St = UserVersion(Db, Version);
  if (St != StOk) return Fail(St);
  if (Version < FirstFormat || Version > CurrentFormat) return Fail(StNotRecordFile);
  St = ReadSqliteMeta(Db, Meta);
  if (St != StOk) return Fail(St);
  FileDef Parsed;
  if (ParseFileSpec(std::span(reinterpret_cast<const uint8_t*>(Meta.Spec.data()), Meta.Spec.size()),
                    Parsed) != StOk ||
      Parsed.Spec != Meta.Spec)
    return Fail(StNotRecordFile);
  if (Version != CurrentFormat && For == OpenFor::Upgrade) {
    St = Upgrade(Db, Parsed);
    if (St != StOk) return Fail(St);
    Version = CurrentFormat;
    St = ReadSqliteMeta(Db, Meta);
    if (St != StOk) return Fail(St);
  }
  std::vector<bool> InRow(Parsed.Keys.size(), false);
  if (Version >= ChecksumFormat) {
    St = RowIndexes(Db, InRow);
    if (St != StOk) return Fail(St);
  }
  Def = std::move(Parsed);
  MakeSqliteStore(Db, Version, Def, InRow, Out);
  return StOk;
}

namespace {

// Copies every page of the log into the database and empties the log.
int16_t CheckpointAll(sqlite3* Db) {
  OneStmt Q(Db, "PRAGMA wal_checkpoint(TRUNCATE)");
  if (!Q.S) return SqliteStatus(sqlite3_errcode(Db));
  int Rc = sqlite3_step(Q.S);
  if (Rc != SQLITE_ROW) return SqliteStatus(Rc);
  // The first column says whether another connection kept it from finishing.
  return sqlite3_column_int(Q.S, 0) == 0 ? StOk : StIoError;
}

}  // namespace

int16_t BuildSqliteFile(const std::string& Path, const FileDef& Def) {
  NoMemoryStatistics();
  sqlite3* Db = nullptr;
  int Rc = sqlite3_open_v2(Path.c_str(), &Db, SQLITE_OPEN_READWRITE | SQLITE_OPEN_NOMUTEX, nullptr);
  int16_t St = Rc == SQLITE_OK ? StOk : SqliteStatus(Rc);
  if (St == StOk)
    St = Exec(Db, "PRAGMA page_size = " + N(PageSize) +
                      "; PRAGMA journal_mode = WAL; PRAGMA synchronous = FULL; BEGIN;" +
                      SchemaSql(Def) + RowIndexSql(Def));
  if (St == StOk) St = InsertMeta(Db, Def);
  if (St == StOk) St = Exec(Db, "COMMIT");
  // The new file is whole only once every page of the log is in it; the checkpoint that
  // closing runs by itself keeps its failure to itself, so it is run here first.
  if (St == StOk) St = CheckpointAll(Db);
  if (sqlite3_close(Db) != SQLITE_OK && St == StOk) St = StIoError;
  // A log that stays with pages in it holds part of the new file.
  struct stat Log {};
  if (St == StOk && stat((Path + "-wal").c_str(), &Log) == 0 && Log.st_size > 0) St = StIoError;
  return St;
}

int16_t VerifySqliteFile(sqlite3* Db, const FileDef& Def, int Format,
                         const std::vector<bool>& InRow) {
  {
    OneStmt Q(Db, "PRAGMA integrity_check");
    if (!Q.S) return StNotRecordFile;
    int Rc = sqlite3_step(Q.S);
    if (Rc != SQLITE_ROW) return OpenFailure(Rc);
    const char* R = reinterpret_cast<const char*>(sqlite3_column_text(Q.S, 0));
    if (!R || std::strcmp(R, "ok") != 0) return StNotRecordFile;
  }
  {
    OneStmt Q(Db, std::string("SELECT count(*) FROM sqlite_schema WHERE type IN ('table', "
                              "'index') AND name GLOB 'key[0-9]*'"));
    if (!Q.S || sqlite3_step(Q.S) != SQLITE_ROW) return StNotRecordFile;
    if (sqlite3_column_int64(Q.S, 0) != static_cast<int64_t>(Def.Keys.size()))
      return StNotRecordFile;
  }
  FileMeta Meta;
  int16_t St = ReadSqliteMeta(Db, Meta);
  if (St != StOk) return St;
  return CheckRecords(Db, Def, Format, InRow, Meta);
}
}  // namespace recmgr::engine
