// Record locks: the lock biases of the Gets, the Steps and Get Direct, Unlock (27),
// and what the record operations do to locks.
//
// This process keeps, per file, which of its handles holds which record (the file's
// LockBook); the file's lock space holds the same records for the process, so that
// other processes see them. A record held by another handle of this process answers
// 84, or 78 to a wait, which nothing but this process could end. One held by another
// process answers 84, or is waited for, at most RECMGR_BUSY_MS, then 85.
//
// A record that this process changed stays locked in the lock space until the change
// is committed: a process that locks it afterwards reads what was written, and no
// update is lost between two programs that lock before they write.
//
// A locked read runs the operation, then locks the record it found. When it had to
// wait, or another process committed in the meantime, the record may have changed
// since it was read: the operation runs again from where the handle stood, with the
// caller's buffers as they came, until the record it finds is the one it holds. A call
// that fails leaves the handle, the buffers and the locks as they were.
#include <algorithm>
#include <vector>

#include "recmgr/format/LittleEndian.h"
#include "recmgr/Operations.h"
#include "recmgr/engine/concurrency/Locks.h"

namespace recmgr::engine {

namespace {

bool IsReadOp(int Op) { return ops::Find(Op).Does == ops::Access::ReadsRecord; }
bool IsRecordOp(int Op) { return ops::Find(Op).OnRecord(); }
// Whether the operation found its record: a record cut to the data length (22) is
// found too, but Get Direct refuses an area without room for a position with 22.
bool Found(int Op, int16_t St, std::size_t AvailBefore) {
  if (St == StDataLength) return IsReadOp(Op) && !(Op == OpGetDirect && AvailBefore < PositionLen);
  return St == StOk;
}

bool Waits(int Lock) {
  int Bias = Lock * LockBiasStep;
  return Bias == BiasSingleWait || Bias == BiasMultipleWait;
}
bool IsMultiple(int Lock) { return Lock * LockBiasStep >= BiasMultipleWait; }

bool Holds(const RecordHolder& R, const Handle* H) { return R.H == H && R.Gen == H->Gen; }

// The lock space lets go of a record that nothing here holds any more.
void Reconcile(OpenFile& File, int64_t Pos) {
  if (File.Locks && !File.Book.Held.count(Pos) && !File.Book.Dirty.count(Pos))
    File.Locks->Release(LockId::Of(Pos));
}

// Drops H's lock on Pos; one taken inside a running transaction stays until it ends,
// unless Force.
void Drop(OpenFile& File, int64_t Pos, const Handle* H, bool Force = false) {
  auto& Held = File.Book.Held;
  auto It = Held.find(Pos);
  if (It == Held.end() || !Holds(It->second, H)) return;
  if (It->second.InTran && CommitHeld() && !Force) return;
  Held.erase(It);
  Reconcile(File, Pos);
}

int64_t SingleOf(const OpenFile& File, const Handle* H) {
  for (auto& [Pos, R] : File.Book.Held)
    if (Holds(R, H) && !R.Multiple) return Pos;
  return 0;
}

void DropAllOf(OpenFile& File, const Handle* H) {
  std::vector<int64_t> Mine;
  for (auto& [Pos, R] : File.Book.Held)
    if (Holds(R, H)) Mine.push_back(Pos);
  for (int64_t P : Mine) Drop(File, P, H);
}

// The caller's buffers and the handle's places as the call found them.
struct Before {
  std::string Key;
  std::vector<uint8_t> Data;
  int16_t DataLen = 0;
  int64_t CurPos = 0, PhysPos = 0, PathS = 0, PathPos = 0;
  int PathKey = -1;
  std::string PathK;
};

Before Keep(Call& C, Handle& H) {
  DropCursor(H);
  auto Area = C.Data.subspan(0, C.Avail());
  return Before{C.KeyBuf,  std::vector<uint8_t>(Area.begin(), Area.end()),
                C.DataLen, H.CurPos,
                H.PhysPos, H.PathS,
                H.PathPos, H.PathKey,
                H.PathK};
}

void PutBack(Call& C, Handle& H, const Before& B) {
  DropCursor(H);
  H.CurPos = B.CurPos;
  H.PhysPos = B.PhysPos;
  H.PathKey = B.PathKey;
  H.PathK = B.PathK;
  H.PathS = B.PathS;
  H.PathPos = B.PathPos;
  C.KeyBuf = B.Key;
  std::copy(B.Data.begin(), B.Data.end(), C.Data.begin());
  C.DataLen = B.DataLen;
}

int16_t LockedRead(Call& C, Handle& H, int16_t (*Serve)(Call&, Handle&), int64_t& Locked) {
  OpenFile& File = *H.File;
  auto& Held = File.Book.Held;
  bool Wait = Waits(C.Lock), Multiple = IsMultiple(C.Lock);
  if (!File.InTxn) DropFileCursors(File);  // a running read may hold an old snapshot
  const Before B = Keep(C, H);
  int64_t Deadline = NowMs() + BusyTimeoutMs();
  std::vector<int64_t> Taken;  // locked by this call
  auto Fail = [&](int16_t St) {
    for (int64_t P : Taken) Drop(File, P, &H, true);
    PutBack(C, H, B);
    return St;
  };
  for (;;) {
    int64_t Version = File.InTxn ? 0 : File.Storage->DataVersion();
    int16_t St = Serve(C, H);
    if (!Found(C.Op, St, B.Data.size())) return Fail(St);
    int64_t P = H.CurPos;
    auto It = Held.find(P);
    if (It != Held.end() && !Holds(It->second, &H)) return Fail(Wait ? StDeadlock : StRecordInUse);
    // Read while this handle held the record, or inside this process's own write
    // transaction where no other process commits meanwhile: what was read is current.
    bool Current = It != Held.end() || (File.InTxn && !File.Storage->WritersOverlap());
    if (It != Held.end()) {
      It->second.Multiple = It->second.Multiple || Multiple;
    } else {
      Got G = File.Locks ? File.Locks->Try(LockId::Of(P)) : Got::Error;
      if (G == Got::Busy) {
        if (!Wait) return Fail(StRecordInUse);
        if (int16_t Committed = CommitBeforeWait(&File); Committed != StOk) return Fail(Committed);
        G = File.Locks->Wait(LockId::Of(P), Deadline);
        if (G == Got::Timeout) return Fail(StFileInUse);
        if (G == Got::Error) return Fail(StIoError);
        // It was changed, most likely, and this process's own write transaction (if
        // any) is committed: read it again.
        Current = false;
        Version = -1;
      }
      // Where the backend offers no locks, this process's own book is all there is.
      Held[P] = RecordHolder{&H, H.Gen, Multiple, CommitHeld()};
      Taken.push_back(P);
    }
    if (!Current) {
      DropFileCursors(File);
      if (Version < 0 || File.Storage->DataVersion() != Version) {
        if (NowMs() >= Deadline) return Fail(StFileInUse);
        PutBack(C, H, B);
        continue;
      }
    }
    for (int64_t T : Taken)
      if (T != P) Drop(File, T, &H, true);
    Locked = P;
    return St;
  }
}

// Update and Delete: not of a record that another handle or process holds.
int16_t GuardedWrite(Call& C, Handle& H, int16_t (*Serve)(Call&, Handle&)) {
  if (H.ReadOnly || H.CurPos == 0) return Serve(C, H);
  OpenFile& File = *H.File;
  int64_t P = H.CurPos;
  auto It = File.Book.Held.find(P);
  if (It != File.Book.Held.end() && !Holds(It->second, &H)) return StRecordInUse;
  // A lock that went with a lost session does not cover the write: another program may
  // have changed the record meanwhile.
  if (It != File.Book.Held.end() && File.Locks && !File.Locks->StillHeld(LockId::Of(P))) {
    Drop(File, P, &H, true);
    return StRecordInUse;
  }
  // Where the backend offers no locks, writes go on unguarded.
  if (It == File.Book.Held.end() && File.Locks && File.Locks->Try(LockId::Of(P)) == Got::Busy)
    return StRecordInUse;
  int16_t St = Serve(C, H);
  if (St == StOk) {
    if (File.InTxn) File.Book.Dirty.insert(P);
    if (C.Op == OpDelete) Drop(File, P, &H);
  }
  Reconcile(File, P);
  return St;
}

}  // namespace

int16_t ServeUnlock(Call& C, Handle& H) {
  OpenFile& File = *H.File;
  switch (C.KeyNum) {
    case UnlockSingle:
      if (int64_t P = SingleOf(File, &H)) Drop(File, P, &H);
      return StOk;
    case UnlockByPosition: {
      if (C.Avail() < PositionLen) return StDataLength;
      int64_t P = GetU32(C.Data.data());
      auto It = File.Book.Held.find(P);
      if (It != File.Book.Held.end() && It->second.Multiple) Drop(File, P, &H);
      return StOk;
    }
    case UnlockAllOfFile:
      DropAllOf(File, &H);
      return StOk;
    default:
      return StBadKeyNum;
  }
}

int16_t ServeWithLocks(Call& C, Handle& H, int16_t (*Serve)(Call&, Handle&)) {
  if (!IsRecordOp(C.Op)) return Serve(C, H);
  // A single lock goes with the handle's next record operation that succeeds, unless
  // that operation locks the same record again.
  int64_t Single = SingleOf(*H.File, &H);
  int64_t Locked = 0, Before = H.CurPos;
  std::size_t AvailBefore = C.Avail();
  int16_t St = C.Lock                                 ? LockedRead(C, H, Serve, Locked)
               : C.Op == OpUpdate || C.Op == OpDelete ? GuardedWrite(C, H, Serve)
                                                      : Serve(C, H);
  // Insert Extended is a run of Inserts: the first that succeeds counts, whatever
  // stops the run later (a new record has a new position).
  bool Done = C.Op == OpInsertExtended ? H.CurPos != Before : Found(C.Op, St, AvailBefore);
  if (Done && Single != 0 && Single != Locked) Drop(*H.File, Single, &H);
  return St;
}

void AfterWriteEnds(OpenFile& File) {
  if (File.InTxn || !File.Locks) return;
  if (File.Book.Gate) File.Locks->Release({LockId::Gate});
  File.Book.Gate = false;
  std::set<int64_t> Written;
  Written.swap(File.Book.Dirty);
  for (int64_t P : Written) Reconcile(File, P);
}

void SettleLocks() {
  for (auto& F : OpenFiles()) {
    OpenFile& File = *F;
    std::vector<int64_t> Gone;
    for (auto& [Pos, R] : File.Book.Held)
      if (!R.H->Live || R.H->Gen != R.Gen || R.H->File != &File || (R.InTran && !CommitHeld()))
        Gone.push_back(Pos);
    for (int64_t P : Gone) {
      File.Book.Held.erase(P);
      Reconcile(File, P);
    }
    AfterWriteEnds(File);
  }
}

int16_t CommitBeforeWait(const OpenFile* Own) {
  int16_t Answer = StOk;
  for (auto& F : OpenFiles()) {
    if (!F->InTxn) continue;
    int16_t St = CommitFile(*F);  // a failure of another file stays with it
    if (F.get() == Own) Answer = St;
  }
  return Answer;
}

}  // namespace recmgr::engine
