// Record files on a server drive: the PostgreSQL backend of the storage layer.
//
// The files of a server live in the connection's current schema: the catalog table
// recmgr_files (one row per file: its DOS name on the drive, specification, counters,
// extension name and owner hash) and per file the tables f<id>_records (pos, data,
// sum, s0..sN) and f<id>_key<n> (k bytea, s, pos), k compared as bytes. Names only
// ever travel as values; identifiers are made from numbers and quoted.
//
// Locks are rows of the drive's lock table held by the process's lock session, so they
// end with it: a shared lock on the file while it is open (exclusive for mode -4), an
// exclusive one while the process writes it (what a write transaction of the local
// backend is), and record locks keyed by file and position.
#pragma once

#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "recmgr/engine/LockSpace.h"
#include "recmgr/engine/Store.h"

#include "dos/Redirector.h"

namespace dos {
enum class RenameResult;
}

namespace recmgr::engine {

// Server drives (PgDrives.cpp): whether DosName lies on one and, if so, the drive's URI
// and the file's name there; how a message names such a file.
dos::Redirected PgDriveName(std::string_view DosName, std::string& Uri, std::string& Name);
std::string PgDriveShown(std::string_view DosName);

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

// The number of the file named Name on the server (its catalog id, which a rename
// keeps): 0 when there is none; 2 when the server cannot be asked.
int16_t PgFileNumber(const std::string& Uri, const std::string& Name, int64_t& Id);

// Holds of this process on a file, on a session of their own (PgHolds.cpp). Alone: an
// exclusive hold of the file as an exclusive open takes it; Writers: the file's write
// lock. Wait: waits at most the busy time. 0, 85 in use, 12 missing, 2 unreachable.
int16_t PgHold(const std::string& Uri, const std::string& Name, bool Alone, bool Wait);
void PgLetGo(const std::string& Uri, const std::string& Name, bool Alone);
// Whether the holds' session has lasted since the first of them was taken.
bool PgHeldThroughout(const std::string& Uri);
// Gives up every hold on that server and closes their session.
void PgLetGoAll(const std::string& Uri);

// Journals kept on the server by name (the table recmgr_journals), each written in a
// transaction of its own that reaches the disk before the answer.
int16_t PgWriteJournal(const std::string& Uri, const std::string& Name, const std::string& Body);
// 0 and Found, or 2 when the server cannot be asked.
int16_t PgReadJournal(const std::string& Uri, const std::string& Name, std::string& Body,
                      bool& Found);
int16_t PgRemoveJournal(const std::string& Uri, const std::string& Name);

// In a child of fork.
void PgStoreForgetAfterFork();

}  // namespace recmgr::engine
