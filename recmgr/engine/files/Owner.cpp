// Set Owner (29) and Clear Owner (30), and the owner test of Open.
//
// The owner name is kept only as a salted, slow hash (libsodium's Argon2id password
// hash, interactive limits) with the access mode: 0 the name is needed for every
// access, 1 reading is allowed without it (the file then opens read-only), 2 as 0 with
// the whole stored file encrypted under a key derived from the name, by a backend that
// encrypts its files (Backend::Rewrite; backends/sqlite/SqliteRewrite.cpp).
// The name itself is never stored, logged or shown, and our copies of it are wiped.
// Mode 3 would be a file readable without the name yet encrypted under it: nothing
// could decrypt it without the name, so it is refused and changes nothing.
#include <sodium.h>

#include <algorithm>
#include <cstring>

#include "recmgr/engine/Engine.h"
#include "recmgr/engine/files/OwnerName.h"

namespace recmgr::engine {

OwnerName::~OwnerName() { sodium_memzero(Text.data(), Text.size()); }

void TakeOwnerName(const char* P, std::size_t Len, OwnerName& Out) {
  const char* End = std::find(P, P + Len, '\0');
  while (P < End && *P == ' ') ++P;
  while (End > P && End[-1] == ' ') --End;
  Out.Text.reserve(static_cast<std::size_t>(End - P));
  Out.Text.assign(P, End);
}

namespace {

struct Owner {
  bool Set = false;
  std::string Hash;
  int Mode = OwnerEveryAccess;
};

int16_t ReadOwner(OpenFile& File, Owner& Out) {
  FileMeta Meta;
  int16_t St = File.Storage->ReadMeta(Meta);
  Out = Owner{};
  if (St != StOk) return St;
  Out.Set = !Meta.OwnerHash.empty();
  Out.Hash = std::move(Meta.OwnerHash);
  Out.Mode = Meta.OwnerMode;
  return StOk;
}

bool SodiumReady() {
  static const bool Ready = sodium_init() >= 0;
  return Ready;
}

int16_t WriteOwner(OpenFile& File, const std::string* Hash, int Mode) {
  int16_t St = File.Storage->WriteOwner(Hash ? *Hash : std::string(), Mode);
  if (St != StOk) return St;
  ++File.Changes;
  return StOk;
}

// Under the write transaction: the owner may have been set meanwhile by another
// process.
int16_t StoreOwner(OpenFile& File, const std::string& Hash, int Mode) {
  Owner Old;
  int16_t St = ReadOwner(File, Old);
  if (St != StOk) return St;
  if (Old.Set) return StOwnerAlreadySet;
  return WriteOwner(File, &Hash, Mode);
}

}  // namespace

int16_t ServeSetOwner(Call& C, Handle& H) {
  if (H.ReadOnly) return StAccessDenied;
  if (C.KeyNum != OwnerEveryAccess && C.KeyNum != OwnerReadFree && C.KeyNum != OwnerEncrypted)
    return StNotAllowed;
  OpenFile& File = *H.File;
  Owner Old;
  int16_t St = ReadOwner(File, Old);
  if (St != StOk) return St;
  if (Old.Set) return StOwnerAlreadySet;
  OwnerName Name;
  TakeOwnerName(C.KeyBuf.data(), C.KeyBuf.size(), Name);
  if (Name.Text.empty()) return StInvalidOwner;
  // Encrypting rewrites the file, which no transaction can hold.
  if (C.KeyNum == OwnerEncrypted && CommitHeld()) return StNotAllowed;
  // A backend that does not encrypt its files page by page (a server's are kept safe by
  // the server's means: TLS on the way, its storage at rest) refuses the mode.
  if (C.KeyNum == OwnerEncrypted && !H.File->Of->Encrypts()) return StNotAllowed;

  // Hashed before the write lock is taken: it takes a noticeable moment.
  if (!SodiumReady()) return StUnrecoverable;
  std::string Hash(crypto_pwhash_STRBYTES, '\0');
#ifdef QAV_FUZZ_OWNER_HASH  // fuzz builds only: the least work, so that a run tries many inputs
  if (crypto_pwhash_str(Hash.data(), Name.Text.data(), Name.Text.size(), crypto_pwhash_OPSLIMIT_MIN,
                        crypto_pwhash_MEMLIMIT_MIN) != 0)
#else
  if (crypto_pwhash_str(Hash.data(), Name.Text.data(), Name.Text.size(),
                        crypto_pwhash_OPSLIMIT_INTERACTIVE,
                        crypto_pwhash_MEMLIMIT_INTERACTIVE) != 0)
#endif
    return StUnrecoverable;  // out of memory
  Hash.resize(std::strlen(Hash.c_str()));
  if (C.KeyNum == OwnerEncrypted) return EncryptOpenFile(File, Name.Text, Hash);

  St = BeginWrite(File);
  if (St != StOk) return St;
  return FinishWrite(File, StoreOwner(File, Hash, C.KeyNum));
}

int16_t ServeClearOwner(Call&, Handle& H) {
  if (H.ReadOnly) return StAccessDenied;
  OpenFile& File = *H.File;
  if (File.Key) return CommitHeld() ? StNotAllowed : DecryptOpenFile(File);
  int16_t St = BeginWrite(File);
  if (St != StOk) return St;
  return FinishWrite(File, WriteOwner(File, nullptr, 0));
}

int16_t EncryptOpenFile(OpenFile& File, const std::string& Name, const std::string& Hash) {
  uint8_t Salt[FileSaltLen];
  NewFileSalt(Salt);
  FileKeyPtr Key;
  int16_t St = DeriveFileKey(Name, Salt, Key);
  if (St != StOk) return St;
  return File.Of->Rewrite(File, std::move(Key), Hash, OwnerEncrypted);
}

int16_t DecryptOpenFile(OpenFile& File) {
  return File.Of->Rewrite(File, nullptr, std::string(), 0);
}

int16_t CheckOwner(const Call& C, OpenFile& File, bool& ReadOnly) {
  ReadOnly = false;
  Owner Stored;
  int16_t St = ReadOwner(File, Stored);
  if (St != StOk || !Stored.Set) return St;
  // Open leaves the data length as it came and callers pass what they have there, so
  // the name is looked for in the whole area.
  OwnerName Name;
  TakeOwnerName(reinterpret_cast<const char*>(C.Data.data()), C.Data.size(), Name);
  if (Name.Text.empty()) {
    if (Stored.Mode != OwnerReadFree) return StInvalidOwner;
    ReadOnly = true;
    return StOk;
  }
  if (!SodiumReady()) return StUnrecoverable;
  Stored.Hash.push_back('\0');
  if (crypto_pwhash_str_verify(Stored.Hash.c_str(), Name.Text.data(), Name.Text.size()) != 0)
    return StInvalidOwner;
  return StOk;
}
}  // namespace recmgr::engine
