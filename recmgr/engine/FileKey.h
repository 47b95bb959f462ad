// The secrets of an encrypted record file, derived from its owner name: the key that
// seals its pages, and a check value that tells whether a name is the right one
// before anything of the file is read. They live in memory that libsodium guards
// (locked, never swapped, wiped when freed), and only while the file is open.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string_view>

namespace recmgr::engine {

inline constexpr std::size_t FileSaltLen = 16;   // per file, random, stored in the clear
inline constexpr std::size_t FileCheckLen = 16;  // stored in the clear
inline constexpr std::size_t PageKeyLen = 32;

struct FileKey {
  uint8_t Key[PageKeyLen];
  uint8_t Check[FileCheckLen];
  uint8_t Salt[FileSaltLen];
};

struct FileKeyFree {
  void operator()(FileKey* K) const;
};
using FileKeyPtr = std::unique_ptr<FileKey, FileKeyFree>;

// Whether libsodium is ready (initialised once).
bool CryptoReady();

// A fresh random salt.
void NewFileSalt(uint8_t* Salt);

// The key and check of the owner name Name under Salt: Argon2id (libsodium's
// interactive limits) gives a master key, from which the page key and the check are
// derived apart. 0, or 19 when memory or the library fails.
int16_t DeriveFileKey(std::string_view Name, const uint8_t* Salt, FileKeyPtr& Out);

// A copy in guarded memory; empty when none can be had.
FileKeyPtr CopyFileKey(const FileKey& K);

}  // namespace recmgr::engine
