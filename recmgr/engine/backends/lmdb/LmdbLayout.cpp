// The layout of a record file in LMDB (LmdbParts.h, docs/file-format.md): its meta
// sub-database, the handles of its sub-databases, a new file, and the check of a whole
// file.
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>

#include "recmgr/engine/Format.h"
#include "recmgr/engine/backends/lmdb/LmdbParts.h"
#include "recmgr/engine/backends/lmdb/LmdbStore.h"

namespace recmgr::engine {
using namespace lmdb;

namespace lmdb {

// LMDB's own codes and errno values arrive in the same int. Codes not listed, MDB_NOTFOUND and
// MDB_CORRUPTED among them, become StIoError, so a caller to whom a missing entry means something
// else must test for it first.
int16_t LmdbStatus(int Rc) {
  switch (Rc) {
    case MDB_SUCCESS:
      return StOk;
    case MDB_MAP_FULL:
    case MDB_TXN_FULL:
    case ENOSPC:
    case EFBIG:
    case EDQUOT:
      return StDiskFull;
    case EACCES:
    case EPERM:
    case EROFS:
      return StAccessDenied;
    case MDB_READERS_FULL:
    case MDB_BAD_DBI:
    case EBUSY:
    case EAGAIN:
      return StFileInUse;
    default:
      return StIoError;
  }
}

std::string KeyDbName(uint32_t Id) { return "key." + std::to_string(Id); }

// Four bytes for each id, in the order of the keys: three keys give 12 bytes. Handles reads them
// back in that order, which ties each id to its key's position in the definition.
std::string EncodeIds(const std::vector<uint32_t>& Ids) {
  std::string Out(Ids.size() * 4, '\0');
  for (std::size_t I = 0; I < Ids.size(); ++I)
    PutU32(reinterpret_cast<uint8_t*>(Out.data()) + 4 * I, Ids[I]);
  return Out;
}

// A missing name is no error: it returns MDB_SUCCESS with Found false and leaves Out as it was, so
// callers must test both. The value is copied because LMDB's pointer into the map does not outlive
// the transaction.
int GetMeta(MDB_txn* Txn, MDB_dbi Meta, const char* Name, std::string& Out, bool& Found) {
  MDB_val K = Val(Name), V{};
  int Rc = mdb_get(Txn, Meta, &K, &V);
  Found = Rc == MDB_SUCCESS;
  if (Rc == MDB_NOTFOUND) return MDB_SUCCESS;
  if (Rc == MDB_SUCCESS) Out.assign(View(V));
  return Rc;
}

int PutMeta(MDB_txn* Txn, MDB_dbi Meta, const char* Name, std::string_view Value) {
  MDB_val K = Val(Name), V = Val(Value);
  return mdb_put(Txn, Meta, &K, &V, 0);
}

// Dup matters only with Create. An existing sub-database keeps the flags it was made with, which
// KeysAsDefined compares with the definition.
int OpenKeyDb(MDB_txn* Txn, uint32_t Id, bool Dup, bool Create, MDB_dbi& Out) {
  unsigned Flags = (Create ? MDB_CREATE : 0) | (Dup ? MDB_DUPSORT | MDB_DUPFIXED : 0);
  return mdb_dbi_open(Txn, KeyDbName(Id).c_str(), Create ? Flags : 0, &Out);
}

int Handles(MDB_txn* Txn, Layout& L) {
  // Each CheckDbRecord must precede its mdb_dbi_open, so that LMDB never takes up a sub-database
  // record whose root, depth or flags are out of range.
  int Rc = CheckDbRecord(Txn, "meta");
  if (Rc == MDB_SUCCESS) Rc = mdb_dbi_open(Txn, "meta", 0, &L.Meta);
  if (Rc == MDB_SUCCESS) Rc = CheckDbRecord(Txn, "records");
  if (Rc == MDB_SUCCESS) Rc = mdb_dbi_open(Txn, "records", 0, &L.Records);
  if (Rc != MDB_SUCCESS) return Rc;
  std::string Ids, Gen;
  bool Found = false;
  Rc = GetMeta(Txn, L.Meta, MetaKey::Keys, Ids, Found);
  // An LMDB error is passed on; an entry that is missing or of the wrong length has Rc 0 and
  // becomes MDB_INVALID. A list of 10 bytes, for instance, is no whole number of ids.
  if (Rc != MDB_SUCCESS || !Found || Ids.size() % 4) return Rc ? Rc : MDB_INVALID;
  Rc = GetMeta(Txn, L.Meta, MetaKey::Generation, Gen, Found);
  if (Rc != MDB_SUCCESS || !Found || Gen.size() != 8) return Rc ? Rc : MDB_INVALID;
  L.Generation = GetU64(Gen.data());
  L.KeyIds.clear();
  L.Keys.clear();
  for (std::size_t I = 0; I < Ids.size(); I += 4) {
    uint32_t Id = GetU32(reinterpret_cast<const uint8_t*>(Ids.data()) + I);
    MDB_dbi D = 0;
    Rc = CheckDbRecord(Txn, KeyDbName(Id));
    if (Rc == MDB_SUCCESS) Rc = OpenKeyDb(Txn, Id, false, false, D);
    if (Rc != MDB_SUCCESS) return Rc;
    // KeyIds and Keys grow together, so the same index means the same key in both.
    L.KeyIds.push_back(Id);
    L.Keys.push_back(D);
  }
  return MDB_SUCCESS;
}

bool KeysAsDefined(MDB_txn* Txn, const Layout& L, const FileDef& Def) {
  if (L.Keys.size() != Def.Keys.size()) return false;
  for (std::size_t K = 0; K < L.Keys.size(); ++K) {
    unsigned Flags = 0;
    if (mdb_dbi_flags(Txn, L.Keys[K], &Flags) != MDB_SUCCESS ||
        ((Flags & MDB_DUPSORT) != 0) != Def.Keys[K].Dup())
      return false;
  }
  return true;
}

// Magic, specification and counters are required, and without them the file is StNotRecordFile.
// Extension and owner may be absent and then read as empty, with owner mode 0.
int16_t ReadLmdbMeta(MDB_txn* Txn, const Layout& L, FileMeta& Meta) {
  std::string V;
  bool Found = false;
  int Rc = GetMeta(Txn, L.Meta, MetaKey::Magic, V, Found);
  if (Rc != MDB_SUCCESS) return LmdbStatus(Rc);
  if (!Found || V != Magic) return StNotRecordFile;
  Rc = GetMeta(Txn, L.Meta, MetaKey::Spec, Meta.Spec, Found);
  if (Rc != MDB_SUCCESS) return LmdbStatus(Rc);
  if (!Found) return StNotRecordFile;
  Rc = GetMeta(Txn, L.Meta, MetaKey::Counters, V, Found);
  if (Rc != MDB_SUCCESS) return LmdbStatus(Rc);
  if (!Found || V.size() != 16) return StNotRecordFile;
  // Two 8-byte numbers: the next record position, then the next sequence.
  Meta.NextPos = static_cast<int64_t>(GetU64(V.data()));
  Meta.NextSeq = static_cast<int64_t>(GetU64(V.data() + 8));
  Rc = GetMeta(Txn, L.Meta, MetaKey::Extension, Meta.Extension, Found);
  if (Rc != MDB_SUCCESS) return LmdbStatus(Rc);
  if (!Found) Meta.Extension.clear();
  Rc = GetMeta(Txn, L.Meta, MetaKey::Owner, V, Found);
  if (Rc != MDB_SUCCESS) return LmdbStatus(Rc);
  Meta.OwnerHash.clear();
  Meta.OwnerMode = 0;
  // V still holds the counters when there is no owner entry, so Found must be tested before its
  // bytes are used. The first byte is the mode, the rest the hash.
  if (Found && !V.empty()) {
    Meta.OwnerMode = static_cast<uint8_t>(V[0]);
    Meta.OwnerHash = V.substr(1);
  }
  return StOk;
}

int64_t InitialMapBytes() {
  constexpr int64_t DefaultMiB = 64 * 1024;  // address space only: pages come as written
  const char* V = std::getenv("RECMGR_LMDB_MAP_MB");
  char* End = nullptr;
  long long N = V && *V ? std::strtoll(V, &End, 10) : 0;
  // The whole text must be a positive number: "512" gives 536870912 bytes, while "512x", "0" or an
  // unset variable gives the default of 64 GiB.
  return (V && *V && !*End && N > 0 ? N : DefaultMiB) * 1024 * 1024;
}

namespace {

// Every record: its value whole, its checksum and length right, and each sequence it
// carries matching an entry of that key; then every key holds exactly those entries.
int16_t CheckRecords(MDB_txn* Txn, const Layout& L, const FileDef& Def, const FileMeta& Meta) {
  MDB_cursor* C = nullptr;
  if (mdb_cursor_open(Txn, L.Records, &C) != MDB_SUCCESS) return StIoError;
  // Counts, for each key, the records that should have an entry in it; compared with the
  // sub-databases' own counts at the end.
  std::vector<uint64_t> InKey(Def.Keys.size(), 0);
  std::size_t Head = RecordHead(Def.Keys.size());
  std::string Encoded;
  MDB_val K{}, V{};
  int16_t St = StOk;
  int Rc = mdb_cursor_get(C, &K, &V, MDB_FIRST);
  for (; Rc == MDB_SUCCESS && St == StOk; Rc = mdb_cursor_get(C, &K, &V, MDB_NEXT)) {
    if (K.mv_size != sizeof(uint64_t) || V.mv_size < Head) {
      St = StNotRecordFile;
      break;
    }
    uint64_t Pos = 0;
    // Copied out rather than cast, as LMDB does not promise aligned data.
    std::memcpy(&Pos, K.mv_data, sizeof Pos);
    const char* P = static_cast<const char*>(V.mv_data);
    std::string_view Data(P + Head, V.mv_size - Head);
    // Positions run from 1 to NextPos - 1: with NextPos 5, a record at 5 is refused. RecLen is the
    // least length of a variable record and the exact length of a fixed one.
    if (Pos < 1 || static_cast<int64_t>(Pos) >= Meta.NextPos ||
        (Def.Variable() ? Data.size() < Def.RecLen : Data.size() != Def.RecLen) ||
        GetU64(P) != RecordChecksum(static_cast<int64_t>(Pos), Data)) {
      St = StNotRecordFile;
      break;
    }
    for (std::size_t Key = 0; Key < Def.Keys.size() && St == StOk; ++Key) {
      uint64_t Seq = GetU64(P + 8 + 8 * Key);
      bool In = EncodeRecordKey(Def, Def.Keys[Key], reinterpret_cast<const uint8_t*>(Data.data()),
                                Encoded);
      // Sequence 0 means that the record is not in this key, so it must agree with what
      // EncodeRecordKey says of the data.
      if (In != (Seq != 0) || (In && static_cast<int64_t>(Seq) >= Meta.NextSeq)) {
        St = StNotRecordFile;
        break;
      }
      if (!In) continue;
      ++InKey[Key];
      MDB_val EK = Val(Encoded);
      EntryData E(static_cast<int64_t>(Seq), static_cast<int64_t>(Pos));
      MDB_val ED = E.Val(), Got{};
      MDB_cursor* KC = nullptr;
      if (mdb_cursor_open(Txn, L.Keys[Key], &KC) != MDB_SUCCESS) return StIoError;
      // With duplicates, MDB_GET_BOTH looks for the exact pair of key and entry. Without them
      // MDB_SET finds the key alone, so the 16 bytes of its entry are compared below.
      int KRc = Def.Keys[Key].Dup() ? mdb_cursor_get(KC, &EK, &ED, MDB_GET_BOTH)
                                    : mdb_cursor_get(KC, &EK, &Got, MDB_SET);
      if (KRc == MDB_SUCCESS && !Def.Keys[Key].Dup() &&
          (Got.mv_size != 16 || std::memcmp(Got.mv_data, E.B, 16) != 0))
        KRc = MDB_NOTFOUND;
      mdb_cursor_close(KC);
      if (KRc != MDB_SUCCESS) St = KRc == MDB_NOTFOUND ? StNotRecordFile : LmdbStatus(KRc);
    }
  }
  mdb_cursor_close(C);
  if (St != StOk) return St;
  // MDB_NOTFOUND is the normal end of the walk, and for a file without records it comes from
  // MDB_FIRST already.
  if (Rc != MDB_NOTFOUND) return LmdbStatus(Rc);
  for (std::size_t Key = 0; Key < Def.Keys.size(); ++Key) {
    MDB_stat S{};
    if (mdb_stat(Txn, L.Keys[Key], &S) != MDB_SUCCESS) return StIoError;
    // Every record has found its own entry by now, so an equal count rules out stray ones: 3
    // records in the key but 4 entries means one belongs to no record.
    if (S.ms_entries != InKey[Key]) return StNotRecordFile;
  }
  return StOk;
}

}  // namespace

int16_t VerifyLmdbFile(MDB_txn* Txn, const Layout& L, const FileDef& Def) {
  FileMeta Meta;
  int16_t St = ReadLmdbMeta(Txn, L, Meta);
  if (St != StOk) return St;
  // CheckRecords indexes L.Keys by the keys of Def, so the counts must agree before it runs.
  if (L.Keys.size() != Def.Keys.size()) return StNotRecordFile;
  return CheckRecords(Txn, L, Def, Meta);
}

}  // namespace lmdb

int16_t CheckLmdbHeader(int Fd) {
  unsigned char B[format::LmdbMagicAt + 8];
  ssize_t N = pread(Fd, B, sizeof B, 0);
  if (N < 0) return StIoError;
  // A file too short for the two fields, an empty one included, is simply no record file; only a
  // failed read is an I/O error.
  if (N < static_cast<ssize_t>(sizeof B)) return StNotRecordFile;
  uint32_t MagicNo = 0, Version = 0;
  std::memcpy(&MagicNo, B + format::LmdbMagicAt, 4);
  std::memcpy(&Version, B + format::LmdbMagicAt + 4, 4);
  return MagicNo == format::LmdbMagic && Version == format::LmdbVersion ? StOk : StNotRecordFile;
}

// Creates everything in one transaction, so that the commit writes the complete layout or none of
// it. Each step runs only while Rc is MDB_SUCCESS, and the first error is what the caller gets.
// After a failure the file at Path is left in place.
int16_t BuildLmdbFile(const std::string& Path, const FileDef& Def) {
  MDB_env* Env = nullptr;
  int Rc = mdb_env_create(&Env);
  // LMDB takes this limit only before the environment is opened, and named sub-databases need it.
  if (Rc == MDB_SUCCESS) Rc = mdb_env_set_maxdbs(Env, 256);
  if (Rc == MDB_SUCCESS) Rc = mdb_env_set_mapsize(Env, 64 * 1024 * 1024);
  if (Rc == MDB_SUCCESS) Rc = mdb_env_open(Env, Path.c_str(), MDB_NOSUBDIR | MDB_NOTLS, 0666);
  // A transaction of this thread's own: nothing else knows the file yet.
  MDB_txn* Txn = nullptr;
  if (Rc == MDB_SUCCESS) Rc = mdb_txn_begin(Env, nullptr, 0, &Txn);
  Layout L;
  if (Rc == MDB_SUCCESS) Rc = mdb_dbi_open(Txn, "meta", MDB_CREATE, &L.Meta);
  if (Rc == MDB_SUCCESS) Rc = mdb_dbi_open(Txn, "records", MDB_CREATE | MDB_INTEGERKEY, &L.Records);
  std::vector<uint32_t> Ids;
  for (std::size_t K = 0; Rc == MDB_SUCCESS && K < Def.Keys.size(); ++K) {
    MDB_dbi D = 0;
    // Ids of a new file are the key positions: three keys get 0, 1 and 2, and NextKeyId is stored
    // as 3.
    Ids.push_back(static_cast<uint32_t>(K));
    Rc = OpenKeyDb(Txn, static_cast<uint32_t>(K), Def.Keys[K].Dup(), true, D);
  }
  char Counters[16], Gen[8], Next[4];
  // Positions and sequences both start at 1, as CheckRecords refuses position 0 and reads sequence
  // 0 as "not in this key".
  PutU64(Counters, 1);
  PutU64(Counters + 8, 1);
  PutU64(Gen, 1);
  PutU32(reinterpret_cast<uint8_t*>(Next), static_cast<uint32_t>(Def.Keys.size()));
  char Format[4];
  PutU32(reinterpret_cast<uint8_t*>(Format), LmdbLayout);
  const std::pair<const char*, std::string_view> Rows[] = {
      {MetaKey::Magic, Magic},
      {MetaKey::Format, std::string_view(Format, 4)},
      {MetaKey::Spec, Def.Spec},
      {MetaKey::Counters, std::string_view(Counters, 16)},
      {MetaKey::Generation, std::string_view(Gen, 8)},
      {MetaKey::NextKeyId, std::string_view(Next, 4)},
  };
  for (const auto& [Name, Value] : Rows)
    if (Rc == MDB_SUCCESS) Rc = PutMeta(Txn, L.Meta, Name, Value);
  std::string IdBytes = EncodeIds(Ids);
  if (Rc == MDB_SUCCESS) Rc = PutMeta(Txn, L.Meta, MetaKey::Keys, IdBytes);
  if (Rc == MDB_SUCCESS) {
    // mdb_txn_commit frees the transaction even when it fails, so the abort belongs to the other
    // branch alone.
    Rc = mdb_txn_commit(Txn);  // synced
  } else if (Txn) {
    mdb_txn_abort(Txn);
  }
  // Needed after a failed mdb_env_open too. The lock file goes only once the environment is
  // closed; LMDB makes a new one at the next open.
  if (Env) mdb_env_close(Env);
  unlink((Path + LmdbLockSuffix).c_str());
  return LmdbStatus(Rc);
}
}  // namespace recmgr::engine
