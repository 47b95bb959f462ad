// Encrypted record files in the SQLite backend: what the clear header of a file says,
// and the copy that encrypts or decrypts a whole file (Set Owner with mode 2, Clear
// Owner). The copy is made as VACUUM would make it, table by table into a fresh
// database, because the new file must have other reserved bytes per page than the old
// one (room for each page's nonce and tag, or none), which VACUUM INTO keeps.
#include <fcntl.h>
#include <unistd.h>

#include <optional>
#include <vector>

#include "recmgr/engine/backends/crypt/CryptVfs.h"
#include "recmgr/engine/backends/crypt/PageCipher.h"
#include "recmgr/engine/backends/sqlite/SqliteParts.h"

namespace recmgr::engine {

namespace {

int16_t Exec(sqlite3* Db, const std::string& Sql) {
  return SqliteStatus(sqlite3_exec(Db, Sql.c_str(), nullptr, nullptr, nullptr));
}

std::string Quoted(const std::string& Name) {
  std::string Out = "\"";
  for (char C : Name) Out += C == '"' ? std::string("\"\"") : std::string(1, C);
  return Out + "\"";
}

std::string Uri(const std::string& Path, const std::optional<KeyLoan>& Loan, bool Immutable) {
  std::string U = "file:" + UriPath(Path) + "?vfs=" + (Loan ? CryptVfsName() : PlainVfsName());
  if (Loan) U += "&" + Loan->UriParameter();
  if (Immutable) U += "&immutable=1";
  return U;
}

// The schema's tables (in the order they were made) or its indexes, with their SQL.
int16_t SchemaOf(sqlite3* Db, const char* Type,
                 std::vector<std::pair<std::string, std::string>>& Out) {
  OneStmt Q(Db,
            std::string("SELECT name, sql FROM src.sqlite_schema WHERE type = '") + Type +
                "' AND sql IS NOT NULL AND name NOT LIKE 'sqlite\\_%' ESCAPE '\\' ORDER BY rowid");
  if (!Q.S) return SqliteStatus(sqlite3_errcode(Db));
  int Rc;
  while ((Rc = sqlite3_step(Q.S)) == SQLITE_ROW)
    Out.emplace_back(reinterpret_cast<const char*>(sqlite3_column_text(Q.S, 0)),
                     reinterpret_cast<const char*>(sqlite3_column_text(Q.S, 1)));
  return Rc == SQLITE_DONE ? StOk : SqliteStatus(Rc);
}

int16_t HeaderValue(sqlite3* Db, const char* Pragma, int64_t& V) {
  OneStmt Q(Db, std::string("PRAGMA src.") + Pragma);
  if (!Q.S || sqlite3_step(Q.S) != SQLITE_ROW) return SqliteStatus(sqlite3_errcode(Db));
  V = sqlite3_column_int64(Q.S, 0);
  return StOk;
}

int16_t CopyAll(sqlite3* Db, const std::string& Owner, int OwnerMode) {
  std::vector<std::pair<std::string, std::string>> Tables, Indexes;
  int64_t AppId = 0, Version = 0;
  int16_t St = SchemaOf(Db, "table", Tables);
  if (St == StOk) St = SchemaOf(Db, "index", Indexes);
  if (St == StOk) St = HeaderValue(Db, "application_id", AppId);
  if (St == StOk) St = HeaderValue(Db, "user_version", Version);
  if (St == StOk)
    St = Exec(Db, "BEGIN; PRAGMA main.application_id = " + std::to_string(AppId) +
                      "; PRAGMA main.user_version = " + std::to_string(Version) + ";");
  for (const auto& [Name, Sql] : Tables) {
    if (St == StOk) St = Exec(Db, Sql);
    if (St == StOk)
      St = Exec(Db, "INSERT INTO main." + Quoted(Name) + " SELECT * FROM src." + Quoted(Name));
  }
  for (const auto& [Name, Sql] : Indexes)
    if (St == StOk) St = Exec(Db, Sql);
  if (St == StOk) {
    OneStmt Q(Db, "UPDATE main.recfile SET owner = ?1, owner_mode = ?2 WHERE id = 1");
    if (!Q.S) return SqliteStatus(sqlite3_errcode(Db));
    if (!Owner.empty()) {
      sqlite3_bind_blob(Q.S, 1, Owner.data(), static_cast<int>(Owner.size()), SQLITE_STATIC);
      sqlite3_bind_int(Q.S, 2, OwnerMode);
    }
    St = SqliteStatus(sqlite3_step(Q.S));
  }
  if (St == StOk) St = Exec(Db, "COMMIT");
  return St;
}

}  // namespace

int16_t RewriteSqliteFile(const std::string& From, const FileKey* FromKey, const std::string& To,
                          const FileKey* ToKey, const std::string& Owner, int OwnerMode) {
  std::optional<KeyLoan> FromLoan, ToLoan;
  if (FromKey) FromLoan.emplace(*FromKey);
  if (ToKey) ToLoan.emplace(*ToKey);
  sqlite3* Db = nullptr;
  int Rc = sqlite3_open_v2(Uri(To, ToLoan, false).c_str(), &Db,
                           SQLITE_OPEN_READWRITE | SQLITE_OPEN_URI | SQLITE_OPEN_NOMUTEX, nullptr);
  int16_t St = Rc == SQLITE_OK ? StOk : SqliteStatus(Rc);
  if (St == StOk) sqlite3_extended_result_codes(Db, 1);
  if (St == StOk) {
    OneStmt A(Db, "ATTACH ?1 AS src");
    std::string Source = Uri(From, FromLoan, true);
    if (!A.S) {
      St = SqliteStatus(sqlite3_errcode(Db));
    } else {
      sqlite3_bind_text(A.S, 1, Source.c_str(), -1, SQLITE_STATIC);
      St = SqliteStatus(sqlite3_step(A.S));
    }
  }
  // The new file is not in place yet: no journal while it is written (a crash leaves
  // only a file that is removed), synced as a whole at the end. Its pages are as large
  // as the old file's.
  int64_t Page = 0;
  if (St == StOk) St = HeaderValue(Db, "page_size", Page);
  if (St == StOk)
    St = Exec(Db, "PRAGMA main.page_size = " + std::to_string(Page) +
                      "; PRAGMA main.journal_mode = OFF; PRAGMA main.synchronous = OFF; "
                      "PRAGMA temp_store = MEMORY;");
  if (St == StOk && ToKey) {
    int Reserve = static_cast<int>(PageReserve);
    if (sqlite3_file_control(Db, "main", SQLITE_FCNTL_RESERVE_BYTES, &Reserve) != SQLITE_OK)
      St = StUnrecoverable;
  }
  if (St == StOk) St = CopyAll(Db, Owner, OwnerMode);
  if (St != StOk) Exec(Db, "ROLLBACK");
  Exec(Db, "DETACH src");
  // As every record file: on the write-ahead log.
  if (St == StOk) St = Exec(Db, "PRAGMA journal_mode = WAL");
  if (sqlite3_close(Db) != SQLITE_OK && St == StOk) St = StIoError;
  if (St != StOk) return St == StDuplicate ? StIoError : St;
  int Fd = open(To.c_str(), O_RDWR | O_CLOEXEC);
  if (Fd < 0) return StIoError;
  St = fsync(Fd) == 0 ? StOk : StIoError;
  close(Fd);
  return St;
}

int16_t ReadSealing(int Fd, Sealing& Out) {
  Out = Sealing{};
  uint8_t Header[ClearHeaderLen];
  ssize_t Got = pread(Fd, Header, sizeof Header, 0);
  if (Got < 0) return StIoError;
  if (static_cast<std::size_t>(Got) < sizeof Header || !HeaderIsSealed(Header)) return StOk;
  uint32_t Page = HeaderPageSize(Header);
  if (Page <= PageReserve + ClearHeaderLen) return StNotRecordFile;
  Got = pread(Fd, Out.Check, FileCheckLen, static_cast<off_t>(CheckOffset(Page)));
  if (Got < 0) return StIoError;
  if (static_cast<std::size_t>(Got) < FileCheckLen) return StNotRecordFile;
  std::copy(Header + CipherSaltAt, Header + CipherSaltAt + FileSaltLen, Out.Salt);
  Out.Sealed = true;
  return StOk;
}

}  // namespace recmgr::engine
