// Reads by position: Get Position (22), Get Direct (23), and the Step operations
// (24, 33, 34, 35) in position order.
#include "recmgr/engine/Cursors.h"
#include "recmgr/engine/KeyCodec.h"

namespace {


// Reads records by position instead of by key. The steps walk the table in either direction
// through the handle's cursor, while Get Position hands out the current position as four bytes and
// Get Direct takes such bytes back to find the record. A step leaves no key path, whereas Get
// Direct sets one up on the key the caller names, if the record is in it.
const std::string ForwardAll = "SELECT pos, data FROM records ORDER BY pos";
const std::string ForwardAfter = "SELECT pos, data FROM records WHERE pos > ?1 ORDER BY pos";
const std::string BackwardAll = "SELECT pos, data FROM records ORDER BY pos DESC";
const std::string BackwardBefore = "SELECT pos, data FROM records WHERE pos < ?1 ORDER BY pos DESC";

}  // namespace

int16_t ServeStep(Call& C, Handle& H) {
  bool Forward = C.Op == OpStepNext || C.Op == OpStepFirst;
  CursorKind Kind = Forward ? CursorKind::PhysForward : CursorKind::PhysBackward;
  // Position 0 means no physical place yet: a step next then starts at the first record and a step
  // previous at the last.
  bool Continue = (C.Op == OpStepNext || C.Op == OpStepPrevious) && H.PhysPos != 0;
  if (!(Continue && CursorRunning(H, Kind, -1))) {
    const std::string& Sql =
        Continue ? (Forward ? ForwardAfter : BackwardBefore) : (Forward ? ForwardAll : BackwardAll);
    sqlite3_stmt* Q = StartCursor(H, Kind, -1, Sql);
    if (!Q) return SqliteStatus(sqlite3_errcode(H.File->Db));
    if (Continue) sqlite3_bind_int64(Q, 1, H.PhysPos);
  }
  bool Row = false;
  int16_t St = StepCursor(H, Row);
  if (St != StOk) return St;
  if (!Row) return StEndOfFile;
  sqlite3_stmt* Q = H.Cur.Stmt;
  St = DeliverBytes(C, sqlite3_column_blob(Q, 1),
                    static_cast<std::size_t>(sqlite3_column_bytes(Q, 1)));
  // The handle moves even if delivery reported an error. Clearing the path key makes a following
  // Get Next or Get Previous answer bad positioning.
  H.CurPos = H.PhysPos = sqlite3_column_int64(Q, 0);
  H.PathKey = -1;
  return St;
}

int16_t ServeGetPosition(Call& C, Handle& H) {
  if (H.CurPos == 0) return StBadPositioning;
  // Another handle may have deleted it.
  RecRow Row;
  bool Found = false;
  int16_t St = ReadByPos(*H.File, H.CurPos, Row, Found);
  if (St != StOk) return St;
  if (!Found) return StBadPositioning;
  // The position is written whatever the data length: only the area must hold it.
  if (C.Data.size() < PositionLen) return StDataLength;
  PutU32(C.Data.data(), static_cast<uint32_t>(H.CurPos));
  C.DataLen = static_cast<int16_t>(PositionLen);
  return StOk;
}

int16_t ServeGetDirect(Call& C, Handle& H) {
  OpenFile& File = *H.File;
  int Kn = C.KeyNum;
  if (Kn < 0 || Kn >= static_cast<int>(File.Def.Keys.size())) return StBadKeyNum;
  const KeyDef& Key = File.Def.Keys[static_cast<std::size_t>(Kn)];
  if (C.KeyBuf.size() < Key.Len) return StKeyBufShort;
  if (C.Avail() < PositionLen) return StDataLength;
  const uint8_t* P = C.Data.data();
  // The lowest byte comes first: bytes 2, 1, 0, 0 give 258. Widening before the shift keeps a high
  // top byte from turning the position negative.
  int64_t Pos =
      int64_t{P[0]} | (int64_t{P[1]} << 8) | (int64_t{P[2]} << 16) | (int64_t{P[3]} << 24);

  RecRow Row;
  bool Found = false;
  int16_t St = ReadByPos(File, Pos, Row, Found);
  if (St != StOk) return St;
  if (!Found) return StBadAddress;
  std::string K;
  int64_t S = 0;
  bool InKey = false;
  St = KeyEntryOf(File, Kn, Pos, K, S, InKey);
  if (St != StOk) return St;

  // The old cursor goes only after the lookups have succeeded, so a refused call leaves the
  // handle's place alone.
  DropCursor(H);
  DeliverKey(C, Key, Row.Data);
  St = DeliverRecord(C, Row.Data);
  // A record without an entry in this key gets path key -1, so it becomes current but offers no
  // key path to continue.
  PlaceHandle(H, InKey ? Kn : -1, Pos, K, S);
  return St;
}
