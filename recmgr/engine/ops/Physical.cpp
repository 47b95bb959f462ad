// Reads by position: Get Position (22), Get Direct (23), and the Step operations
// (24, 33, 34, 35) in position order.
#include "recmgr/engine/ops/Cursors.h"
#include "recmgr/engine/Format.h"

namespace recmgr::engine {
int16_t ServeStep(Call& C, Handle& H) {
  bool Forward = C.Op == OpStepNext || C.Op == OpStepFirst;
  CursorKind Kind = Forward ? CursorKind::PhysForward : CursorKind::PhysBackward;
  bool Continue = (C.Op == OpStepNext || C.Op == OpStepPrevious) && H.PhysPos != 0;
  if (!(Continue && CursorRunning(H, Kind, -1))) {
    std::unique_ptr<RecordWalk> Walk = KeptWalk(H);
    int16_t St = H.File->Storage->WalkPositions(Forward ? Direction::Forward : Direction::Backward,
                                                Continue ? H.PhysPos : 0, Walk);
    if (St != StOk) return St;
    StartCursor(H, Kind, -1, std::move(Walk));
  }
  // The record as a view of the walk's own bytes, copied once into the caller's buffer.
  RecordView Rec;
  bool Found = false;
  int16_t St = StepCursorView(H, Rec, Found);
  if (!Found) return St != StOk ? St : StEndOfFile;
  // A damaged record is not handed out; Step Next goes on after it.
  H.CurPos = H.PhysPos = Rec.Pos;
  H.PathKey = -1;
  if (St != StOk) return St;
  return DeliverRecord(C, Rec.Data);
}

int16_t ServeGetPosition(Call& C, Handle& H) {
  if (H.CurPos == 0) return StBadPositioning;
  // Another handle may have deleted it.
  StoredRecord Rec;
  bool Found = false;
  int16_t St = ReadRecord(*H.File, H.CurPos, Rec, Found);
  // A damaged current record still has its position.
  if (St != StOk && !(St == StIoError && Found)) return St;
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
  int64_t Pos = GetU32(P);

  StoredRecord Rec;
  KeyEntries Entries;
  bool Found = false;
  int16_t St = File.Storage->Read(Pos, Rec, &Entries, Found);
  if (!Found) return St != StOk ? St : StBadAddress;
  if (St != StOk) {
    // Damaged: not handed out, but current, so that its position can be named.
    DropCursor(H);
    PlaceHandle(H, -1, Pos, {});
    return St;
  }
  const auto& Entry = Entries[static_cast<std::size_t>(Kn)];
  DropCursor(H);
  DeliverKey(C, Key, Rec.Data);
  St = DeliverRecord(C, Rec.Data);
  PlaceHandle(H, Entry ? Kn : -1, Pos, Entry ? *Entry : KeyEntry{});
  return St;
}
}  // namespace recmgr::engine
