// Record locks: the lock biases of the Gets, the Steps and Get Direct, Unlock (27),
// and what the record operations do to locks.
//
// This process keeps, per file, which of its handles holds which record; the kernel
// holds the same records' bytes for the process, so that other processes see them. A
// record held by another handle of this process answers 84, or 78 to a wait, which
// nothing but this process could end. One held by another process answers 84, or is
// waited for, at most RECMGR_BUSY_MS, then 85.
//
// A record that this process changed stays locked in the kernel until the change is
// committed: a process that locks it afterwards reads what was written, and no update
// is lost between two programs that lock before they write.
//
// A locked read runs the operation, then locks the record it found. When it had to
// wait, or another process committed in the meantime, the record may have changed
// since it was read: the operation runs again from where the handle stood, with the
// caller's buffers as they came, until the record it finds is the one it holds. A call
// that fails leaves the handle, the buffers and the locks as they were.
#include <fcntl.h>

#include <algorithm>
#include <vector>

#include "recmgr/engine/Locks.h"

namespace {

using LockStates = std::map<const OpenFile*, FileLockState>;
// Never destroyed: a wait helper may ask about it at any time.
LockStates* States = new LockStates;

const std::string DataVersionSql = "PRAGMA data_version";

bool IsReadOp(int Op) { return IsKeyGetOp(Op) || IsStepOp(Op) || Op == OpGetDirect; }
bool IsRecordOp(int Op) {
  return IsReadOp(Op) || Op == OpInsert || Op == OpUpdate || Op == OpDelete;
}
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

// The kernel lets go of a record that nothing here holds any more.
void Reconcile(FileLockState& S, int64_t Pos) {
  if (!S.Held.count(Pos) && !S.Dirty.count(Pos)) ReleaseRange(S.Fd, RecordByte(Pos));
}

// Drops H's lock on Pos; one taken inside a running transaction stays until it ends,
// unless Force.
void Drop(FileLockState& S, int64_t Pos, const Handle* H, bool Force = false) {
  auto It = S.Held.find(Pos);
  if (It == S.Held.end() || It->second.H != H) return;
  if (It->second.InTran && CommitHeld() && !Force) return;
  S.Held.erase(It);
  Reconcile(S, Pos);
}

int64_t SingleOf(const FileLockState& S, const Handle* H) {
  for (auto& [Pos, R] : S.Held)
    if (R.H == H && !R.Multiple) return Pos;
  return 0;
}

void DropAllOf(FileLockState& S, const Handle* H) {
  std::vector<int64_t> Mine;
  for (auto& [Pos, R] : S.Held)
    if (R.H == H) Mine.push_back(Pos);
  for (int64_t P : Mine) Drop(S, P, H);
}

// Changes with every commit of another connection, seen from a new read.
int64_t DataVersion(OpenFile& File) {
  sqlite3_stmt* Q = TakeStmt(File, DataVersionSql);
  if (!Q) return -1;
  int64_t V = sqlite3_step(Q) == SQLITE_ROW ? sqlite3_column_int64(Q, 0) : -1;
  GiveStmt(File, DataVersionSql, Q);
  return V;
}

// The caller's buffers and the handle as the call found them.
struct Before {
  std::string Key;
  std::vector<uint8_t> Data;
  int16_t DataLen = 0;
  Handle H;
};

Before Keep(Call& C, Handle& H) {
  DropCursor(H);
  auto Area = C.Data.subspan(0, C.Avail());
  return Before{C.KeyBuf, std::vector<uint8_t>(Area.begin(), Area.end()), C.DataLen, H};
}

void PutBack(Call& C, Handle& H, const Before& B) {
  DropCursor(H);
  H = B.H;
  C.KeyBuf = B.Key;
  std::copy(B.Data.begin(), B.Data.end(), C.Data.begin());
  C.DataLen = B.DataLen;
}

int16_t LockedRead(Call& C, Handle& H, int16_t (*Serve)(Call&, Handle&), int64_t& Locked) {
  OpenFile& File = *H.File;
  FileLockState& S = LockStateOf(File);
  bool Wait = Waits(C.Lock), Multiple = IsMultiple(C.Lock);
  if (!File.InTxn) DropFileCursors(File);  // a running read may hold an old snapshot
  const Before B = Keep(C, H);
  int64_t Deadline = NowMs() + BusyTimeoutMs();
  std::vector<int64_t> Taken;  // locked by this call
  auto Fail = [&](int16_t St) {
    for (int64_t P : Taken) Drop(S, P, &H, true);
    PutBack(C, H, B);
    return St;
  };
  for (;;) {
    int64_t Version = File.InTxn ? 0 : DataVersion(File);
    int16_t St = Serve(C, H);
    if (!Found(C.Op, St, B.Data.size())) return Fail(St);
    int64_t P = H.CurPos;
    auto It = S.Held.find(P);
    if (It != S.Held.end() && It->second.H != &H) return Fail(Wait ? StDeadlock : StRecordInUse);
    // Read while this handle held the record, or inside this process's own write
    // transaction (no other process commits then): what was read is current.
    bool Current = It != S.Held.end() || File.InTxn;
    if (It != S.Held.end()) {
      It->second.Multiple = It->second.Multiple || Multiple;
    } else {
      Got G = TryRange(S.Fd, RecordByte(P), S.Type);
      if (G == Got::Busy) {
        if (!Wait) return Fail(StRecordInUse);
        if (int16_t Committed = CommitBeforeWait(); Committed != StOk) return Fail(Committed);
        G = WaitRange(S.Fd, RecordByte(P), S.Type, Deadline);
        if (G == Got::Timeout) return Fail(StFileInUse);
        Version = -1;  // it was changed, most likely: read it again
      }
      if (G != Got::Yes) return Fail(StIoError);
      S.Held[P] = RecordHolder{&H, Multiple, CommitHeld()};
      Taken.push_back(P);
    }
    if (!Current) {
      DropFileCursors(File);
      if (Version < 0 || DataVersion(File) != Version) {
        if (NowMs() >= Deadline) return Fail(StFileInUse);
        PutBack(C, H, B);
        continue;
      }
    }
    for (int64_t T : Taken)
      if (T != P) Drop(S, T, &H, true);
    Locked = P;
    return St;
  }
}

// Update and Delete: not of a record that another handle or process holds.
int16_t GuardedWrite(Call& C, Handle& H, int16_t (*Serve)(Call&, Handle&)) {
  if (H.ReadOnly || H.CurPos == 0) return Serve(C, H);
  OpenFile& File = *H.File;
  FileLockState& S = LockStateOf(File);
  int64_t P = H.CurPos;
  auto It = S.Held.find(P);
  if (It != S.Held.end() && It->second.H != &H) return StRecordInUse;
  // Where the kernel offers no such locks, writes go on unguarded.
  if (It == S.Held.end() && TryRange(S.Fd, RecordByte(P), S.Type) == Got::Busy)
    return StRecordInUse;
  int16_t St = Serve(C, H);
  if (St == StOk) {
    if (File.InTxn) S.Dirty.insert(P);
    if (C.Op == OpDelete) Drop(S, P, &H);
  }
  Reconcile(S, P);
  return St;
}

int16_t ServeUnlock(Call& C, Handle& H) {
  FileLockState& S = LockStateOf(*H.File);
  switch (C.KeyNum) {
    case UnlockSingle:
      if (int64_t P = SingleOf(S, &H)) Drop(S, P, &H);
      return StOk;
    case UnlockByPosition: {
      if (C.Avail() < PositionLen) return StDataLength;
      const uint8_t* D = C.Data.data();
      int64_t P = int64_t{D[0]} | (int64_t{D[1]} << 8) | (int64_t{D[2]} << 16) |
                  (int64_t{D[3]} << 24);
      auto It = S.Held.find(P);
      if (It != S.Held.end() && It->second.Multiple) Drop(S, P, &H);
      return StOk;
    }
    case UnlockAllOfFile:
      DropAllOf(S, &H);
      return StOk;
    default:
      return StBadKeyNum;
  }
}

}  // namespace

FileLockState& LockStateOf(OpenFile& File) {
  FileLockState& S = (*States)[&File];
  if (S.Fd != File.LockFd) {
    S = FileLockState{};
    S.Fd = File.LockFd;
    int Flags = fcntl(S.Fd, F_GETFL);
    S.Type = Flags >= 0 && (Flags & O_ACCMODE) != O_RDONLY ? F_WRLCK : F_RDLCK;
  }
  return S;
}

int16_t ServeWithLocks(Call& C, Handle& H, int16_t (*Serve)(Call&, Handle&)) {
  if (C.Op == OpUnlock) return ServeUnlock(C, H);
  if (!IsRecordOp(C.Op)) return Serve(C, H);
  // A single lock goes with the handle's next record operation that succeeds, unless
  // that operation locks the same record again.
  int64_t Single = SingleOf(LockStateOf(*H.File), &H);
  int64_t Locked = 0;
  std::size_t AvailBefore = C.Avail();
  int16_t St = C.Lock                                  ? LockedRead(C, H, Serve, Locked)
               : C.Op == OpUpdate || C.Op == OpDelete ? GuardedWrite(C, H, Serve)
                                                       : Serve(C, H);
  if (Found(C.Op, St, AvailBefore) && Single != 0 && Single != Locked) Drop(LockStateOf(*H.File), Single, &H);
  return St;
}

void AfterWriteEnds(OpenFile& File) {
  if (File.InTxn) return;
  auto It = States->find(&File);
  if (It == States->end() || It->second.Fd != File.LockFd) return;
  FileLockState& S = It->second;
  if (S.Gate) ReleaseRange(S.Fd, GateByte());
  S.Gate = false;
  std::set<int64_t> Written;
  Written.swap(S.Dirty);
  for (int64_t P : Written) Reconcile(S, P);
}

void SettleLocks() {
  auto& Files = OpenFiles();
  for (auto It = States->begin(); It != States->end();) {
    auto Open = std::find_if(Files.begin(), Files.end(),
                             [&](const std::unique_ptr<OpenFile>& F) { return F.get() == It->first; });
    // A closed file's locks went with its descriptor.
    if (Open == Files.end() || (*Open)->LockFd != It->second.Fd) {
      It = States->erase(It);
      continue;
    }
    OpenFile& File = **Open;
    FileLockState& S = It->second;
    std::vector<int64_t> Gone;
    for (auto& [Pos, R] : S.Held)
      if (R.H->File != &File || (R.InTran && !CommitHeld())) Gone.push_back(Pos);
    for (int64_t P : Gone) {
      S.Held.erase(P);
      Reconcile(S, P);
    }
    AfterWriteEnds(File);
    ++It;
  }
}

bool KernelLockWanted(int Fd, off_t At) {
  for (auto& [File, S] : *States) {
    if (S.Fd != Fd) continue;
    if (At == GateByte()) return S.Gate;
    if (At == TurnstileByte()) return S.Turnstile;
    int64_t Pos = At - RecordByte(0);
    return S.Held.count(Pos) || S.Dirty.count(Pos);
  }
  return false;
}

int16_t CommitBeforeWait() {
  int16_t First = StOk;
  for (auto& F : OpenFiles()) {
    if (!F->InTxn) continue;
    int16_t St = CommitFile(*F);
    if (First == StOk) First = St;
  }
  return First;
}

void ForgetLocksAfterFork() { States = new LockStates; }
