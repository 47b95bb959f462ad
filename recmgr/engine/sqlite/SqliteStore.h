// Record files on a local disk: one SQLite database each.
#pragma once

#include <memory>
#include <string>

#include "recmgr/engine/Store.h"

// The schema versions this backend reads. Files of format 1 open for reading as they
// are; the first connection that may write upgrades them to the current format.
inline constexpr int FirstFormat = 1;
inline constexpr int CurrentFormat = 2;

// Checks the first bytes of the file behind Fd (at Path): 0 for a record file of a
// format this backend reads, 30 for anything else, 2 when it cannot be read.
int16_t CheckSqliteHeader(int Fd, const std::string& Path);

// Opens the record file at Path, reads its metadata and definition, and, when it may
// write and the file is of an older format, upgrades it in one transaction.
int16_t OpenSqliteStore(const std::string& Path, bool ReadOnly, int BusyMs,
                        std::unique_ptr<Store>& Out, FileMeta& Meta, FileDef& Def);

// Writes a new, empty record file of the current format at Path (a fresh file).
int16_t BuildSqliteFile(const std::string& Path, const FileDef& Def);
