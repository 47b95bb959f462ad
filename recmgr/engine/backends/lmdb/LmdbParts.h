// The pieces of the LMDB backend that its files share: the layout of a file, the
// statuses of LMDB's results, and the writer thread.
//
// Layout (docs/file-format.md), sub-databases of one environment:
//   meta:     the file's definition and counters, by name (MetaKey).
//   records:  by position (an integer key): the record's checksum, then per key the
//             sequence of its entry (0: the key leaves the record out), then its bytes.
//   key.<id>: the entries of one key: the sortable key value, then its sequence and the
//             record's position (both big-endian, so that duplicates sort by sequence);
//             duplicates as sorted duplicates of one value. meta "keys" lists the ids
//             in key order.
#pragma once

#include <lmdb.h>

#include <bit>
#include <cstdint>
#include <cstring>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "recmgr/format/LittleEndian.h"
#include "recmgr/engine/Store.h"

namespace recmgr::engine::lmdb {

inline constexpr const char* Magic = "QAV record file";
// Names in the meta sub-database.
namespace MetaKey {
inline constexpr const char* Magic = "magic";
inline constexpr const char* Format = "format";
inline constexpr const char* Spec = "spec";
inline constexpr const char* Counters = "counters";  // next position, next sequence
inline constexpr const char* Extension = "extension";
inline constexpr const char* Owner = "owner";  // the mode (1 byte), then the hash
inline constexpr const char* Keys = "keys";    // u32 id per key, in key order
inline constexpr const char* NextKeyId = "nextkey";
inline constexpr const char* Generation = "generation";  // raised by every change of keys
}  // namespace MetaKey

inline MDB_val Val(std::string_view S) { return MDB_val{S.size(), const_cast<char*>(S.data())}; }
inline std::string_view View(const MDB_val& V) {
  return std::string_view(static_cast<const char*>(V.mv_data), V.mv_size);
}

// A key entry's data: sequence and position, big-endian.
inline void PutBE(char* P, uint64_t V) {
  if constexpr (std::endian::native == std::endian::little) V = ByteSwapped(V);
  std::memcpy(P, &V, sizeof V);
}
inline uint64_t GetBE(const char* P) {
  uint64_t V;
  std::memcpy(&V, P, sizeof V);
  if constexpr (std::endian::native == std::endian::little) V = ByteSwapped(V);
  return V;
}
struct EntryData {
  char B[16];
  EntryData(int64_t S, int64_t Pos) {
    PutBE(B, static_cast<uint64_t>(S));
    PutBE(B + 8, static_cast<uint64_t>(Pos));
  }
  MDB_val Val() { return MDB_val{sizeof B, B}; }
};

// A record's value: checksum, a sequence per key, the bytes.
inline std::size_t RecordHead(std::size_t Keys) { return 8 + 8 * Keys; }
inline uint64_t GetU64(const char* P) { return LoadLE<uint64_t>(P); }
inline void PutU64(char* P, uint64_t V) { StoreLE(P, V); }

// LMDB's result as a status: 18 for a full disk or map, 2 for I/O errors and damage,
// 46 for a refused access, 85 for a busy file.
int16_t LmdbStatus(int Rc);

// The file's definition as its meta sub-database holds it.
struct Layout {
  MDB_dbi Meta = 0, Records = 0;
  std::vector<MDB_dbi> Keys;
  std::vector<uint32_t> KeyIds;
  uint64_t Generation = 0;
};

// Opens (in Txn) the handles of the sub-databases Meta lists, and reads the generation.
int Handles(MDB_txn* Txn, Layout& L);
int GetMeta(MDB_txn* Txn, MDB_dbi Meta, const char* Name, std::string& Out, bool& Found);
int PutMeta(MDB_txn* Txn, MDB_dbi Meta, const char* Name, std::string_view Value);
int16_t ReadLmdbMeta(MDB_txn* Txn, const Layout& L, FileMeta& Meta);
// Whether the record of sub-database Name (in LMDB's main database) has its root within
// the file, a depth LMDB can walk and flags of this layout: MDB_CORRUPTED when not.
// Before any read of it: LMDB trusts it. (Whether a key's flags say duplicates as its
// definition does is KeysAsDefined's.)
int CheckDbRecord(MDB_txn* Txn, const std::string& Name);
// Whether the trees of the file at Path, as Txn (a read transaction) sees them, are
// whole: every page within the file, reached once, of the kind its parent names, its
// nodes inside it: the main tree, the free pages' tree and the meta sub-database's, and
// with Whole every sub-database's tree. 0, 30 when not, 2 when the file cannot be read, 85 when a
// commit made since Txn began has taken the snapshot's meta page (a later look sees it).
int16_t CheckLmdbTrees(MDB_txn* Txn, const std::string& Path, bool Whole);
// Whether every key's sub-database keeps duplicates exactly when Def's key does.
bool KeysAsDefined(MDB_txn* Txn, const Layout& L, const FileDef& Def);
std::string KeyDbName(uint32_t Id);
// Opens (creating it, in a write transaction) the sub-database of key Id.
int OpenKeyDb(MDB_txn* Txn, uint32_t Id, bool Dup, bool Create, MDB_dbi& Out);
std::string EncodeIds(const std::vector<uint32_t>& Ids);

// Whole-file check: every record against its checksum, every entry against its record.
int16_t VerifyLmdbFile(MDB_txn* Txn, const Layout& L, const FileDef& Def);

// Runs Work on the process's writer thread and returns what it returned: LMDB's write
// transactions belong to the thread that began them, and the engine commits from
// whichever thread serves it (a call, the commit timer). Only Begin, Commit and abort
// run there; the work in between runs on the caller's thread.
int OnWriter(const std::function<int()>& Work);

// The map size a new environment starts with (RECMGR_LMDB_MAP_MB, in MiB).
int64_t InitialMapBytes();
}  // namespace recmgr::engine::lmdb
