// Insert (2), Update (3) and Delete (4).
#include <cstring>

#include "recmgr/engine/Engine.h"
#include "recmgr/engine/Format.h"

namespace recmgr::engine {
namespace {

constexpr int64_t MaxPosition = 0xFFFFFFFFll;

// Checks 2 to 4 of Insert and Update: data length, key number, key buffer.
int16_t CheckWrite(const Call& C, const FileDef& Def) {
  std::size_t Len = C.Avail();
  if (Def.Variable() ? Len < Def.RecLen : Len != Def.RecLen) return StDataLength;
  if (C.KeyNum < 0 || C.KeyNum >= static_cast<int>(Def.Keys.size())) return StBadKeyNum;
  if (C.KeyBuf.size() < Def.Keys[static_cast<std::size_t>(C.KeyNum)].Len) return StKeyBufShort;
  return StOk;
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
  High = 0;
  std::unique_ptr<RecordWalk> Walk;
  int16_t St = File.Storage->WalkKey(
      static_cast<int>(Key), (Seg.Flags & KfDescending) ? Direction::Forward : Direction::Backward,
      StartAt::Everything, {}, Walk);
  if (St != StOk) return St;
  StoredRecord Rec;
  bool Found = false;
  St = Walk->Next(Rec, Found);
  if (St != StOk) return St;
  if (Found)
    High = GetSignedLE(reinterpret_cast<const uint8_t*>(Rec.Data.data()) + Seg.Pos, Seg.Len);
  return StOk;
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
    if (!AllZero(R + Seg.Pos, Seg.Len)) continue;
    int64_t High = 0;
    int16_t St = HighestValue(File, K, High);
    if (St != StOk) return St;
    int64_t Max = Seg.Len == 8 ? INT64_MAX : (int64_t{1} << (8 * Seg.Len - 1)) - 1;
    if (High >= Max) return StDuplicate;
    PutLE(R + Seg.Pos, Seg.Len, static_cast<uint64_t>(High + 1));
  }
  return StOk;
}

// The entries a record gets on every key, all with sequence Seq, into Out; its values
// keep their room for the next record.
void FillEntries(const FileDef& Def, const std::string& Rec, int64_t Seq, KeyEntries& Out) {
  Out.resize(Def.Keys.size());
  for (std::size_t K = 0; K < Def.Keys.size(); ++K) {
    if (!Out[K]) Out[K].emplace();
    if (!EncodeRecordKey(Def, Def.Keys[K], reinterpret_cast<const uint8_t*>(Rec.data()),
                         Out[K]->K)) {
      Out[K].reset();
      continue;
    }
    Out[K]->S = Seq;
  }
}

KeyEntries EntriesOf(const FileDef& Def, const std::string& Rec, int64_t Seq) {
  KeyEntries Out;
  FillEntries(Def, Rec, Seq, Out);
  return Out;
}

bool SameKeyValue(const KeyDef& Key, const std::string& A, const std::string& B) {
  for (const SegDef& Seg : Key.Segs)
    if (std::memcmp(A.data() + Seg.Pos, B.data() + Seg.Pos, Seg.Len) != 0) return false;
  return true;
}

// After a successful write on key C.KeyNum: key value to the caller, handle placed.
void PlaceAfterWrite(Call& C, Handle& H, const std::string& Rec, const KeyEntries& Entries,
                     int64_t Pos) {
  std::size_t Key = static_cast<std::size_t>(C.KeyNum);
  DeliverKey(C, H.File->Def.Keys[Key], Rec);
  DropCursor(H);
  if (!Entries[Key])
    PlaceHandle(H, -1, Pos, {});
  else
    PlaceHandle(H, C.KeyNum, Pos, *Entries[Key]);
}

}  // namespace

int16_t InsertRecord(Call& C, Handle& H) {
  OpenFile& File = *H.File;
  const FileDef& Def = File.Def;
  // One insert at a time (calls are served one by one): the record's copy and its
  // entries keep their room for the next one.
  static std::string Rec;
  static KeyEntries Entries;
  Rec.assign(reinterpret_cast<const char*>(C.Data.data()), C.Avail());
  int16_t St = AssignAutoIncrement(File, Rec);
  if (St != StOk) return St;
  if (File.NextPos > MaxPosition) return StDiskFull;
  if (File.Storage->Repeats(Rec)) return StDuplicate;

  int64_t Pos = File.NextPos;
  FillEntries(Def, Rec, File.NextSeq, Entries);
  St = File.Storage->Insert(Pos, Rec, Entries);
  if (St != StOk) return St;
  ++File.NextPos;
  ++File.NextSeq;
  ++File.Changes;
  // The caller's record gets the values that autoincrement gave it.
  std::memcpy(C.Data.data(), Rec.data(), Rec.size());
  PlaceAfterWrite(C, H, Rec, Entries, Pos);
  return StOk;
}

namespace {

struct OldRecord {
  StoredRecord Rec;
  KeyEntries Entries;
};

int16_t ReadOld(OpenFile& File, int64_t Pos, OldRecord& Old, bool& Found) {
  return File.Storage->Read(Pos, Old.Rec, &Old.Entries, Found);
}

int16_t DoUpdate(Call& C, Handle& H, const OldRecord& Old) {
  OpenFile& File = *H.File;
  const FileDef& Def = File.Def;
  std::string Rec(reinterpret_cast<const char*>(C.Data.data()), C.Avail());
  // Only keys whose value (its bytes) changed get a new entry, and it goes after its
  // duplicates.
  KeyEntries New = EntriesOf(Def, Rec, File.NextSeq);
  bool Changed = false;
  for (std::size_t K = 0; K < Def.Keys.size(); ++K) {
    if (SameKeyValue(Def.Keys[K], Old.Rec.Data, Rec))
      New[K] = Old.Entries[K];
    else
      Changed = true;
  }
  int16_t St = File.Storage->Update(H.CurPos, Rec, Old.Entries, New);
  if (St != StOk) return St;
  if (Changed) ++File.NextSeq;
  ++File.Changes;
  int64_t Phys = H.PhysPos;
  PlaceAfterWrite(C, H, Rec, New, H.CurPos);
  H.PhysPos = Phys;
  return StOk;
}

}  // namespace

int16_t ServeInsert(Call& C, Handle& H) {
  if (H.ReadOnly) return StAccessDenied;
  int16_t St = CheckWrite(C, H.File->Def);
  if (St != StOk) return St;
  St = BeginWrite(*H.File);
  if (St != StOk) return St;
  return FinishWrite(*H.File, InsertRecord(C, H));
}

int16_t ServeUpdate(Call& C, Handle& H) {
  if (H.ReadOnly) return StAccessDenied;
  OpenFile& File = *H.File;
  int16_t St = CheckWrite(C, File.Def);
  if (St != StOk) return St;
  if (H.CurPos == 0) return StBadPositioning;
  OldRecord Old;
  bool Found = false;
  St = ReadOld(File, H.CurPos, Old, Found);
  if (St != StOk) return St;
  if (!Found) return StBadPositioning;
  std::string New(reinterpret_cast<const char*>(C.Data.data()), C.Avail());
  for (const KeyDef& Key : File.Def.Keys)
    if (!Key.Modifiable() && !SameKeyValue(Key, Old.Rec.Data, New)) return StModifiable;
  St = BeginWrite(File);
  if (St != StOk) return St;
  // Another process may have changed or deleted it before the write lock was ours.
  St = ReadOld(File, H.CurPos, Old, Found);
  if (St == StOk && !Found) St = StBadPositioning;
  if (St != StOk) return FinishWrite(File, St);
  return FinishWrite(File, DoUpdate(C, H, Old));
}

int16_t ServeDelete(Call&, Handle& H) {
  if (H.ReadOnly) return StAccessDenied;
  OpenFile& File = *H.File;
  if (H.CurPos == 0) return StBadPositioning;
  int16_t St = BeginWrite(File);
  if (St != StOk) return St;
  OldRecord Old;
  bool Found = false;
  St = ReadOld(File, H.CurPos, Old, Found);
  if (St == StOk && !Found) St = StBadPositioning;
  if (St == StOk) St = File.Storage->Delete(H.CurPos, Old.Entries);
  if (St == StOk) {
    ++File.Changes;
    DropCursor(H);
    H.PhysPos = H.CurPos;
    H.CurPos = 0;
  }
  return FinishWrite(File, St);
}
}  // namespace recmgr::engine
