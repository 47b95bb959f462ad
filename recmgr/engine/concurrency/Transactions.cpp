// Begin (19), End (20) and Abort Transaction (21).
//
// Each record file is its own database with its own connection, and the commit policy
// keeps one write transaction open per file. Begin commits what the policy still
// holds, on every file; from then on every change of any file (opened before or
// during the transaction) stays in that file's open write transaction, and no commit
// happens on any file (CommitFile is held) until End commits them all or Abort rolls
// them all back. An unfinished transaction is never committed: a crash or kill leaves
// nothing of it (SQLite drops uncommitted work), and program end, Reset and Stop abort
// it.
//
// A file closed while it holds changes of the transaction stays open without handles
// until End or Abort decides about them, and is closed then.
#include <algorithm>

#include "recmgr/engine/Engine.h"

namespace recmgr::engine {
namespace {

struct {
  bool Active = false;
  bool Ending = false;     // End is committing: CommitFile does its work again
  bool Broken = false;     // a touched file lost its changes on a failed statement
  int16_t Failure = StOk;  // ... and the failure that did it
} Tran;

// Files that no handle uses any more, now that no transaction holds them.
void ReleaseUnused() {
  std::vector<OpenFile*> Unused;
  for (auto& F : OpenFiles())
    if (F->Handles == 0) Unused.push_back(F.get());
  for (OpenFile* F : Unused) ReleaseIfUnused(*F);
}

// Positions are never used twice: what an aborted insert took stays taken, on disk
// too, so that no later record answers to a position a handle may still hold.
void KeepCounters(OpenFile& File, int64_t NextPos, int64_t NextSeq) {
  if (File.NextPos >= NextPos && File.NextSeq >= NextSeq) return;
  Store& Db = *File.Storage;
  if (Db.Begin() != StOk) return;
  File.NextPos = std::max(File.NextPos, NextPos);
  File.NextSeq = std::max(File.NextSeq, NextSeq);
  if (Db.WriteCounters(File.NextPos, File.NextSeq) != StOk || Db.Commit() != StOk) {
    Db.Rollback();
    Db.ReadCounters(File.NextPos, File.NextSeq);
  }
}

// A handle whose current record was undone has none any more. Its key path and
// physical positions stay where they were, as after a delete: Get Next, Step Next and
// their kin go on from there to records that exist.
void ForgetUndoneRecords(OpenFile& File) {
  for (Handle& H : HandleList()) {
    if (!H.Live || H.File != &File || H.CurPos == 0) continue;
    StoredRecord Rec;
    bool Found = false;
    if (ReadRecord(File, H.CurPos, Rec, Found) != StOk || !Found) H.CurPos = 0;
  }
}

int16_t RollBack(OpenFile& File) {
  if (!File.InTxn) return StOk;
  DropFileCursors(File);
  int64_t NextPos = File.NextPos, NextSeq = File.NextSeq;
  bool Filled = File.Storage->Filling();
  int16_t St = File.Storage->Rollback();
  File.InTxn = false;
  ++File.Changes;
  if (Filled) ShareCacheBudget();
  int16_t Reload = File.Storage->ReadCounters(File.NextPos, File.NextSeq);
  if (St == StOk) St = Reload;
  KeepCounters(File, NextPos, NextSeq);
  ForgetUndoneRecords(File);
  return St;
}

int16_t RollBackAll() {
  int16_t First = StOk;
  for (auto& F : OpenFiles()) {
    int16_t St = RollBack(*F);
    if (First == StOk) First = St;
  }
  return First;
}

void Finish() {
  Tran = {};
  ReleaseUnused();
}

}  // namespace

bool CommitHeld() { return Tran.Active && !Tran.Ending; }

void NoteTransactionBroken(int16_t St) {
  if (!Tran.Active) return;
  Tran.Broken = true;
  if (Tran.Failure == StOk) Tran.Failure = St == StDiskFull ? StDiskFull : StIoError;
}

void ForgetTransaction() { Tran = {}; }

int16_t ReleaseIfUnused(OpenFile& File) {
  if (File.Handles != 0) return StOk;
  if (Tran.Active && File.InTxn) {
    // Held for the transaction. An exclusive open is over: this process may open the
    // file again normally, while the exclusive lock keeps others out until it closes.
    File.Exclusive = false;
    return StOk;
  }
  int16_t St = CloseStorage(File);
  DropOpenFile(File);
  ShareCacheBudget();
  return St;
}

int16_t RollBackFile(OpenFile& File) { return RollBack(File); }

int16_t AbortTransaction() {
  if (!Tran.Active) return StOk;
  int16_t St = RollBackAll();
  Finish();
  return St;
}

int16_t ServeBeginTran(Call&) {
  if (Tran.Active) return StTransactionActive;
  for (auto& F : OpenFiles()) {
    // A window that cannot be committed is undone, and Begin is where that is said.
    if (CommitFile(*F) != StOk) {
      F->FailureTold = true;
      return F->Failed;
    }
  }
  Tran = {};
  Tran.Active = true;
  return StOk;
}

int16_t ServeEndTran(Call&) {
  if (!Tran.Active) return StNoTransaction;
  if (Tran.Broken) {
    // Part of the transaction is gone already; the rest must not land without it.
    int16_t Failure = Tran.Failure == StOk ? StTransactionError : Tran.Failure;
    RollBackAll();
    Finish();
    return Failure;
  }
  // One commit per touched file, in turn. A failure before any file has committed
  // undoes the whole transaction. Separate databases cannot share one atomic commit:
  // a crash (or a failed commit) between two files leaves the files committed so far
  // holding all of their part of the transaction and the others none of theirs, each
  // file consistent in itself. The others are still committed after a failure, so
  // that as much of the transaction as possible lands; the first failure is the
  // answer.
  Tran.Ending = true;
  int16_t First = StOk;
  bool AnyCommitted = false;
  for (auto& F : OpenFiles()) {
    if (!F->InTxn) continue;
    int16_t St = CommitFile(*F);
    if (St == StOk) {
      AnyCommitted = true;
      continue;
    }
    if (First == StOk) {
      First = St;
      F->FailureTold = true;  // End answers it
    }
    if (!AnyCommitted) break;
    RollBack(*F);
  }
  if (First != StOk && !AnyCommitted) RollBackAll();
  Finish();
  return First;
}

int16_t ServeAbortTran(Call&) {
  if (!Tran.Active) return StNoTransaction;
  return AbortTransaction();
}
}  // namespace recmgr::engine
