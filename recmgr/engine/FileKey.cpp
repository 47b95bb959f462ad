/*
 * Derives an encrypted file's page key and check value from a name and the file's salt, and keeps
 * them in libsodium's guarded heap. A slow password hash gives a master key, which is split into
 * both values, so the same name and salt always yield the same pair.
 */
#include "recmgr/engine/FileKey.h"

#include <sodium.h>

#include <cstring>

#include "recmgr/RecMgrCodes.h"

namespace recmgr::engine {

namespace {

// Different ids make the two values differ under one master; changing an id or the context changes
// the keys of existing files.
constexpr uint64_t PageKeyId = 1, CheckId = 2;
constexpr char KdfContext[crypto_kdf_CONTEXTBYTES + 1] = "QAVrfile";
static_assert(FileSaltLen == crypto_pwhash_SALTBYTES);
static_assert(PageKeyLen == crypto_kdf_KEYBYTES);
static_assert(FileCheckLen >= crypto_kdf_BYTES_MIN);

FileKey* Allocate() {
  if (!CryptoReady()) return nullptr;
  return static_cast<FileKey*>(sodium_malloc(sizeof(FileKey)));
}

}  // namespace

void FileKeyFree::operator()(FileKey* K) const { sodium_free(K); }  // wipes it

bool CryptoReady() {
  // sodium_init returns 1 when already initialised, so only -1 is failure, remembered for the
  // process.
  static const bool Ready = sodium_init() >= 0;
  return Ready;
}

void NewFileSalt(uint8_t* Salt) {
  if (CryptoReady()) randombytes_buf(Salt, FileSaltLen);
}

int16_t DeriveFileKey(std::string_view Name, const uint8_t* Salt, FileKeyPtr& Out) {
  FileKeyPtr K(Allocate());
  auto* Master =
      static_cast<uint8_t*>(CryptoReady() ? sodium_malloc(crypto_kdf_KEYBYTES) : nullptr);
  bool Done = K && Master &&
              crypto_pwhash(Master, crypto_kdf_KEYBYTES, Name.data(), Name.size(), Salt,
                            crypto_pwhash_OPSLIMIT_INTERACTIVE, crypto_pwhash_MEMLIMIT_INTERACTIVE,
                            crypto_pwhash_ALG_ARGON2ID13) == 0 &&
              crypto_kdf_derive_from_key(K->Key, PageKeyLen, PageKeyId, KdfContext, Master) == 0 &&
              crypto_kdf_derive_from_key(K->Check, FileCheckLen, CheckId, KdfContext, Master) == 0;
  // Wiped and freed on failure too; Out is then left untouched.
  if (Master) sodium_free(Master);
  if (!Done) return StUnrecoverable;
  std::memcpy(K->Salt, Salt, FileSaltLen);
  Out = std::move(K);
  return StOk;
}

FileKeyPtr CopyFileKey(const FileKey& K) {
  FileKeyPtr Copy(Allocate());
  // Null when allocation failed.
  if (Copy) std::memcpy(Copy.get(), &K, sizeof(FileKey));
  return Copy;
}

}  // namespace recmgr::engine
