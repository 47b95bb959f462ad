// The commit policy.
//
// RECMGR_COMMIT=each commits every change before the call returns. With group (the
// default) the first change opens a write transaction that stays open and is
// committed at Close, at program end, and at the first call that comes when it is due;
// the commit timer (CommitTimer.cpp) commits it then also when no call comes. A window
// is due early enough after its first change that, with what its commit will take (as
// long as the file's last commits took; where the commit carries the window's changes,
// in proportion to the window's age), every change it holds is durable at most
// RECMGR_COMMIT_MS (default 100) after its call returned. With close the
// transaction stays open until Close (or program end, End Transaction, Reset, Stop): for a program
// whose work is undone as a whole on failure. Each write transaction holds the file's writer gate
// (WriterGate.cpp) until it is committed.
//
// A commit that fails (or a failed change that took its window with it) rolls the
// window back and fails the file: from then on every call of this process that would
// write it answers the failure (18, 2), and so does its Close once, until the file is
// closed. What a crash or a failure loses is then always the last changes acknowledged,
// never some before others that are kept. Reads go on; calls on other files are not
// touched.
#include <time.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>

#include "recmgr/Operations.h"
#include "recmgr/engine/Engine.h"
#include "recmgr/engine/concurrency/Locks.h"

namespace recmgr::engine {
namespace {

constexpr int64_t DefaultWindowMs = 100;
constexpr int64_t DefaultBusyMs = 3000;
// The share of the window that a window and its commit may fill, where the commit
// carries the window's changes: the rest is for a commit that takes longer than the
// last ones did, and for the gap between calls.
constexpr double CommitShare = 0.9;

int64_t Setting(const char* Name, int64_t Default) {
  const char* V = std::getenv(Name);
  if (!V || !*V) return Default;
  char* End = nullptr;
  long long N = std::strtoll(V, &End, 10);
  if (*End || N < 0) return Default;
  return N;
}

// Read again at every Open, so the settings in force when a file is opened apply.
struct {
  bool Each = false;
  bool AtClose = false;
  int64_t WindowMs = DefaultWindowMs;
  int64_t BusyMs = DefaultBusyMs;
} Settings;

bool CommitEach() { return Settings.Each; }
int64_t WindowMs() { return Settings.WindowMs; }

// After a failed statement SQLite may have rolled the whole transaction back; true
// when it did.
bool NoteRollback(OpenFile& File, int16_t St) {
  if (!File.InTxn || File.Storage->InWrite()) return false;
  File.InTxn = false;
  ++File.Changes;
  File.Storage->ReadCounters(File.NextPos, File.NextSeq);
  NoteTransactionBroken(St);
  ShareCacheBudget();  // a file being filled is no more
  return true;
}

// Changes that write a file.
bool WritesFile(int Op) { return ops::Find(Op).Writes(); }

}  // namespace

int64_t NowMs() {
  timespec T{};
  clock_gettime(CLOCK_MONOTONIC, &T);
  return int64_t{T.tv_sec} * 1000 + T.tv_nsec / 1000000;
}

int64_t CoarseNowMs() {
  timespec T{};
  clock_gettime(CLOCK_MONOTONIC_COARSE, &T);
  return int64_t{T.tv_sec} * 1000 + T.tv_nsec / 1000000;
}

void ReadSettings() {
  const char* V = std::getenv("RECMGR_COMMIT");
  Settings.Each = V && std::strcmp(V, "each") == 0;
  Settings.AtClose = V && std::strcmp(V, "close") == 0;
  Settings.WindowMs = Setting("RECMGR_COMMIT_MS", DefaultWindowMs);
  Settings.BusyMs = Setting("RECMGR_BUSY_MS", DefaultBusyMs);
  ReadStorageSettings();
}

int BusyTimeoutMs() { return static_cast<int>(Settings.BusyMs); }

int64_t CommitWindowMs() { return WindowMs(); }
bool CommitAtClose() { return Settings.AtClose; }

int16_t BeginWrite(OpenFile& File) {
  if (File.InTxn) return StOk;
  // A running read holds an old snapshot, which could not become a writer.
  DropFileCursors(File);
  int16_t St = UpgradeForWrite(File);
  if (St != StOk) return St;
  Store& Db = *File.Storage;
  St = TakeWriterGate(File);
  if (St == StOk) St = Db.Begin();
  if (St != StOk) {
    AfterWriteEnds(File);
    return St;
  }
  // Another process may have written since our last look.
  St = Db.ReadCounters(File.NextPos, File.NextSeq);
  if (St != StOk) {
    Db.Rollback();
    AfterWriteEnds(File);
    return St;
  }
  File.InTxn = true;
  File.StoredPos = File.NextPos;
  File.StoredSeq = File.NextSeq;
  File.FirstChangeMs = NowMs();
  // A file filled from empty in one transaction gets its indexes built at once.
  if (Settings.AtClose && File.NextPos == 1) Db.DeferIndexes();
  return StOk;
}

void FailFile(OpenFile& File, int16_t St, bool Told) {
  if (File.Failed == StOk) {
    File.Failed = St == StDiskFull ? StDiskFull : StIoError;
    File.FailureTold = false;
  }
  if (Told) File.FailureTold = true;
}

int16_t FailureAnswer(int Op, const Handle& H) {
  OpenFile& File = *H.File;
  if (File.Failed == StOk) return StOk;
  // A handle that may not write answers what it always answers to a change.
  bool Answer = WritesFile(Op) ? !H.ReadOnly : Op == OpClose && !File.FailureTold;
  if (!Answer) return StOk;
  File.FailureTold = true;
  return File.Failed;
}

int16_t FinishWrite(OpenFile& File, int16_t St) {
  if (St != StOk && NoteRollback(File, St)) {
    // Earlier changes of the window went with this one.
    FailFile(File, St, true);
    return File.Failed;
  }
  if (File.InTxn && CommitEach()) {
    int16_t Committed = CommitFile(File);
    if (St == StOk) St = Committed;
  }
  return St;
}

int16_t CommitFile(OpenFile& File) {
  if (!File.InTxn || CommitHeld()) return StOk;
  DropFileCursors(File);
  // An update that changed no key leaves the counters alone: one page less to write.
  int16_t St = File.NextPos == File.StoredPos && File.NextSeq == File.StoredSeq
                   ? StOk
                   : File.Storage->WriteCounters(File.NextPos, File.NextSeq);
  // A filled file builds its indexes now, with its whole share.
  bool Filled = File.Storage->Filling();
  if (Filled) ShareCacheBudget(&File);
  if (St == StOk) LetNextWriterIn(File);
  int64_t Start = NowMs();
  if (St == StOk) St = File.Storage->Commit();
  if (Filled) ShareCacheBudget();
  if (St == StOk) {
    File.InTxn = false;
    ++File.Changes;
    // What the next windows start early: the longest of the last commits, fading; and
    // what the commit cost per millisecond of its window, for a store whose commit
    // carries the window's changes (a rise counts at once, a fall by half).
    int64_t Took = NowMs() - Start;
    File.CommitLeadMs = std::max(Took, File.CommitLeadMs - (File.CommitLeadMs + 7) / 8);
    double Cost = static_cast<double>(Took) /
                  static_cast<double>(std::max<int64_t>(1, Start - File.FirstChangeMs));
    File.CommitCost = File.CommitCost < 0 ? Cost : std::max(Cost, (File.CommitCost + Cost) / 2);
    File.Storage->AfterCommit();
  } else {
    // Nothing of a window that could not be committed may land later, and nothing
    // after it may land either.
    NoteRollback(File, St);
    if (File.InTxn) (void)RollBackFile(File);
    FailFile(File, St, false);
  }
  AfterWriteEnds(File);
  return St;
}

int64_t WindowDue(const OpenFile& File) {
  int64_t Window = WindowMs();
  if (File.Storage && File.Storage->CommitCarriesWindow()) {
    // Committed at age A, the window is durable at about A + Cost * A: the age where
    // that fills the window's share. Before the first commit, as if the commit took as
    // long as the window.
    double Cost = File.CommitCost < 0 ? 1 : File.CommitCost;
    double Share = static_cast<double>(Window) * CommitShare;
    return File.FirstChangeMs + static_cast<int64_t>(Share / (1 + Cost));
  }
  // Before the file's first commit, a quarter of the window; never more than three.
  int64_t Lead = File.CommitLeadMs < 0 ? Window / 4 : std::min(File.CommitLeadMs, Window * 3 / 4);
  return File.FirstChangeMs + Window - Lead;
}

void CommitDue() {
  if (Settings.AtClose) return;
  int64_t Now = 0;
  for (auto& F : OpenFiles()) {
    if (!F->InTxn) continue;
    if (Now == 0) Now = NowMs();
    if (Now >= WindowDue(*F)) (void)CommitFile(*F);  // a failure stays with its file
  }
}

int16_t CommitEverything() {
  int16_t First = AbortTransaction();
  auto& Files = OpenFiles();
  for (auto& F : Files) {
    // A failure that no call has answered yet is the answer here.
    int16_t St = F->Failed != StOk && !F->FailureTold ? F->Failed : CommitFile(*F);
    if (First == StOk) First = St;
    if (F->InTxn) F->Storage->Rollback();
  }
  for (Handle& H : HandleList())
    if (H.Live) FreeHandle(H);
  for (auto& F : Files) {
    int16_t St = CloseStorage(*F);
    if (First == StOk) First = St;
  }
  Files.clear();
  return First;
}
}  // namespace recmgr::engine
