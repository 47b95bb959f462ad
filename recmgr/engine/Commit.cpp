// The commit policy.
//
// RECMGR_COMMIT=each commits every change before the call returns. With group (the
// default) the first change opens a write transaction that stays open and is
// committed at Close, at program end, and at the first call that comes
// RECMGR_COMMIT_MS (default 100) or more after that first change; the commit timer
// (CommitTimer.cpp) commits it then also when no call comes. With close the
// transaction stays open until Close (or program end, End Transaction, Reset, Stop):
// for a program whose work is undone as a whole on failure. Each write transaction
// holds the file's writer gate (WriterGate.cpp) until it is committed.
//
// A commit that fails when it comes due (or before a wait for another process) belongs
// to its file, not to the call that happened to find it due: the file's window is
// rolled back and its next call, or its Close, answers the failure (18, 2) and does
// nothing else. A call on another file goes on as if nothing happened.
#include <time.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>

#include "recmgr/engine/Engine.h"
#include "recmgr/engine/Locks.h"

namespace recmgr::engine {
namespace {

constexpr int64_t DefaultWindowMs = 100;
// The share of the window that a commit may take at most before the window ends: the
// rest is for the commit to take longer than the last ones did, and for the gap
// between calls.
constexpr double CommitShare = 0.8;
constexpr int64_t DefaultBusyMs = 3000;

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

// After a failed statement SQLite may have rolled the whole transaction back.
void NoteRollback(OpenFile& File) {
  if (File.InTxn && !File.Storage->InWrite()) {
    File.InTxn = false;
    ++File.Changes;
    File.Storage->ReadCounters(File.NextPos, File.NextSeq);
    NoteTransactionBroken();
    ShareCacheBudget();  // a file being filled is no more
  }
}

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
}

int BusyTimeoutMs() { return static_cast<int>(Settings.BusyMs); }

int64_t CommitWindowMs() { return WindowMs(); }
bool CommitAtClose() { return Settings.AtClose; }

int16_t BeginWrite(OpenFile& File) {
  if (File.InTxn) return StOk;
  // A running read holds an old snapshot, which could not become a writer.
  DropFileCursors(File);
  Store& Db = *File.Storage;
  int16_t St = TakeWriterGate(File);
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

int16_t FinishWrite(OpenFile& File, int16_t St) {
  if (St != StOk) NoteRollback(File);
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
  // What this commit cost per millisecond of its window: a rise counts at once, a fall
  // by half, so that a commit that came out fast once does not open long windows.
  double Cost = static_cast<double>(NowMs() - Start) /
                static_cast<double>(std::max<int64_t>(1, Start - File.FirstChangeMs));
  File.CommitCost = std::max(Cost, (File.CommitCost + Cost) / 2);
  if (St == StOk) {
    File.InTxn = false;
    ++File.Changes;
  } else {
    NoteRollback(File);
  }
  AfterWriteEnds(File);
  return St;
}

void CommitDue() {
  if (Settings.AtClose) return;
  int64_t Now = 0;
  for (auto& F : OpenFiles()) {
    if (!F->InTxn) continue;
    if (Now == 0) Now = NowMs();
    if (Now >= CommitDueMs(*F)) (void)CommitOrKeepFailure(*F);
  }
}

int64_t CommitDueMs(const OpenFile& File) {
  // The commit of a window opened at F and committed at age A takes about Cost * A:
  // it is started at the age whose commit ends in time, A + Cost * A = the window.
  double Window = static_cast<double>(WindowMs()) * CommitShare;
  return File.FirstChangeMs + static_cast<int64_t>(Window / (1 + File.CommitCost));
}

int16_t CommitOrKeepFailure(OpenFile& File) {
  int16_t St = CommitFile(File);
  if (St == StOk) return St;
  // Nothing of a window that could not be committed may land later: the program is
  // told at the file's next call that it is gone.
  if (File.InTxn) (void)RollBackFile(File);
  AfterWriteEnds(File);
  if (File.PendingFailure == StOk) File.PendingFailure = St;
  return St;
}

int16_t TakePendingFailure(OpenFile& File) {
  int16_t St = File.PendingFailure;
  File.PendingFailure = StOk;
  return St;
}

int16_t CommitEverything() {
  int16_t First = AbortTransaction();
  auto& Files = OpenFiles();
  for (auto& F : Files) {
    int16_t St = TakePendingFailure(*F);
    if (St == StOk) St = CommitFile(*F);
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
