// Record files on a server drive: the PostgreSQL backend of the storage layer.
//
// The files of a server live in the connection's current schema: the catalog table
// recmgr_files (one row per file: its DOS name on the drive, specification, counters,
// extension name and owner hash) and per file the tables f<id>_records (pos, data,
// sum, s0..sN) and f<id>_key<n> (k bytea, s, pos), k compared as bytes. Names only
// ever travel as values; identifiers are made from numbers and quoted.
//
// Locks are the server's advisory locks, so they end with the session of the process
// that holds them: a shared lock on the file while it is open (exclusive for mode -4),
// an exclusive one while the process writes it (what a write transaction of the local
// backend is), and record locks keyed by file and position.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "recmgr/engine/LockSpace.h"
#include "recmgr/engine/Store.h"

namespace dos {
enum class RenameResult;
}

namespace recmgr::engine {

// Who is who in the engine: the server and the file's name on it.
std::string PgIdentity(const std::string& Uri, const std::string& Name);

// Whether a file of that name exists on the server (0), or why that cannot be told.
int16_t PgFindFile(const std::string& Uri, const std::string& Name, bool& Exists);

// Opens the file: 0, 12 missing, 85 held exclusively by another process or open
// elsewhere while Exclusive asks for it alone, 30 not a record file, 2 unreachable.
// ReadOnly tells that the server lets this role only read (or is a standby).
int16_t PgOpenFile(const std::string& Uri, const std::string& Name, bool Exclusive, int BusyMs,
                   std::unique_ptr<Store>& Out, std::unique_ptr<LockSpace>& Locks, FileMeta& Meta,
                   FileDef& Def, bool& ReadOnly);

// Creates an empty file; one that exists is replaced whole, or refused with 59 when
// KeepExisting; 85 when another process has it open; 25 when the server refuses.
int16_t PgCreateFile(const std::string& Uri, const std::string& Name, const FileDef& Def,
                     bool KeepExisting);

// The names of every file on the server (empty when none or unreachable: false).
bool PgListFiles(const std::string& Uri, std::vector<std::string>& Names);
// Renames a file that nobody has open; never replaces one.
dos::RenameResult PgRenameFile(const std::string& Uri, const std::string& From,
                               const std::string& To);
// Removes a file that nobody has open: 0, 12 missing, 85 in use, 2 unreachable.
int16_t PgRemoveFile(const std::string& Uri, const std::string& Name);

// In a child of fork.
void PgStoreForgetAfterFork();

}  // namespace recmgr::engine
