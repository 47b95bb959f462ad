// The extended operations: Get Next and Previous Extended (36, 37) along a key path,
// Step Next and Previous Extended (38, 39) in position order, many records per call,
// each through the descriptor's filter and extractor (ExtDescriptor.h); and Insert
// Extended (40), many records inserted in one call.
//
// The descriptor and the answer share the caller's whole area, whatever the data
// length says (the library sends the record length there): the descriptor is read to
// its own length, the answer is written as far as the area goes.
//
// Checks in order: key number (6) and key buffer (21) of the Gets, the descriptor
// (62; 65 for a field past a fixed-length record), the key path position (8, 7).
// Each record the walk reaches is examined: a record that fails the filter is a
// reject, one that passes goes into the answer. The walk ends when the records wanted
// are there (0), at the end (9), at the reject count (60), at a damaged record (2), at
// a variable-length record too short for a field (65), or at a record whose extracted
// fields no longer fit the area (22). The last record examined and accounted for (a
// reject, or a record in the answer) becomes the current one; a record that did not
// fit is not, so that "EG" from there brings it next.
#include <algorithm>
#include <cstring>

#include "recmgr/engine/ops/Cursors.h"
#include "recmgr/engine/ops/ExtDescriptor.h"

namespace recmgr::engine {

namespace {

constexpr std::size_t MaxAnswer = 0xFFFF;  // the data length it is reported in

bool IsGetExtended(int Op) { return Op == OpGetNextExtended || Op == OpGetPreviousExtended; }
bool IsForward(int Op) { return Op == OpGetNextExtended || Op == OpStepNextExtended; }

// Opens the walk where the descriptor says: after the handle's place, or on it.
int16_t StartWalk(Handle& H, const ExtDescriptor& D, int Op, int Key) {
  bool Forward = IsForward(Op);
  Direction Dir = Forward ? Direction::Forward : Direction::Backward;
  std::unique_ptr<RecordWalk> Walk;
  int16_t St;
  if (IsGetExtended(Op)) {
    CursorKind Kind = Forward ? CursorKind::KeyForward : CursorKind::KeyBackward;
    if (!D.FromCurrent && CursorRunning(H, Kind, Key)) return StOk;
    // On its place: past the entry just before it (sequences are whole numbers).
    KeyEntry Bound{H.PathK, H.PathS + (D.FromCurrent ? (Forward ? -1 : 1) : 0)};
    St = H.File->Storage->WalkKey(Key, Dir, StartAt::PastEntry, Bound, Walk);
    if (St == StOk) StartCursor(H, Kind, Key, std::move(Walk));
    return St;
  }
  CursorKind Kind = Forward ? CursorKind::PhysForward : CursorKind::PhysBackward;
  bool Placed = H.PhysPos != 0;
  if (Placed && !D.FromCurrent && CursorRunning(H, Kind, -1)) return StOk;
  int64_t After = 0;  // no physical position: from the first (last) record
  if (Placed) After = H.PhysPos + (D.FromCurrent ? (Forward ? -1 : 1) : 0);
  St = H.File->Storage->WalkPositions(Dir, After, Walk);
  if (St == StOk) StartCursor(H, Kind, -1, std::move(Walk));
  return St;
}

void Place(Handle& H, int Key, const RecordView& Rec) {
  H.CurPos = H.PhysPos = Rec.Pos;
  H.PathKey = Key;
  if (Key < 0) return;
  H.PathK.assign(Rec.K);
  H.PathS = Rec.S;
  H.PathPos = Rec.Pos;
}

}  // namespace

int16_t ServeExtended(Call& C, Handle& H) {
  OpenFile& File = *H.File;
  const FileDef& Def = File.Def;
  bool AlongKey = IsGetExtended(C.Op);
  int Key = -1;
  if (AlongKey) {
    Key = C.KeyNum;
    if (Key < 0 || Key >= static_cast<int>(Def.Keys.size())) return StBadKeyNum;
    if (C.KeyBuf.size() < Def.Keys[static_cast<std::size_t>(Key)].Len) return StKeyBufShort;
  }
  ExtDescriptor D;
  int16_t St = ParseExtDescriptor(C.Data, D);
  if (St != StOk) return St;
  if (!Def.Variable() && (St = CheckExtFields(D, Def.RecLen)) != StOk) return St;
  if (AlongKey) {
    if (H.PathKey < 0) return StBadPositioning;
    if (H.PathKey != Key) return StDiffKeyNum;
  }
  St = StartWalk(H, D, C.Op, Key);
  if (St != StOk) return St;

  ExtAnswer Answer(C.Data.first(std::min(C.Data.size(), MaxAnswer)));
  uint32_t Rejects = 0;
  // The records are looked at where the walk holds them; only the extracted fields
  // and the last placed record's bytes (for the key buffer) are copied.
  std::string LastData;
  bool Placed = false;
  int16_t Result = StOk;
  RecordView Rec;
  while (Answer.Count < D.Wanted) {
    bool Found = false;
    St = StepCursorView(H, Rec, Found);
    if (!Found) {
      Result = St != StOk ? St : StEndOfFile;
      break;
    }
    if (St == StOk && Def.Variable()) St = CheckExtFields(D, Rec.Data.size());
    if (St != StOk) {
      // Damaged (2) or too short for a field (65): not handed out, but the handle
      // stands on it, and the next call goes on after it.
      Place(H, Key, Rec);
      Placed = false;
      Result = St;
      break;
    }
    bool Passes = ExtPasses(D, Rec.Data);
    if (Passes && !Answer.Add(D, static_cast<uint32_t>(Rec.Pos), Rec.Data)) {
      DropCursor(H);  // the walk has passed it; the next call starts again there
      Result = StDataLength;
      break;
    }
    Place(H, Key, Rec);
    if (AlongKey) LastData.assign(Rec.Data);
    Placed = true;
    if (!Passes && ++Rejects >= D.MaxRejects) {
      Result = StRejectCount;
      break;
    }
  }
  if (AlongKey && Placed) DeliverKey(C, Def.Keys[static_cast<std::size_t>(Key)], LastData);
  C.DataLen = static_cast<int16_t>(static_cast<uint16_t>(Answer.Finish()));
  return Result;
}

int16_t ServeInsertExtended(Call& C, Handle& H) {
  if (H.ReadOnly) return StAccessDenied;
  OpenFile& File = *H.File;
  const FileDef& Def = File.Def;
  if (C.KeyNum < 0 || C.KeyNum >= static_cast<int>(Def.Keys.size())) return StBadKeyNum;
  if (C.KeyBuf.size() < Def.Keys[static_cast<std::size_t>(C.KeyNum)].Len) return StKeyBufShort;
  // The records are read from a copy: the answer overwrites the area.
  std::string In(reinterpret_cast<const char*>(C.Data.data()), C.Avail());
  std::vector<std::string_view> Records;
  int16_t St =
      ParseExtRecords(std::span(reinterpret_cast<const uint8_t*>(In.data()), In.size()), Records);
  if (St != StOk) return St;
  // The answer (a count and a position per record) never needs more room than the
  // records took.
  St = BeginWrite(File);
  if (St != StOk) return St;
  std::vector<uint32_t> Positions;
  int16_t Result = StOk;
  std::string Rec;
  for (std::string_view R : Records) {
    if (Def.Variable() ? R.size() < Def.RecLen : R.size() != Def.RecLen) {
      Result = StDataLength;
      break;
    }
    Rec.assign(R);
    int16_t Len = static_cast<int16_t>(static_cast<uint16_t>(Rec.size()));
    Call One{OpInsert,
             false,
             0,
             C.PosBlock,
             std::span(reinterpret_cast<uint8_t*>(Rec.data()), Rec.size()),
             Len,
             C.KeyBuf,
             C.KeyNum};
    Result = InsertRecord(One, H);
    if (Result != StOk) break;
    Positions.push_back(static_cast<uint32_t>(H.CurPos));
  }
  // A failure that took the write transaction with it took these records too.
  if (Result != StOk && !File.Storage->InWrite()) Positions.clear();
  Result = FinishWrite(File, Result);
  uint8_t* P = C.Data.data();
  PutU16(P, static_cast<uint16_t>(Positions.size()));
  for (std::size_t I = 0; I < Positions.size(); ++I) PutU32(P + 2 + PositionLen * I, Positions[I]);
  C.DataLen = static_cast<int16_t>(2 + PositionLen * Positions.size());
  return Result;
}

}  // namespace recmgr::engine
