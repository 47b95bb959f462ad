// Record access shared by the operations: reading a record by position, handing
// records and key values to the caller, and placing a handle on a record.
#include <algorithm>
#include <cstring>
#include <functional>

#include "recmgr/engine/Engine.h"
#include "recmgr/engine/KeyCodec.h"

// Built before main, so that it outlives the commit at program end.
const std::string ByPosSql = "SELECT data FROM records WHERE pos = ?";

// DataLen is a signed 16-bit field read here as unsigned, so a length above 32767 still counts:
// -25536 gives 40000. The result never exceeds the caller's actual buffer, whatever length was
// claimed.
std::size_t Call::Avail() const {
  std::size_t Len = static_cast<uint16_t>(DataLen);
  return std::min(Len, Data.size());
}

std::string ColumnBlob(sqlite3_stmt* S, int Col) {
  const void* P = sqlite3_column_blob(S, Col);
  int N = sqlite3_column_bytes(S, Col);
  // SQLite returns a null pointer for NULL and for a zero-length blob alike, so both become an
  // empty string. A caller that must tell them apart has to ask for the column type, as KeyEntryOf
  // does.
  return P ? std::string(static_cast<const char*>(P), static_cast<std::size_t>(N)) : std::string();
}

int16_t RowByPos(OpenFile& File, const std::string& Sql, int64_t Pos,
                 const std::function<void(sqlite3_stmt*)>& OnRow, bool& Found) {
  Found = false;
  sqlite3_stmt* Q = TakeStmt(File, Sql);
  if (!Q) return SqliteStatus(sqlite3_errcode(File.Db));
  sqlite3_bind_int64(Q, 1, Pos);
  int Rc = sqlite3_step(Q);
  if (Rc == SQLITE_ROW) {
    Found = true;
    // OnRow must copy what it needs, since GiveStmt resets the statement and ends the life of its
    // column pointers.
    OnRow(Q);
  }
  GiveStmt(File, Sql, Q);
  // A missing record is no error: the status is StOk and Found stays false.
  return Rc == SQLITE_ROW || Rc == SQLITE_DONE ? StOk : SqliteStatus(Rc);
}

int16_t ReadByPos(OpenFile& File, int64_t Pos, RecRow& Row, bool& Found) {
  return RowByPos(
      File, ByPosSql, Pos,
      [&](sqlite3_stmt* Q) {
        Row.Pos = Pos;
        Row.Data = ColumnBlob(Q, 0);
      },
      Found);
}

int16_t KeyEntryOf(OpenFile& File, int Key, int64_t Pos, std::string& K, int64_t& S, bool& InKey) {
  std::string Sql =
      "SELECT " + KeyColumn(Key) + ", " + SeqColumn(Key) + " FROM records WHERE pos = ?";
  InKey = false;
  bool Found = false;
  return RowByPos(
      File, Sql, Pos,
      [&](sqlite3_stmt* Q) {
        // A NULL key column means the key leaves this record out. K and S then keep their old
        // values, so callers must look at InKey first.
        if (sqlite3_column_type(Q, 0) == SQLITE_NULL) return;
        InKey = true;
        K = ColumnBlob(Q, 0);
        S = sqlite3_column_int64(Q, 1);
      },
      Found);
}

int16_t DeliverBytes(Call& C, const void* Data, std::size_t Len) {
  std::size_t Room = C.Avail();
  std::size_t N = std::min(Len, Room);
  if (N) std::memcpy(C.Data.data(), Data, N);
  C.DataLen = static_cast<int16_t>(static_cast<uint16_t>(N));
  // Data that doesn't fit is cut, not refused: 100 bytes into room for 80 copies 80, sets DataLen
  // to 80 and answers StDataLength.
  return N < Len ? StDataLength : StOk;
}

int16_t DeliverRecord(Call& C, const std::string& Data) {
  return DeliverBytes(C, Data.data(), Data.size());
}

void DeliverKey(Call& C, const KeyDef& Key, const std::string& Data) {
  ExtractKeyValue(Key, reinterpret_cast<const uint8_t*>(Data.data()),
                  reinterpret_cast<uint8_t*>(C.KeyBuf.data()));
}

void PlaceHandle(Handle& H, int Key, int64_t Pos, const std::string& K, int64_t S) {
  H.CurPos = Pos;
  H.PhysPos = Pos;
  H.PathKey = Key;
  // With a negative Key only the position and PathKey change; PathK, PathS and PathPos keep what
  // they had.
  if (Key >= 0) {
    H.PathK = K;
    H.PathS = S;
    H.PathPos = Pos;
  }
}
