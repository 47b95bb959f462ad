// The Get operations along a key path (5 to 13) and their Get Key forms (+50).
#include <cstring>

#include "recmgr/engine/Cursors.h"
#include "recmgr/engine/KeyCodec.h"

namespace {

// Serves reads in key order from SQLite statements built once per open file and key. ServeGetKey
// validates the call, picks a direction and starting point, and either goes on with the handle's
// running cursor or starts a new one. The row found fills the caller's buffers and becomes the
// handle's place. A later next or previous can restart from that place when no suitable cursor is
// running.
enum Read { FwdAll, FwdFrom, FwdAbove, FwdAfter, BackAll, BackFrom, BackBelow, BackBefore, Reads };

// The statements of one key: forward or backward, from the start, from a value
// (inclusive or not) or from an entry (value and sequence).
const std::string& KeySql(OpenFile& File, int Key, Read Which) {
  if (File.KeySql.empty()) File.KeySql.resize(File.Def.Keys.size());
  auto& Texts = File.KeySql[static_cast<std::size_t>(Key)];
  if (Texts.empty()) {
    std::string K = KeyColumn(Key), S = SeqColumn(Key);
    bool Dup = File.Def.Keys[static_cast<std::size_t>(Key)].Dup();
    std::string Head = "SELECT pos, " + K + ", " + S + ", data FROM records WHERE ";
    // Without duplicates the value alone fixes the order, so the sequence joins the sort only for
    // a key that allows them.
    std::string Up = " ORDER BY " + K + (Dup ? ", " + S : "");
    std::string Down = " ORDER BY " + K + " DESC" + (Dup ? ", " + S + " DESC" : "");
    // An entry is its value and sequence, also on a unique key: the place of a deleted
    // record lies before a later record of the same value.
    std::string Entry = "(" + K + ", " + S + ")";
    std::string Bound = "(?1, ?2)";
    // The texts must stand in the order of Read, whose values index them. The comparison with an
    // empty blob admits each blob value but no NULL, so a row without a value in this key is
    // skipped.
    Texts = {Head + K + " >= x''" + Up,   Head + K + " >= ?1" + Up,
             Head + K + " > ?1" + Up,     Head + Entry + " > " + Bound + Up,
             Head + K + " >= x''" + Down, Head + K + " <= ?1" + Down,
             Head + K + " < ?1" + Down,   Head + Entry + " < " + Bound + Down};
  }
  return Texts[Which];
}

// SQLite gives a null pointer for an empty blob, hence the empty view. The view points into the
// statement's row and dies when the statement moves on.
std::string_view RowKey(sqlite3_stmt* Q) {
  const void* P = sqlite3_column_blob(Q, 1);
  return P ? std::string_view(static_cast<const char*>(P),
                              static_cast<std::size_t>(sqlite3_column_bytes(Q, 1)))
           : std::string_view();
}

}  // namespace

int16_t ServeGetKey(Call& C, Handle& H) {
  OpenFile& File = *H.File;
  const FileDef& Def = File.Def;
  int Kn = C.KeyNum;
  if (Kn < 0 || Kn >= static_cast<int>(Def.Keys.size())) return StBadKeyNum;
  const KeyDef& Key = Def.Keys[static_cast<std::size_t>(Kn)];
  if (C.KeyBuf.size() < Key.Len) return StKeyBufShort;

  bool Stepping = C.Op == OpGetNext || C.Op == OpGetPrevious;
  if (Stepping) {
    // A next or previous needs a place on a key path, and on this same key: a place on key 0
    // cannot be continued on key 1.
    if (H.PathKey < 0) return StBadPositioning;
    if (H.PathKey != Kn) return StDiffKeyNum;
  }
  std::string Search;
  if (!Stepping && C.Op != OpGetFirst && C.Op != OpGetLast)
    EncodeKeyValue(Def, Key, reinterpret_cast<const uint8_t*>(C.KeyBuf.data()), Search);

  CursorKind Kind =
      (C.Op == OpGetPrevious || C.Op == OpGetLess || C.Op == OpGetLessOrEqual || C.Op == OpGetLast)
          ? CursorKind::KeyBackward
          : CursorKind::KeyForward;
  // A change of direction or key cannot use the running cursor. A next followed by a previous
  // starts a backward statement just before the stored value and sequence.
  if (!(Stepping && CursorRunning(H, Kind, Kn))) {
    Read Which = FwdAll;
    switch (C.Op) {
      case OpGetEqual:
      case OpGetGreaterOrEqual:
        Which = FwdFrom;
        break;
      case OpGetNext:
        Which = FwdAfter;
        break;
      case OpGetPrevious:
        Which = BackBefore;
        break;
      case OpGetGreater:
        Which = FwdAbove;
        break;
      case OpGetLess:
        Which = BackBelow;
        break;
      case OpGetLessOrEqual:
        Which = BackFrom;
        break;
      case OpGetFirst:
        Which = FwdAll;
        break;
      default:
        Which = BackAll;
        break;
    }
    sqlite3_stmt* Q = StartCursor(H, Kind, Kn, KeySql(File, Kn, Which));
    if (!Q) return SqliteStatus(sqlite3_errcode(File.Db));
    if (Stepping) {
      sqlite3_bind_blob(Q, 1, H.PathK.data(), static_cast<int>(H.PathK.size()), SQLITE_TRANSIENT);
      sqlite3_bind_int64(Q, 2, H.PathS);
    } else if (Which != FwdAll && Which != BackAll) {
      sqlite3_bind_blob(Q, 1, Search.data(), static_cast<int>(Search.size()), SQLITE_TRANSIENT);
    }
  }

  bool Row = false;
  int16_t St = StepCursor(H, Row);
  if (St != StOk) return St;
  if (!Row) return C.Op == OpGetEqual ? StKeyNotFound : StEndOfFile;
  sqlite3_stmt* Q = H.Cur.Stmt;
  // The statement starts at or above the value, so with entries 3 and 7 a search for 5 lands on 7.
  // The cursor is dropped and the stored place stays as it was.
  if (C.Op == OpGetEqual && RowKey(Q) != Search) {
    DropCursor(H);
    return StKeyNotFound;
  }

  const auto* Data = static_cast<const uint8_t*>(sqlite3_column_blob(Q, 3));
  std::size_t Len = static_cast<std::size_t>(sqlite3_column_bytes(Q, 3));
  ExtractKeyValue(Key, Data, reinterpret_cast<uint8_t*>(C.KeyBuf.data()));
  // The status is kept rather than returned at once, so the handle moves to this record even when
  // delivering its data reports an error.
  St = C.KeyOnly ? StOk : DeliverBytes(C, Data, Len);
  std::string_view K = RowKey(Q);
  H.PathK.assign(K.data(), K.size());
  H.PathS = sqlite3_column_int64(Q, 2);
  H.PathPos = H.CurPos = H.PhysPos = sqlite3_column_int64(Q, 0);
  H.PathKey = Kn;
  return St;
}
