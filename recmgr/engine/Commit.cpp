// The commit policy.
//
// RECMGR_COMMIT=each commits every change before the call returns. With group (the
// default) the first change opens a write transaction that stays open and is
// committed at Close, at program end, and at the first call that comes
// RECMGR_COMMIT_MS (default 100) or more after that first change.
#include <time.h>

#include <cstdlib>
#include <cstring>

#include "recmgr/engine/Engine.h"

namespace recmgr::engine {
namespace {

constexpr int64_t DefaultWindowMs = 100;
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
  }
}

}  // namespace

int64_t NowMs() {
  timespec T{};
  clock_gettime(CLOCK_MONOTONIC, &T);
  return int64_t{T.tv_sec} * 1000 + T.tv_nsec / 1000000;
}

void ReadSettings() {
  const char* V = std::getenv("RECMGR_COMMIT");
  Settings.Each = V && std::strcmp(V, "each") == 0;
  Settings.WindowMs = Setting("RECMGR_COMMIT_MS", DefaultWindowMs);
  Settings.BusyMs = Setting("RECMGR_BUSY_MS", DefaultBusyMs);
}

int BusyTimeoutMs() { return static_cast<int>(Settings.BusyMs); }

int16_t BeginWrite(OpenFile& File) {
  if (File.InTxn) return StOk;
  // A running read holds an old snapshot, which could not become a writer.
  DropFileCursors(File);
  Store& Db = *File.Storage;
  int16_t St = Db.Begin();
  if (St != StOk) return St;
  // Another process may have written since our last look.
  St = Db.ReadCounters(File.NextPos, File.NextSeq);
  if (St != StOk) {
    Db.Rollback();
    return St;
  }
  File.InTxn = true;
  File.FirstChangeMs = NowMs();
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
  int16_t St = File.Storage->WriteCounters(File.NextPos, File.NextSeq);
  if (St == StOk) St = File.Storage->Commit();
  if (St == StOk) {
    File.InTxn = false;
    ++File.Changes;
  } else {
    NoteRollback(File);
  }
  return St;
}

int16_t CommitDue() {
  int64_t Now = 0, Window = 0;
  int16_t First = StOk;
  for (auto& F : OpenFiles()) {
    if (!F->InTxn) continue;
    if (Now == 0) {
      Now = NowMs();
      Window = WindowMs();
    }
    if (Now - F->FirstChangeMs < Window) continue;
    int16_t St = CommitFile(*F);
    if (First == StOk) First = St;
  }
  return First;
}

int16_t CommitEverything() {
  int16_t First = AbortTransaction();
  auto& Files = OpenFiles();
  for (auto& F : Files) {
    int16_t St = CommitFile(*F);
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
