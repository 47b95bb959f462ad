// Running reads. A Get or Step leaves its statement open on the handle, so that the
// next Get Next, Get Previous, Step Next or Step Previous in the same direction just
// steps it. The statement is given up when anything in the file changed, when the
// handle moved otherwise, and once it is older than the commit window (so that what
// other processes commit is seen within that time).
#include "recmgr/engine/Cursors.h"

namespace {
constexpr int64_t MaxCursorAgeMs = 100;
}  // namespace

bool CursorRunning(const Handle& H, CursorKind Kind, int Key) {
  const Cursor& C = H.Cur;
  return C.Stmt && C.Kind == Kind && C.Key == Key && C.Changes == H.File->Changes &&
         NowMs() - C.StartMs < MaxCursorAgeMs;
}

sqlite3_stmt* StartCursor(Handle& H, CursorKind Kind, int Key, const std::string& Sql) {
  DropCursor(H);
  sqlite3_stmt* Stmt = TakeStmt(*H.File, Sql);
  if (!Stmt) return nullptr;
  H.Cur.Stmt = Stmt;
  H.Cur.Sql = Sql;
  H.Cur.Kind = Kind;
  H.Cur.Key = Key;
  H.Cur.Changes = H.File->Changes;
  H.Cur.StartMs = NowMs();
  return Stmt;
}

int16_t StepCursor(Handle& H, bool& Row) {
  int Rc = sqlite3_step(H.Cur.Stmt);
  Row = Rc == SQLITE_ROW;
  if (Rc == SQLITE_ROW) return StOk;
  DropCursor(H);
  return Rc == SQLITE_DONE ? StOk : SqliteStatus(Rc);
}
