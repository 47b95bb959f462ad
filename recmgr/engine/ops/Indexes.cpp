// Create Supplemental Index (31) and Drop Supplemental Index (32), and following a
// definition that another process changed.
//
// Create takes one key's segment specifications from the data buffer (and a collating
// block after them when the key asks for one and the file has none), checks them as
// Create checks a file's, marks them supplemental (flag 128) and indexes every record
// on the new key, the next key number, inside the write transaction: a unique clash
// (5) or any other failure leaves the file as it was. Duplicates on the new key come
// in position order. Drop takes the key of that number away; the keys after it move
// down by one. Only supplemental keys can be dropped (41).
//
// Handles of this process on a dropped key lose their key path position; those on a
// later key move down with it. A process that finds the definition changed by
// another keeps a handle's key path position only where its key number still names
// the same key.
#include <cstring>

#include "recmgr/engine/ops/Cursors.h"

namespace recmgr::engine {

namespace {

std::size_t SegmentCount(const FileDef& Def) {
  std::size_t N = 0;
  for (const KeyDef& K : Def.Keys) N += K.Segs.size();
  return N;
}

std::string KeySpecs(const FileDef& Def, std::size_t Key) {
  std::size_t At = FileSpecLen;
  for (std::size_t K = 0; K < Key; ++K) At += KeySpecLen * Def.Keys[K].Segs.size();
  return Def.Spec.substr(At, KeySpecLen * Def.Keys[Key].Segs.size());
}

void PutSpecU16(char* P, std::size_t V) {
  PutU16(reinterpret_cast<uint8_t*>(P), static_cast<uint16_t>(V));
}

// The file's definition with the key of Buf added, checked as Create checks.
int16_t WithKey(const FileDef& Old, std::span<const uint8_t> Buf, FileDef& New) {
  std::string Segs;
  bool WantsTable = false;
  for (std::size_t At = 0;; At += KeySpecLen) {
    if (Buf.size() - At < KeySpecLen) return StDataLength;
    std::string Seg(reinterpret_cast<const char*>(Buf.data() + At), KeySpecLen);
    uint16_t Flags = GetU16(Buf.data() + At + 4);
    if (Flags & KfCollation) WantsTable = true;
    PutSpecU16(Seg.data() + 4, Flags | KfSupplemental);
    Segs += Seg;
    if (!(Flags & KfSegmented)) break;
  }
  std::size_t Head = FileSpecLen + KeySpecLen * SegmentCount(Old);
  std::string Spec = Old.Spec.substr(0, Head);
  PutSpecU16(Spec.data() + 4, Old.Keys.size() + 1);
  Spec += Segs;
  std::string Table = Old.Spec.substr(Head);  // the file's own, or none
  std::size_t After = Segs.size();
  if (WantsTable && Buf.size() - After >= CollatingLen) {
    std::string Given(reinterpret_cast<const char*>(Buf.data() + After), CollatingLen);
    // One table per file: a key may bring one only to a file that has none.
    if (!Table.empty() && Given != Table) return StBadCollation;
    Table = Given;
  }
  if (WantsTable && Table.empty()) return StDataLength;
  Spec += Table;
  return ParseFileSpec(std::span(reinterpret_cast<const uint8_t*>(Spec.data()), Spec.size()), New);
}

// The file's definition without key Key.
int16_t WithoutKey(const FileDef& Old, std::size_t Key, FileDef& New) {
  std::size_t At = FileSpecLen;
  for (std::size_t K = 0; K < Key; ++K) At += KeySpecLen * Old.Keys[K].Segs.size();
  std::string Spec = Old.Spec;
  Spec.erase(At, KeySpecLen * Old.Keys[Key].Segs.size());
  PutSpecU16(Spec.data() + 4, Old.Keys.size() - 1);
  return ParseFileSpec(std::span(reinterpret_cast<const uint8_t*>(Spec.data()), Spec.size()), New);
}

// Whether the call just steps the handle's running walk.
bool ContinuesWalk(const Call& C, Handle& H) {
  switch (C.Op) {
    case OpGetNext:
      return CursorRunning(H, CursorKind::KeyForward, C.KeyNum);
    case OpGetPrevious:
      return CursorRunning(H, CursorKind::KeyBackward, C.KeyNum);
    case OpStepNext:
      return H.PhysPos && CursorRunning(H, CursorKind::PhysForward, -1);
    case OpStepPrevious:
      return H.PhysPos && CursorRunning(H, CursorKind::PhysBackward, -1);
    case OpGetNextExtended:
    case OpGetPreviousExtended:
    case OpStepNextExtended:
    case OpStepPreviousExtended: {
      if (C.Data.size() < ExtHeaderLen || std::memcmp(C.Data.data() + 2, ExtStartNext, 2) != 0)
        return false;
      bool Key = C.Op == OpGetNextExtended || C.Op == OpGetPreviousExtended;
      bool Forward = C.Op == OpGetNextExtended || C.Op == OpStepNextExtended;
      CursorKind Kind = Key ? (Forward ? CursorKind::KeyForward : CursorKind::KeyBackward)
                            : (Forward ? CursorKind::PhysForward : CursorKind::PhysBackward);
      return CursorRunning(H, Kind, Key ? C.KeyNum : -1);
    }
    default:
      return false;
  }
}

}  // namespace

int16_t ServeCreateIndex(Call& C, Handle& H) {
  if (H.ReadOnly) return StAccessDenied;
  OpenFile& File = *H.File;
  FileDef New;
  int16_t St = WithKey(File.Def, C.Data.first(C.Avail()), New);
  if (St != StOk) return St;
  St = BeginWrite(File);
  if (St != StOk) return St;
  DropFileCursors(File);
  St = File.Storage->AddKey(New, File.NextSeq);
  if (St == StOk) {
    File.Def = std::move(New);
    // Each record's entry took the sequence NextSeq + its position.
    File.NextSeq += File.NextPos;
    ++File.Changes;
  }
  return FinishWrite(File, St);
}

int16_t ServeDropIndex(Call& C, Handle& H) {
  if (H.ReadOnly) return StAccessDenied;
  OpenFile& File = *H.File;
  int Key = C.KeyNum;
  if (Key < 0 || Key >= static_cast<int>(File.Def.Keys.size())) return StBadKeyNum;
  if (!(File.Def.Keys[static_cast<std::size_t>(Key)].Flags & KfSupplemental)) return StNotAllowed;
  FileDef New;
  int16_t St = WithoutKey(File.Def, static_cast<std::size_t>(Key), New);
  if (St != StOk) return St;
  St = BeginWrite(File);
  if (St != StOk) return St;
  DropFileCursors(File);
  St = File.Storage->DropKey(New, Key);
  if (St == StOk) {
    File.Def = std::move(New);
    ++File.Changes;
    for (Handle& O : HandleList()) {
      if (!O.Live || O.File != &File || O.PathKey < Key) continue;
      O.PathKey = O.PathKey == Key ? -1 : O.PathKey - 1;
    }
  }
  return FinishWrite(File, St);
}

bool DefinitionStands(const Call& C, Handle& H) {
  // A file this process writes to is locked against other writers: its definition
  // is this process's own. A call that steps a running walk reads the file as the walk
  // does, as it was when the walk began, under the definition of then.
  return H.File->InTxn || ContinuesWalk(C, H);
}

bool FollowDefinition(const Call& C, Handle& H) {
  OpenFile& File = *H.File;
  // Only a connection that holds no open read sees the file as it is now.
  DropFileCursors(File);
  FileDef Def;  // the definition now in force, when it changed
  bool Changed = false;
  // A read without a lock looks and reads in one snapshot of the file; a locked read
  // may wait, and must then see what the other program committed.
  bool HoldRead = C.Lock == 0 && (IsKeyGetOp(C.Op) || C.Op == OpGetDirect || C.Op == OpStat);
  if (File.Storage->FollowDefinition(Def, Changed, HoldRead) != StOk) return false;
  if (!Changed) return HoldRead;
  DropFileCursors(File);
  for (Handle& O : HandleList()) {
    if (!O.Live || O.File != &File || O.PathKey < 0) continue;
    std::size_t K = static_cast<std::size_t>(O.PathKey);
    if (K >= Def.Keys.size() || KeySpecs(Def, K) != KeySpecs(File.Def, K)) O.PathKey = -1;
  }
  File.Def = std::move(Def);
  ++File.Changes;
  return HoldRead;
}

}  // namespace recmgr::engine
