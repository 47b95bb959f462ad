// The companion files of a record file: SQLite's write-ahead log, its shared-memory
// index and its rollback journal; LMDB's lock file.
#include "recmgr/RecordManager.h"

namespace {
constexpr const char* Suffixes[] = {"-wal", "-shm", "-journal", "-lock"};
}  // namespace

std::span<const char* const> RecordFileCompanions() { return Suffixes; }
