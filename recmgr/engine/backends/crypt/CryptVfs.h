// The SQLite VFS of encrypted record files ("qavcrypt"), over the system's default
// one. A database opened through it with a key (the URI parameter qavkey names a key
// lent with LendFileKey) has every page sealed as PageCipher.h says, in the database
// file and in its write-ahead log alike; the log's index holds no record bytes and
// stays as it is. Without a key the VFS passes everything through.
//
// An encrypted database must use the write-ahead log and keep temporary data in
// memory (temp_store MEMORY): a rollback journal or a temporary file of such a
// database is refused rather than written in the clear. Memory-mapped reads are never
// offered for it.
#pragma once

#include <string>

#include "recmgr/engine/FileKey.h"

struct sqlite3_vfs;

namespace recmgr::engine {

// The VFS's name, registering it at the first use; whether V is it.
const char* CryptVfsName();
bool IsCryptVfs(const sqlite3_vfs* V);
// The name of the VFS that files without a key go through.
const char* PlainVfsName();

// A key lent to the databases opened while the loan lasts: the URI parameter that
// names it ("qavkey=N"). Each database file opened with it keeps a copy of its own,
// wiped when SQLite closes the file, and its log takes the same key.
class KeyLoan {
 public:
  explicit KeyLoan(const FileKey& K);
  ~KeyLoan();
  KeyLoan(const KeyLoan&) = delete;
  KeyLoan& operator=(const KeyLoan&) = delete;
  const std::string& UriParameter() const { return Param; }

 private:
  int Slot;
  std::string Param;
};

}  // namespace recmgr::engine
