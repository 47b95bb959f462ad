// Record files on a local disk: one SQLite database each.
#pragma once

#include <memory>
#include <span>
#include <string>

#include "recmgr/engine/Backend.h"
#include "recmgr/engine/Store.h"
#include "recmgr/format/FileFormat.h"
#include "recmgr/engine/FileKey.h"

namespace recmgr::engine {
struct Call;
struct OpenFile;

// The schema versions this backend reads (recmgr/format/FileFormat.h). Format 2 is the
// first with checksums and tables of key entries.
using format::CurrentFormat;
using format::FirstFormat;
inline constexpr int ChecksumFormat = 2;
// What SQLite keeps beside each page in its cache (its headers and the b-tree page's),
// counted in the cache budget with the page.
inline constexpr int64_t SqlitePageOverhead = 300;

// Checks the first bytes of the file behind Fd (at Path): 0 for a record file of a
// format this backend reads, 30 for anything else, 2 when it cannot be read.
int16_t CheckSqliteHeader(int Fd, const std::string& Path);

// How a connection opens: only reading, reading and writing, or writing and bringing a
// file of an older format to the current one first (in one transaction).
enum class OpenFor { Reading, Writing, Upgrade };

// Opens the record file at Path and reads its metadata and definition. A file of an
// older format opened for Writing only reads until it is opened for Upgrade. An
// encrypted file opens with its key (recmgr/engine/FileKey.h), which the connection copies.
int16_t OpenSqliteStore(const std::string& Path, OpenFor For, int BusyMs,
                        std::unique_ptr<Store>& Out, FileMeta& Meta, FileDef& Def,
                        const FileKey* Key = nullptr);

// Writes a copy of the record file at From (key FromKey, null: not encrypted) to the
// fresh file To, encrypted under ToKey (null: not encrypted), with the owner hash
// Owner and its mode (an empty hash: no owner). Every table, row and index is copied
// as it is, the header's format and identity too; To ends as one file, synced. From
// must be closed by every connection: it is read as it stands.
int16_t RewriteSqliteFile(const std::string& From, const FileKey* FromKey, const std::string& To,
                          const FileKey* ToKey, const std::string& Owner, int OwnerMode);

// Whether the file behind Fd is an encrypted record file and, if so, the salt and key
// check kept in the clear: 0, or 2 when it cannot be read.
struct Sealing {
  bool Sealed = false;
  uint8_t Salt[FileSaltLen] = {};
  uint8_t Check[FileCheckLen] = {};
};
int16_t ReadSealing(int Fd, Sealing& Out);

// Writes a new, empty record file of the current format at Path (a fresh file).
int16_t BuildSqliteFile(const std::string& Path, const FileDef& Def);

// What SQLite keeps beside a record file: its write-ahead log, the log's shared-memory
// index and its rollback journal.
std::span<const char* const> SqliteCompanions();

// The backend's part of Open and of an owner change (SqliteRewrite.cpp). UnsealForOpen
// finds whether the file behind Fd is encrypted and, if so, derives its key from the
// owner name in C's data buffer: 51 when there is none or it is not the right one,
// before anything of the file is read. RewriteSqliteOpenFile is Backend::Rewrite: the
// file written anew under a temporary name beside it and renamed into place.
int16_t UnsealForOpen(const Call& C, int Fd, FileKeyPtr& Key);

int16_t RewriteSqliteOpenFile(OpenFile& File, FileKeyPtr NewKey, const std::string& Hash,
                              int Mode);
}  // namespace recmgr::engine
