// Running reads. A Get or Step leaves its walk open on the handle, so that the next
// Get Next, Get Previous, Step Next or Step Previous in the same direction just steps
// it. The walk is given up when anything in the file changed, when the handle moved
// otherwise, and once it is older than the commit window (so that what other
// processes commit is seen within that time), unless it holds no read of the file open
// and can tell that no other process has committed since it read.
#include "recmgr/engine/ops/Cursors.h"

namespace recmgr::engine {
namespace {
constexpr int64_t MaxCursorAgeMs = 100;
}  // namespace

bool CursorRunning(Handle& H, CursorKind Kind, int Key) {
  Cursor& C = H.Cur;
  if (!C.Walk || C.Kind != Kind || C.Key != Key || C.Changes != H.File->Changes) return false;
  int64_t Now = CoarseNowMs();
  if (Now - C.StartMs < MaxCursorAgeMs) return true;
  if (!C.Walk->Unchanged()) return false;
  C.StartMs = Now;
  return true;
}

void StartCursor(Handle& H, CursorKind Kind, int Key, std::unique_ptr<RecordWalk> Walk) {
  DropCursor(H);
  H.Cur.Walk = std::move(Walk);
  H.Cur.Kind = Kind;
  H.Cur.Key = Key;
  H.Cur.Changes = H.File->Changes;
  H.Cur.StartMs = CoarseNowMs();
}

namespace {
int16_t Stepped(Handle& H, int16_t St, bool Found) {
  if (St == StIoError && Found) return St;  // a damaged record: the walk goes on after it
  if (St != StOk || !Found) DropCursor(H);
  return St;
}
}  // namespace

int16_t StepCursor(Handle& H, StoredRecord& Rec, bool& Found) {
  int16_t St = H.Cur.Walk->Next(Rec, Found);
  return Stepped(H, St, Found);
}

int16_t StepCursorView(Handle& H, RecordView& Rec, bool& Found) {
  int16_t St = H.Cur.Walk->NextView(Rec, Found);
  return Stepped(H, St, Found);
}
}  // namespace recmgr::engine
