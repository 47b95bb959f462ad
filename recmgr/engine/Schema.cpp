// The layout of a record file's database.
//
//   recfile: one row: magic, schema version, the specification Create was given, the
//            next position and duplicate sequence, the extension name and owner.
//   records: pos INTEGER PRIMARY KEY, data BLOB, and per key k<n> (the sortable key,
//            NULL when the key leaves the record out) and s<n> (when it got that value).
//   key<n>:  the index of key n: on (k<n>, s<n>), or unique on k<n>.
//
// The database header carries our application id and the schema version, so a file
// that is not ours is recognised before SQLite is asked to open it.
#include <unistd.h>

#include <cstring>

#include "recmgr/engine/Engine.h"
#include "recmgr/engine/KeyCodec.h"

// Built before main, so that it outlives the commit at program end.
const std::string WriteMetaSql = "UPDATE recfile SET next_pos = ?, next_seq = ? WHERE id = 1";

namespace {

constexpr uint32_t ApplicationId = 0x51415652;  // "QAVR"
constexpr const char* Magic = "QAV record file";
constexpr std::size_t HeaderLen = 100;

// Each byte is widened to 32 bits before its shift, so a high bit in the first byte can't run into
// a sign. Bytes 0, 0, 1, 2 give 258.
uint32_t BigEndian32(const uint8_t* P) {
  return (uint32_t{P[0]} << 24) | (uint32_t{P[1]} << 16) | (uint32_t{P[2]} << 8) | P[3];
}

// Owns one statement for a scope and finalizes it at the end, outside the file's pool. A failed
// prepare leaves S null, which each user tests before stepping. Copying is barred because two
// owners would finalize the same statement.
struct Stmt {
  sqlite3_stmt* S = nullptr;
  Stmt(sqlite3* Db, const std::string& Sql) {
    if (sqlite3_prepare_v2(Db, Sql.c_str(), -1, &S, nullptr) != SQLITE_OK) {
      sqlite3_finalize(S);
      S = nullptr;
    }
  }
  ~Stmt() { sqlite3_finalize(S); }
  Stmt(const Stmt&) = delete;
  Stmt& operator=(const Stmt&) = delete;
};

std::string Blob(sqlite3_stmt* S, int Col) {
  const void* P = sqlite3_column_blob(S, Col);
  int N = sqlite3_column_bytes(S, Col);
  return P ? std::string(static_cast<const char*>(P), static_cast<std::size_t>(N)) : std::string();
}

// Our own consistency checks: every record's length and every key column as the
// record's bytes say, the positions and sequences within the counters.
int16_t CheckRecords(OpenFile& File) {
  const FileDef& Def = File.Def;
  // Selects the columns in a fixed order, pos and data first and then a pair per key, which the
  // column arithmetic in the loop below relies on.
  std::string Sql = "SELECT pos, data";
  for (std::size_t K = 0; K < Def.Keys.size(); ++K) {
    int Key = static_cast<int>(K);
    Sql += ", " + KeyColumn(Key) + ", " + SeqColumn(Key);
  }
  Sql += " FROM records";
  Stmt Q(File.Db, Sql);
  if (!Q.S) return StNotRecordFile;
  std::string Value, Encoded;
  int Rc;
  while ((Rc = sqlite3_step(Q.S)) == SQLITE_ROW) {
    int64_t Pos = sqlite3_column_int64(Q.S, 0);
    std::string Data = Blob(Q.S, 1);
    // NextPos is the next position to give out, so with NextPos 11 only positions 1 to 10 can
    // exist.
    if (Pos < 1 || Pos >= File.NextPos) return StNotRecordFile;
    // RecLen is the least length of a variable record and the exact length of a fixed one. This
    // test comes before the key extraction, which gets a bare pointer to the data and no length.
    if (Def.Variable() ? Data.size() < Def.RecLen : Data.size() != Def.RecLen)
      return StNotRecordFile;
    for (std::size_t K = 0; K < Def.Keys.size(); ++K) {
      const KeyDef& Key = Def.Keys[K];
      // Columns 0 and 1 are pos and data, so key 2 has its value in column 6 and its sequence in
      // column 7.
      int Col = 2 + 2 * static_cast<int>(K);
      Value.resize(Key.Len);
      ExtractKeyValue(Key, reinterpret_cast<const uint8_t*>(Data.data()),
                      reinterpret_cast<uint8_t*>(Value.data()));
      bool Null = KeyValueIsNull(Key, reinterpret_cast<const uint8_t*>(Value.data()));
      // Both directions count: a stored value for a key that should leave the record out is
      // refused, and so is a NULL where the record's bytes do give a value.
      if (Null != (sqlite3_column_type(Q.S, Col) == SQLITE_NULL)) return StNotRecordFile;
      if (Null) continue;
      EncodeKeyValue(Def, Key, reinterpret_cast<const uint8_t*>(Value.data()), Encoded);
      if (Blob(Q.S, Col) != Encoded) return StNotRecordFile;
      int64_t Seq = sqlite3_column_int64(Q.S, Col + 1);
      if (Seq < 1 || Seq >= File.NextSeq) return StNotRecordFile;
    }
  }
  // The loop also ends on an error, and only SQLITE_DONE proves that every record was looked at.
  if (Rc != SQLITE_DONE) return OpenFailure(Rc);
  return StOk;
}

}  // namespace

// Turns a SQLite result met while opening or checking a file into a status. Unlike SqliteStatus,
// it takes anything but a lock, I/O or memory problem as a sign that this is no record file. That
// includes SQLITE_DONE, which ReadMeta passes on when recfile has no row.
int16_t OpenFailure(int Rc) {
  // The low byte is the primary code; extended codes add detail above it, so 517 (a busy snapshot)
  // is handled as 5, SQLITE_BUSY.
  switch (Rc & 0xFF) {
    case SQLITE_BUSY:
    case SQLITE_LOCKED:
      return StFileInUse;
    case SQLITE_IOERR:
    case SQLITE_NOMEM:
      return StIoError;
    default:
      return StNotRecordFile;
  }
}

std::string KeyColumn(int Key) { return "k" + std::to_string(Key); }
std::string SeqColumn(int Key) { return "s" + std::to_string(Key); }

std::string CreateSchemaSql(const FileDef& Def) {
  std::string Sql = "PRAGMA application_id = " + std::to_string(ApplicationId) +
                    ";PRAGMA user_version = " + std::to_string(SchemaVersion) +
                    ";CREATE TABLE recfile(id INTEGER PRIMARY KEY CHECK (id = 1), magic TEXT NOT "
                    "NULL, version INTEGER NOT NULL, spec BLOB NOT NULL, next_pos INTEGER NOT "
                    "NULL, next_seq INTEGER NOT NULL, extension TEXT, owner BLOB, owner_mode "
                    "INTEGER);CREATE TABLE records(pos INTEGER PRIMARY KEY, data BLOB NOT NULL";
  for (std::size_t K = 0; K < Def.Keys.size(); ++K) {
    int Key = static_cast<int>(K);
    Sql += ", " + KeyColumn(Key) + " BLOB, " + SeqColumn(Key) + " INTEGER";
  }
  Sql += ");";
  for (std::size_t K = 0; K < Def.Keys.size(); ++K) {
    int Key = static_cast<int>(K);
    // A key with duplicates is indexed with its sequence, so that equal values stay in the order
    // they were given. The unique index has the value alone; SQLite lets NULL repeat there, so any
    // number of records may be left out of the key.
    if (Def.Keys[K].Dup())
      Sql += "CREATE INDEX key" + std::to_string(Key) + " ON records(" + KeyColumn(Key) + ", " +
             SeqColumn(Key) + ");";
    else
      Sql +=
          "CREATE UNIQUE INDEX key" + std::to_string(Key) + " ON records(" + KeyColumn(Key) + ");";
  }
  return Sql;
}

// Writes the single recfile row with both counters at 1, the lowest value ReadMeta accepts. The
// tables of CreateSchemaSql must exist first.
int16_t CreateMeta(sqlite3* Db, const FileDef& Def) {
  Stmt Q(Db,
         "INSERT INTO recfile(id, magic, version, spec, next_pos, next_seq) "
         "VALUES(1, ?, ?, ?, 1, 1)");
  if (!Q.S) return StCreateIo;
  sqlite3_bind_text(Q.S, 1, Magic, -1, SQLITE_STATIC);
  sqlite3_bind_int(Q.S, 2, SchemaVersion);
  // SQLITE_STATIC makes SQLite use the bytes in place; Def outlives the statement, so no copy is
  // needed.
  sqlite3_bind_blob(Q.S, 3, Def.Spec.data(), static_cast<int>(Def.Spec.size()), SQLITE_STATIC);
  return SqliteStatus(sqlite3_step(Q.S));
}

// Judges the file from its first 100 bytes through a plain descriptor, without SQLite. A file
// shorter than that, even an empty one, is not a record file.
int16_t CheckHeader(int Fd) {
  uint8_t H[HeaderLen];
  ssize_t N = pread(Fd, H, HeaderLen, 0);
  if (N < 0) return StIoError;
  if (static_cast<std::size_t>(N) < HeaderLen) return StNotRecordFile;
  // Sixteen bytes cover the 15 characters and the terminating zero, which is part of SQLite's
  // signature.
  if (std::memcmp(H, "SQLite format 3", 16) != 0) return StNotRecordFile;
  if (BigEndian32(H + 68) != ApplicationId) return StNotRecordFile;
  if (BigEndian32(H + 60) != static_cast<uint32_t>(SchemaVersion)) return StNotRecordFile;
  uint32_t PageSize = (uint32_t{H[16]} << 8) | H[17];
  // The field has only 16 bits, so SQLite stores 65536 as 1; bytes 0x10, 0x00 mean 4096.
  if (PageSize == 1) PageSize = 65536;
  // The page count in the header holds when its change counter matches.
  if (BigEndian32(H + 24) == BigEndian32(H + 92)) {
    off_t Size = lseek(Fd, 0, SEEK_END);
    if (Size < 0) return StIoError;
    // Catches a truncated file: 3 pages of 4096 need at least 12288 bytes. A longer file passes.
    // The product is taken in 64 bits, as it can exceed 32.
    if (static_cast<uint64_t>(Size) < uint64_t{BigEndian32(H + 28)} * PageSize)
      return StNotRecordFile;
  }
  return StOk;
}

// Fills File's definition and counters from the recfile row. CheckRecords and VerifyFile depend on
// them, so this has to succeed before either runs.
int16_t ReadMeta(OpenFile& File) {
  Stmt Q(File.Db, "SELECT magic, version, spec, next_pos, next_seq FROM recfile WHERE id = 1");
  if (!Q.S) return OpenFailure(sqlite3_errcode(File.Db));
  int Rc = sqlite3_step(Q.S);
  if (Rc != SQLITE_ROW) return OpenFailure(Rc);
  const char* M = reinterpret_cast<const char*>(sqlite3_column_text(Q.S, 0));
  if (!M || std::strcmp(M, Magic) != 0) return StNotRecordFile;
  if (sqlite3_column_int(Q.S, 1) != SchemaVersion) return StNotRecordFile;
  std::string Spec = Blob(Q.S, 2);
  FileDef Def;
  if (ParseFileSpec(std::span(reinterpret_cast<const uint8_t*>(Spec.data()), Spec.size()), Def) !=
      StOk)
    return StNotRecordFile;
  // The specification kept by the parser must equal the stored bytes exactly, even when parsing
  // succeeded.
  if (Def.Spec != Spec) return StNotRecordFile;
  File.Def = std::move(Def);
  File.NextPos = sqlite3_column_int64(Q.S, 3);
  File.NextSeq = sqlite3_column_int64(Q.S, 4);
  if (File.NextPos < 1 || File.NextSeq < 1) return StNotRecordFile;
  return StOk;
}

// Refreshes only the counters in File; the definition stays. On failure both keep their earlier
// values.
int16_t ReloadCounters(OpenFile& File) {
  sqlite3_stmt* Q = TakeStmt(File, "SELECT next_pos, next_seq FROM recfile WHERE id = 1");
  if (!Q) return SqliteStatus(sqlite3_errcode(File.Db));
  int Rc = sqlite3_step(Q);
  if (Rc == SQLITE_ROW) {
    File.NextPos = sqlite3_column_int64(Q, 0);
    File.NextSeq = sqlite3_column_int64(Q, 1);
  }
  GiveStmt(File, "SELECT next_pos, next_seq FROM recfile WHERE id = 1", Q);
  // SqliteStatus would turn SQLITE_DONE into StOk, so the missing row is singled out here as an
  // I/O error.
  return Rc == SQLITE_ROW ? StOk : (Rc == SQLITE_DONE ? StIoError : SqliteStatus(Rc));
}

int16_t WriteMeta(OpenFile& File) {
  const std::string& Sql = WriteMetaSql;
  sqlite3_stmt* Q = TakeStmt(File, Sql);
  if (!Q) return SqliteStatus(sqlite3_errcode(File.Db));
  sqlite3_bind_int64(Q, 1, File.NextPos);
  sqlite3_bind_int64(Q, 2, File.NextSeq);
  int16_t St = SqliteStatus(sqlite3_step(Q));
  GiveStmt(File, Sql, Q);
  return St;
}

// Checks from the outside in: SQLite's own structure, then the number of key indexes, then the
// contents of each record. The inner blocks finalize their statements before the next check
// begins.
int16_t VerifyFile(OpenFile& File) {
  {
    Stmt Q(File.Db, "PRAGMA integrity_check");
    if (!Q.S) return StNotRecordFile;
    int Rc = sqlite3_step(Q.S);
    if (Rc != SQLITE_ROW) return OpenFailure(Rc);
    const char* R = reinterpret_cast<const char*>(sqlite3_column_text(Q.S, 0));
    // A sound database gives the single row "ok"; otherwise the rows describe problems, so the
    // first one decides.
    if (!R || std::strcmp(R, "ok") != 0) return StNotRecordFile;
  }
  {
    Stmt Q(File.Db, "SELECT count(*) FROM sqlite_schema WHERE type = 'index' AND name GLOB 'key*'");
    if (!Q.S || sqlite3_step(Q.S) != SQLITE_ROW) return StNotRecordFile;
    if (sqlite3_column_int64(Q.S, 0) != static_cast<int64_t>(File.Def.Keys.size()))
      return StNotRecordFile;
  }
  return CheckRecords(File);
}
