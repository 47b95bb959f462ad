// Record files on a local disk kept in LMDB: one memory-mapped file each (opened
// without a directory of its own) and its lock companion, "-lock".
#pragma once

#include <memory>
#include <string>

#include "recmgr/engine/Store.h"
#include "recmgr/format/FileFormat.h"

namespace recmgr::engine {
// The version of this layout, kept in the file's meta; such a file holds what the
// engine's current format holds (a checksum with every record).
inline constexpr int LmdbLayout = 1;
// The lock companion's suffix.
inline constexpr const char* LmdbLockSuffix = "-lock";

// Whether the first bytes of the file behind Fd are those of an LMDB file: 0 when they
// are, 30 when not, 2 when it cannot be read.
int16_t CheckLmdbHeader(int Fd);
// Whether the file's two meta pages hold what LMDB needs to read it soundly (page size,
// last page within the file, roots and depths of its trees): 0, 30 when not, 2 when
// they cannot be read. LMDB itself trusts them.
int16_t CheckLmdbMetas(int Fd);

// Opens the record file at Path (ReadOnly: its file or directory cannot be written)
// and reads its metadata and definition. BusyMs bounds the wait for the file's writer.
int16_t OpenLmdbStore(const std::string& Path, bool ReadOnly, int BusyMs,
                      std::unique_ptr<Store>& Out, FileMeta& Meta, FileDef& Def);

// Writes a new, empty record file at Path (an empty fresh file); its lock companion is
// removed again.
int16_t BuildLmdbFile(const std::string& Path, const FileDef& Def);
}  // namespace recmgr::engine
