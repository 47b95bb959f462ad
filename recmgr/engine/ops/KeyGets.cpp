// The Get operations along a key path (5 to 13) and their Get Key forms (+50).
#include <cstring>

#include "recmgr/engine/ops/Cursors.h"
#include "recmgr/engine/Format.h"

namespace recmgr::engine {
namespace {

// Where a Get starts along its key.
StartAt StartOf(int Op) {
  switch (Op) {
    case OpGetEqual:
    case OpGetGreaterOrEqual:
    case OpGetLessOrEqual:
      return StartAt::AtOrPast;
    case OpGetNext:
    case OpGetPrevious:
      return StartAt::PastEntry;
    case OpGetGreater:
    case OpGetLess:
      return StartAt::Past;
    default:
      return StartAt::Everything;
  }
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
  if (!(Stepping && CursorRunning(H, Kind, Kn))) {
    KeyEntry Bound;
    if (Stepping) {
      Bound.K = H.PathK;
      Bound.S = H.PathS;
    } else {
      Bound.K = Search;
    }
    std::unique_ptr<RecordWalk> Walk;
    int16_t St = File.Storage->WalkKey(
        Kn, Kind == CursorKind::KeyBackward ? Direction::Backward : Direction::Forward,
        StartOf(C.Op), Bound, Walk);
    if (St != StOk) return St;
    StartCursor(H, Kind, Kn, std::move(Walk));
  }

  // The record as a view of the walk's own bytes: copied once, into the caller's buffer,
  // before anything steps the walk again.
  RecordView Rec;
  bool Found = false;
  int16_t St = StepCursorView(H, Rec, Found);
  if (!Found) return St != StOk ? St : (C.Op == OpGetEqual ? StKeyNotFound : StEndOfFile);
  if (C.Op == OpGetEqual && Rec.K != Search) {
    DropCursor(H);
    return StKeyNotFound;
  }
  // A damaged record is not handed out; the handle stands on it, so that the next
  // Get Next goes on after it.
  H.PathK.assign(Rec.K);
  H.PathS = Rec.S;
  H.PathPos = H.CurPos = H.PhysPos = Rec.Pos;
  H.PathKey = Kn;
  if (St != StOk) return St;
  DeliverKey(C, Key, Rec.Data);
  return C.KeyOnly ? StOk : DeliverRecord(C, Rec.Data);
}
}  // namespace recmgr::engine
