// Running reads kept open on a handle between calls.
#pragma once

#include "recmgr/engine/Engine.h"

// Whether the handle's open statement reads in this direction and may just be stepped.
bool CursorRunning(const Handle& H, CursorKind Kind, int Key);

// Puts a fresh statement on the handle (the caller binds it); nullptr on failure.
sqlite3_stmt* StartCursor(Handle& H, CursorKind Kind, int Key, const std::string& Sql);

// Steps the handle's statement. Row tells whether a row came; at the end, or on an
// error, the statement is given up.
int16_t StepCursor(Handle& H, bool& Row);
