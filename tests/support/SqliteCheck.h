// Looks at a record file as SQLite alone sees it, below the record manager.
#pragma once

#include <string>

// SQLite's integrity check of the database at Path answers "ok".
bool SqliteIntegrityOk(const std::string& Path, bool ReadOnly = true);
