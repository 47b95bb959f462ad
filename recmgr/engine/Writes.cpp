// Insert (2), Update (3) and Delete (4).
#include <cstring>

#include "recmgr/engine/Engine.h"
#include "recmgr/engine/KeyCodec.h"

// Built before main, so that it outlives the commit at program end.
const std::string DeleteSql = "DELETE FROM records WHERE pos = ?";

namespace {

// The last position an insert may use: DoInsert still stores a record at 4294967295 and answers
// StDiskFull once NextPos is past it.
constexpr int64_t MaxPosition = 0xFFFFFFFFll;

// Builds one column pair per key, in key order, with matching placeholders. DoInsert computes its
// parameter numbers from this layout, so the two must change together.
std::string InsertSql(const FileDef& Def) {
  std::string Cols = "pos, data", Vals = "?, ?";
  for (std::size_t K = 0; K < Def.Keys.size(); ++K) {
    int Key = static_cast<int>(K);
    Cols += ", " + KeyColumn(Key) + ", " + SeqColumn(Key);
    Vals += ", ?, ?";
  }
  return "INSERT INTO records(" + Cols + ") VALUES(" + Vals + ")";
}

// Checks 2 to 4 of Insert and Update: data length, key number, key buffer.
int16_t CheckWrite(const Call& C, const FileDef& Def) {
  std::size_t Len = C.Avail();
  // For a variable-length file RecLen is only the minimum; otherwise the length must match
  // exactly.
  if (Def.Variable() ? Len < Def.RecLen : Len != Def.RecLen) return StDataLength;
  if (C.KeyNum < 0 || C.KeyNum >= static_cast<int>(Def.Keys.size())) return StBadKeyNum;
  // The index is valid only because the line above refused negative and too large key numbers. The
  // room is checked before the write because PlaceAfterWrite delivers the key value after the row
  // is stored.
  if (C.KeyBuf.size() < Def.Keys[static_cast<std::size_t>(C.KeyNum)].Len) return StKeyBufShort;
  return StOk;
}

// Reads N bytes, lowest first, as a two's complement number; N must be 1 to 8. The bytes FE FF
// give 0xFFFE, the sign bit is set, and filling the upper 48 bits makes it -2.
int64_t ReadSigned(const uint8_t* P, std::size_t N) {
  uint64_t V = 0;
  for (std::size_t I = N; I-- > 0;) V = (V << 8) | P[I];
  // Eight bytes fill the whole number already, and a shift by 64 would be undefined.
  if (N < 8 && (P[N - 1] & 0x80)) V |= ~uint64_t{0} << (8 * N);
  return static_cast<int64_t>(V);
}

// The inverse of ReadSigned: 300 in two bytes becomes 2C 01. Bits above N bytes are dropped, so
// the caller checks the range first.
void WriteSigned(uint8_t* P, std::size_t N, int64_t V) {
  for (std::size_t I = 0; I < N; ++I)
    P[I] = static_cast<uint8_t>(static_cast<uint64_t>(V) >> (8 * I));
}

bool AllZero(const uint8_t* P, std::size_t N) {
  for (std::size_t I = 0; I < N; ++I)
    if (P[I]) return false;
  return true;
}

// The highest value of an autoincrement key: its last entry (its first when
// descending). Records that the key leaves out do not count.
int16_t HighestValue(OpenFile& File, std::size_t Key, int64_t& High) {
  const SegDef& Seg = File.Def.Keys[Key].Segs[0];
  std::string Col = KeyColumn(static_cast<int>(Key));
  // The encoded key column only gives the order; the number itself is read from the record's raw
  // bytes, so nothing has to be decoded.
  std::string Sql = "SELECT data FROM records WHERE " + Col + " IS NOT NULL ORDER BY " + Col +
                    ((Seg.Flags & KfDescending) ? " ASC" : " DESC") + " LIMIT 1";
  // With no matching row this stays 0, so the first value handed out is 1.
  High = 0;
  sqlite3_stmt* Q = TakeStmt(File, Sql);
  if (!Q) return SqliteStatus(sqlite3_errcode(File.Db));
  int Rc = sqlite3_step(Q);
  if (Rc == SQLITE_ROW) {
    auto* P = static_cast<const uint8_t*>(sqlite3_column_blob(Q, 0));
    // The blob belongs to the statement, so the number is taken out before GiveStmt.
    if (P) High = ReadSigned(P + Seg.Pos, Seg.Len);
  }
  GiveStmt(File, Sql, Q);
  return Rc == SQLITE_ROW || Rc == SQLITE_DONE ? StOk : SqliteStatus(Rc);
}

// Gives a zero value of an autoincrement key (a key of one autoincrement segment) the
// key's highest value plus one. A key that holds its type's highest value already has
// none to give: 5.
int16_t AssignAutoIncrement(OpenFile& File, std::string& Rec) {
  auto* R = reinterpret_cast<uint8_t*>(Rec.data());
  for (std::size_t K = 0; K < File.Def.Keys.size(); ++K) {
    const KeyDef& Key = File.Def.Keys[K];
    if (Key.Segs.size() != 1 || Key.Segs[0].Type != KtAutoInc) continue;
    const SegDef& Seg = Key.Segs[0];
    // A value that the caller filled in is kept as it is.
    if (!AllZero(R + Seg.Pos, Seg.Len)) continue;
    int64_t High = 0;
    int16_t St = HighestValue(File, K, High);
    if (St != StOk) return St;
    // Two bytes give (1 << 15) - 1 = 32767. Eight bytes are handled apart because the same formula
    // would overflow int64_t.
    int64_t Max = Seg.Len == 8 ? INT64_MAX : (int64_t{1} << (8 * Seg.Len - 1)) - 1;
    if (High >= Max) return StDuplicate;
    WriteSigned(R + Seg.Pos, Seg.Len, High + 1);
  }
  return StOk;
}

// The sortable keys of a record, NULL (IsNull) where a key leaves it out.
struct KeyCols {
  std::vector<std::string> K;
  std::vector<bool> IsNull;
};

// Fills one entry per key. For a key that leaves the record out only IsNull is set, so K must not
// be used without looking at IsNull first.
void EncodeAll(const FileDef& Def, const std::string& Rec, KeyCols& Out) {
  Out.K.resize(Def.Keys.size());
  Out.IsNull.resize(Def.Keys.size());
  std::string Value;
  for (std::size_t I = 0; I < Def.Keys.size(); ++I) {
    const KeyDef& Key = Def.Keys[I];
    Value.resize(Key.Len);
    auto* V = reinterpret_cast<uint8_t*>(Value.data());
    ExtractKeyValue(Key, reinterpret_cast<const uint8_t*>(Rec.data()), V);
    Out.IsNull[I] = KeyValueIsNull(Key, V);
    if (!Out.IsNull[I]) EncodeKeyValue(Def, Key, V, Out.K[I]);
  }
}

// Compares the raw bytes of the key's segments, not the encoded keys. Both records must reach to
// the end of each segment, as no length is checked here.
bool SameKeyValue(const KeyDef& Key, const std::string& A, const std::string& B) {
  for (const SegDef& Seg : Key.Segs)
    if (std::memcmp(A.data() + Seg.Pos, B.data() + Seg.Pos, Seg.Len) != 0) return false;
  return true;
}

// After a successful write on key C.KeyNum: key value to the caller, handle placed.
void PlaceAfterWrite(Call& C, Handle& H, const std::string& Rec, const KeyCols& Cols,
                     const std::vector<int64_t>& Seqs, int64_t Pos) {
  std::size_t Key = static_cast<std::size_t>(C.KeyNum);
  DeliverKey(C, H.File->Def.Keys[Key], Rec);
  DropCursor(H);
  // A record that this key leaves out has no place in its order, so the handle gets the position
  // alone, with key number -1.
  if (Cols.IsNull[Key]) {
    PlaceHandle(H, -1, Pos, {}, 0);
  } else {
    PlaceHandle(H, C.KeyNum, Pos, Cols.K[Key], Seqs[Key]);
  }
}

int16_t StepStatus(int Rc) { return Rc == SQLITE_DONE ? StOk : SqliteStatus(Rc); }

// Works on a copy of the record, so the caller's buffer stays untouched if the insert fails.
// ServeInsert has begun the write before this runs, and the highest autoincrement value is read
// within it.
int16_t DoInsert(Call& C, Handle& H) {
  OpenFile& File = *H.File;
  const FileDef& Def = File.Def;
  std::string Rec(reinterpret_cast<const char*>(C.Data.data()), C.Avail());
  int16_t St = AssignAutoIncrement(File, Rec);
  if (St != StOk) return St;
  if (File.NextPos > MaxPosition) return StDiskFull;

  KeyCols Cols;
  EncodeAll(Def, Rec, Cols);
  // The text is built once per file and kept there, at most one entry.
  if (File.InsertSql.empty()) File.InsertSql.push_back(InsertSql(Def));
  const std::string& Sql = File.InsertSql[0];
  sqlite3_stmt* Q = TakeStmt(File, Sql);
  if (!Q) return SqliteStatus(sqlite3_errcode(File.Db));
  int64_t Pos = File.NextPos, Seq = File.NextSeq;
  sqlite3_bind_int64(Q, 1, Pos);
  // SQLITE_STATIC makes SQLite use these bytes in place, so Rec and Cols must stay unchanged until
  // the statement has run.
  sqlite3_bind_blob(Q, 2, Rec.data(), static_cast<int>(Rec.size()), SQLITE_STATIC);
  for (std::size_t I = 0; I < Def.Keys.size(); ++I) {
    // Key 0 binds parameters 3 and 4, key 1 binds 5 and 6.
    int P = 3 + 2 * static_cast<int>(I);
    if (Cols.IsNull[I]) continue;  // both stay NULL
    sqlite3_bind_blob(Q, P, Cols.K[I].data(), static_cast<int>(Cols.K[I].size()), SQLITE_STATIC);
    sqlite3_bind_int64(Q, P + 1, Seq);
  }
  St = StepStatus(sqlite3_step(Q));
  GiveStmt(File, Sql, Q);
  if (St != StOk) return St;
  // The counters move only after the row is stored, so a failed insert uses up neither a position
  // nor a sequence number.
  ++File.NextPos;
  ++File.NextSeq;
  ++File.Changes;
  // The caller's record gets the values that autoincrement gave it.
  std::memcpy(C.Data.data(), Rec.data(), Rec.size());
  PlaceAfterWrite(C, H, Rec, Cols, std::vector<int64_t>(Def.Keys.size(), Seq), Pos);
  return StOk;
}

struct OldRow {
  std::string Data;
  KeyCols Cols;
  std::vector<int64_t> Seqs;
};

// Column 0 is the data; key K follows at 1 + 2K with its sequence number at 2 + 2K. A NULL
// sequence number reads as 0.
int16_t ReadOldRow(OpenFile& File, int64_t Pos, OldRow& Old, bool& Found) {
  const FileDef& Def = File.Def;
  std::string Sql = "SELECT data";
  for (std::size_t K = 0; K < Def.Keys.size(); ++K)
    Sql += ", " + KeyColumn(static_cast<int>(K)) + ", " + SeqColumn(static_cast<int>(K));
  Sql += " FROM records WHERE pos = ?";
  return RowByPos(
      File, Sql, Pos,
      [&](sqlite3_stmt* Q) {
        Old.Data = ColumnBlob(Q, 0);
        Old.Cols.K.resize(Def.Keys.size());
        Old.Cols.IsNull.resize(Def.Keys.size());
        Old.Seqs.resize(Def.Keys.size());
        for (std::size_t K = 0; K < Def.Keys.size(); ++K) {
          int Col = 1 + 2 * static_cast<int>(K);
          Old.Cols.IsNull[K] = sqlite3_column_type(Q, Col) == SQLITE_NULL;
          Old.Cols.K[K] = ColumnBlob(Q, Col);
          Old.Seqs[K] = sqlite3_column_int64(Q, Col + 1);
        }
      },
      Found);
}

int16_t DoUpdate(Call& C, Handle& H, const OldRow& Old) {
  OpenFile& File = *H.File;
  const FileDef& Def = File.Def;
  std::string Rec(reinterpret_cast<const char*>(C.Data.data()), C.Avail());
  KeyCols Cols;
  EncodeAll(Def, Rec, Cols);

  // Only keys whose value (its bytes) changed are rewritten, and they go after their
  // duplicates.
  std::vector<int64_t> Seqs = Old.Seqs;
  std::vector<std::size_t> Changed;
  std::string Sql = "UPDATE records SET data = ?";
  for (std::size_t K = 0; K < Def.Keys.size(); ++K) {
    if (SameKeyValue(Def.Keys[K], Old.Data, Rec)) continue;
    Changed.push_back(K);
    // All changed keys share this one number, which is why NextSeq advances once below, and only
    // if a key changed.
    Seqs[K] = File.NextSeq;
    Sql +=
        ", " + KeyColumn(static_cast<int>(K)) + " = ?, " + SeqColumn(static_cast<int>(K)) + " = ?";
  }
  Sql += " WHERE pos = ?";
  sqlite3_stmt* Q = TakeStmt(File, Sql);
  if (!Q) return SqliteStatus(sqlite3_errcode(File.Db));
  sqlite3_bind_blob(Q, 1, Rec.data(), static_cast<int>(Rec.size()), SQLITE_STATIC);
  // The numbering follows the text built above: if only key 1 changed, data is 1, its key column
  // 2, its sequence column 3 and pos 4.
  int P = 2;
  for (std::size_t K : Changed) {
    if (!Cols.IsNull[K]) {
      sqlite3_bind_blob(Q, P, Cols.K[K].data(), static_cast<int>(Cols.K[K].size()), SQLITE_STATIC);
      sqlite3_bind_int64(Q, P + 1, Seqs[K]);
    } else {
      // The column may hold the old key, so a key that now leaves the record out must be set to
      // NULL.
      sqlite3_bind_null(Q, P);
      sqlite3_bind_null(Q, P + 1);
    }
    P += 2;
  }
  sqlite3_bind_int64(Q, P, H.CurPos);
  int16_t St = StepStatus(sqlite3_step(Q));
  GiveStmt(File, Sql, Q);
  if (St != StOk) return St;
  if (!Changed.empty()) ++File.NextSeq;
  ++File.Changes;
  // Placing the handle may move its physical position; saving and restoring it makes an update
  // leave that position alone.
  int64_t Phys = H.PhysPos;
  PlaceAfterWrite(C, H, Rec, Cols, Seqs, H.CurPos);
  H.PhysPos = Phys;
  return StOk;
}

}  // namespace

// Refusals that need no database come before BeginWrite. Once the write has begun, its outcome
// goes through FinishWrite, failures included.
int16_t ServeInsert(Call& C, Handle& H) {
  if (H.ReadOnly) return StAccessDenied;
  int16_t St = CheckWrite(C, H.File->Def);
  if (St != StOk) return St;
  St = BeginWrite(*H.File);
  if (St != StOk) return St;
  return FinishWrite(*H.File, DoInsert(C, H));
}

int16_t ServeUpdate(Call& C, Handle& H) {
  if (H.ReadOnly) return StAccessDenied;
  OpenFile& File = *H.File;
  int16_t St = CheckWrite(C, File.Def);
  if (St != StOk) return St;
  if (H.CurPos == 0) return StBadPositioning;
  OldRow Old;
  bool Found = false;
  // The old row serves twice: to refuse changes to keys that are not modifiable, and to let
  // DoUpdate find the keys that changed.
  St = ReadOldRow(File, H.CurPos, Old, Found);
  if (St != StOk) return St;
  if (!Found) return StBadPositioning;
  std::string_view New(reinterpret_cast<const char*>(C.Data.data()), C.Avail());
  for (const KeyDef& Key : File.Def.Keys)
    if (!Key.Modifiable() && !SameKeyValue(Key, Old.Data, std::string(New))) return StModifiable;
  St = BeginWrite(File);
  if (St != StOk) return St;
  return FinishWrite(File, DoUpdate(C, H, Old));
}

int16_t ServeDelete(Call&, Handle& H) {
  if (H.ReadOnly) return StAccessDenied;
  OpenFile& File = *H.File;
  if (H.CurPos == 0) return StBadPositioning;
  int16_t St = BeginWrite(File);
  if (St != StOk) return St;
  const std::string& Sql = DeleteSql;
  sqlite3_stmt* Q = TakeStmt(File, Sql);
  // The write has already begun, so even this failure must pass through FinishWrite.
  if (!Q) return FinishWrite(File, SqliteStatus(sqlite3_errcode(File.Db)));
  sqlite3_bind_int64(Q, 1, H.CurPos);
  St = StepStatus(sqlite3_step(Q));
  // A DELETE that matches no row still ends in SQLITE_DONE; only the change count shows that the
  // record is gone.
  if (St == StOk && sqlite3_changes(File.Db) == 0) St = StBadPositioning;
  GiveStmt(File, Sql, Q);
  if (St == StOk) {
    ++File.Changes;
    DropCursor(H);
    // The physical position remembers where the record was, while a current position of 0 makes a
    // further Update or Delete answer StBadPositioning until the handle is placed again.
    H.PhysPos = H.CurPos;
    H.CurPos = 0;
  }
  return FinishWrite(File, St);
}
