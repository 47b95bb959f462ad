// Running reads kept open on a handle between calls.
#pragma once

#include "recmgr/engine/Engine.h"

namespace recmgr::engine {
// Whether the handle's open walk reads in this direction and may just be stepped on.
// A walk older than the commit window runs on only when it can tell that nothing was
// committed since it read (then its age starts again).
bool CursorRunning(Handle& H, CursorKind Kind, int Key);

// Puts a fresh walk on the handle.
void StartCursor(Handle& H, CursorKind Kind, int Key, std::unique_ptr<RecordWalk> Walk);

// Steps the handle's walk. Found tells whether a record came; at the end, or on an
// error other than a damaged record, the walk is given up.
int16_t StepCursor(Handle& H, StoredRecord& Rec, bool& Found);
// The same with the record as views into the walk, valid until the handle's walk
// steps again or goes.
int16_t StepCursorView(Handle& H, RecordView& Rec, bool& Found);
}  // namespace recmgr::engine
