// The record manager that keeps keyed record files on disk (SQLite databases).
#pragma once

// Installs the record manager behind RecMgrCall, as loading the resident record
// manager did before a program ran. Programs call it first thing; calling it again
// while it is installed changes nothing. What is uncommitted is committed when the
// program ends, however it ends short of being killed.
void RecMgrLoad();

#include <span>
#include <string>

// Why the last connection to a server drive failed, for a program's message: the part
// of the drive's setting that failed (host, port, authentication, database, role, URI,
// TLS, schema rights), then the server library's own words, never the password. Empty
// when the last connection worked.
std::string RecMgrServerProblem();

// The suffixes of the companion files that the storage engine may leave beside a record
// file after a crash (its write-ahead log and the like). They belong to the file: a
// rename moves them with it, and removing the file removes them too.
std::span<const char* const> RecordFileCompanions();

// The store that keeps the record file of this DOS name: "sqlite" or "lmdb" for a local
// file (by its first bytes), "pg" on a server drive; null when no file is there.
const char* RecordFileStore(const std::string& DosName);
