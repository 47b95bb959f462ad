// Keys added to an open file and dropped from it (supplemental keys), in the layout
// of the current format: a key added later is kept as one made at Create would be (its
// bytes in a column of the row, indexed, for a plain ascending string of one segment; a
// table of entries otherwise), so a file looks the same however its keys came. Its
// records columns s<n> (and k<n>) come last; dropping key n takes its columns and its
// index or table away and renames those of the later keys one down. An index cannot be
// renamed: a later key kept in the row gets its index made anew under its new name.
#include <vector>

#include "recmgr/engine/Format.h"
#include "recmgr/engine/backends/sqlite/SqliteParts.h"

namespace recmgr::engine {

namespace {

std::string N(std::size_t K) { return std::to_string(K); }

int16_t Exec(sqlite3* Db, const std::string& Sql) {
  return SqliteStatus(sqlite3_exec(Db, Sql.c_str(), nullptr, nullptr, nullptr));
}

}  // namespace

std::string AddKeySql(const FileDef& Def, bool InRow) {
  std::size_t K = Def.Keys.size() - 1;
  std::string Sql = "ALTER TABLE records ADD COLUMN s" + N(K) + " INTEGER;";
  if (InRow) Sql += "ALTER TABLE records ADD COLUMN k" + N(K) + " BLOB;";
  if (!InRow) Sql += KeyEntriesSql(Def, K, false);
  return Sql;
}

int16_t FillKey(sqlite3* Db, const FileDef& Def, bool InRow, int64_t SeqBase) {
  std::size_t K = Def.Keys.size() - 1;
  const KeyDef& Key = Def.Keys[K];
  OneStmt R(Db, "SELECT pos, data, sum FROM records ORDER BY pos");
  OneStmt I(Db, InRow ? std::string("SELECT 1")
                      : "INSERT INTO key" + N(K) + "(k, s, pos) VALUES(?1, ?2, ?3)");
  if (!R.S || !I.S) return SqliteStatus(sqlite3_errcode(Db));
  // The records the key leaves out (null values): their column stays NULL. The rows
  // are changed after the scan, never under it.
  std::vector<int64_t> Out;
  std::string Encoded;
  int Rc;
  while ((Rc = sqlite3_step(R.S)) == SQLITE_ROW) {
    int64_t Pos = sqlite3_column_int64(R.S, 0);
    std::string Data = Blob(R.S, 1);
    // A damaged record cannot be indexed by what it holds.
    if (sqlite3_column_type(R.S, 1) != SQLITE_BLOB ||
        (Def.Variable() ? Data.size() < Def.RecLen : Data.size() != Def.RecLen) ||
        static_cast<uint64_t>(sqlite3_column_int64(R.S, 2)) != RecordChecksum(Pos, Data))
      return StIoError;
    if (!EncodeRecordKey(Def, Key, reinterpret_cast<const uint8_t*>(Data.data()), Encoded)) {
      Out.push_back(Pos);
      continue;
    }
    if (InRow) continue;
    sqlite3_bind_blob(I.S, 1, Encoded.data(), static_cast<int>(Encoded.size()), SQLITE_STATIC);
    sqlite3_bind_int64(I.S, 2, SeqBase + Pos);
    sqlite3_bind_int64(I.S, 3, Pos);
    int Ri = sqlite3_step(I.S);
    sqlite3_reset(I.S);
    if (Ri != SQLITE_DONE) return SqliteStatus(Ri);
  }
  if (Rc != SQLITE_DONE) return SqliteStatus(Rc);
  std::string S = "s" + N(K);
  const SegDef& Seg = Key.Segs[0];
  std::string Column = InRow ? ", k" + N(K) + " = substr(data, " + std::to_string(Seg.Pos + 1) +
                                   ", " + std::to_string(Seg.Len) + ")"
                             : "";
  int16_t St =
      Exec(Db, "UPDATE records SET " + S + " = " + std::to_string(SeqBase) + " + pos" + Column);
  if (St != StOk) return St;
  if (!Out.empty()) {
    OneStmt U(Db, "UPDATE records SET " + S + " = NULL" + (InRow ? ", k" + N(K) + " = NULL" : "") +
                      " WHERE pos = ?1");
    if (!U.S) return SqliteStatus(sqlite3_errcode(Db));
    for (int64_t Pos : Out) {
      sqlite3_bind_int64(U.S, 1, Pos);
      int Ru = sqlite3_step(U.S);
      sqlite3_reset(U.S);
      if (Ru != SQLITE_DONE) return SqliteStatus(Ru);
    }
  }
  // Made over the filled column; two records of one value on a unique key refuse it.
  return InRow ? Exec(Db, KeyEntriesSql(Def, K, true)) : StOk;
}

std::string DropKeySql(const FileDef& Def, const std::vector<bool>& InRow, int Key) {
  std::size_t Gone = static_cast<std::size_t>(Key);
  std::string Sql = (InRow[Gone] ? "DROP INDEX key" : "DROP TABLE key") + N(Gone) +
                    ";ALTER TABLE records DROP COLUMN s" + N(Gone) + ";";
  if (InRow[Gone]) Sql += "ALTER TABLE records DROP COLUMN k" + N(Gone) + ";";
  for (std::size_t K = Gone + 1; K < InRow.size(); ++K) {
    std::string From = N(K), To = N(K - 1);
    Sql += InRow[K] ? "DROP INDEX key" + From + ";"
                    : "ALTER TABLE key" + From + " RENAME TO key" + To + ";";
    Sql += "ALTER TABLE records RENAME COLUMN s" + From + " TO s" + To + ";";
    if (InRow[K]) Sql += "ALTER TABLE records RENAME COLUMN k" + From + " TO k" + To + ";";
    if (InRow[K]) Sql += KeyEntriesSql(Def, K - 1, true);
  }
  return Sql;
}

}  // namespace recmgr::engine
