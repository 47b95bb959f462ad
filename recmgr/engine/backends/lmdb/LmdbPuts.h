// The puts of a write transaction into the records and the key sub-databases, through
// cursors kept for the transaction, so that a put near the last one finds its page
// without a search from the root. Entries that arrive in their key's order (a load
// along the key, a position after the last) go to the end of the tree: the largest
// value of each key is followed, and a value past it is appended. LMDB checks every
// append against the tree's last entry itself and refuses one out of order, which is
// then put the usual way: a value wrongly followed costs time, never an entry.
#pragma once

#include <lmdb.h>

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace recmgr::engine::lmdb {

class PutCursors {
 public:
  // The write transaction ended, or its key sub-databases changed: the cursors are
  // gone with it (LMDB frees a write transaction's cursors at its end). Carry keeps
  // what is known of the largest values, for a next transaction that begins on this
  // one's commit.
  void Ended(bool Carry);
  // Closes the cursors within the write transaction and forgets everything (before
  // the key sub-databases change).
  void Close();
  // The next write transaction began with id Txn: what is known carries over only when
  // it follows this process's own last commit.
  void Began(uint64_t Txn);
  void Committed(uint64_t Txn) { LastCommit = Txn; }

  // Puts entry K, D of key Key (sub-database Db; Dup: a key with duplicates, whose
  // entries of one value arrive in the order of their data). MDB_KEYEXIST for a value
  // of a unique key that is there.
  int PutKey(MDB_txn* W, MDB_dbi Db, std::size_t Key, bool Dup, MDB_val K, MDB_val D);
  // An entry of Key with value K is deleted (by mdb_del, beside the cursor).
  void Deleted(std::size_t Key, std::string_view K);
  // Puts the record at PK with Flags (MDB_RESERVE, MDB_APPEND): V as mdb_put has it.
  int PutRecord(MDB_txn* W, MDB_dbi Db, MDB_val PK, MDB_val& V, unsigned Flags);
  // A record was deleted beside the cursor.
  void RecordDeleted();

 private:
  struct Tail {
    MDB_cursor* Cur = nullptr;
    bool Known = false;    // Max is at least the largest value in the tree
    bool Empty = false;    // the tree has no entry
    bool Present = false;  // an entry with value Max is in the tree
    std::string Max;
  };
  std::vector<Tail> Tails;
  MDB_cursor* Records = nullptr;
  uint64_t LastCommit = 0;
  bool Carried = false;
};

// Entries of keys with duplicates kept out of their sub-databases while a transaction
// fills a file from empty, and put in their order at once when it ends or anything
// reads or changes those keys: then every page is filled in turn, where entries in the
// order of their values' arrival land on pages all over the tree.
class DeferredEntries {
 public:
  // Keys marks the keys held back (none: nothing is).
  void Start(std::vector<bool> Keys);
  bool Active() const { return !Held.empty(); }
  bool Holds(std::size_t Key) const { return Key < Held.size() && Held[Key]; }
  // Entry (value K, data D of 16 bytes) of a held key; false when no more can be held
  // (then nothing was added).
  bool Add(std::size_t Key, std::string_view K, const char* D);
  // Puts the entries of every held key (sub-database Dbs[key]) in order through Puts,
  // and holds nothing back any more.
  int Build(MDB_txn* W, PutCursors& Puts, const std::vector<MDB_dbi>& Dbs);
  // Forgets the entries (the transaction went).
  void Drop();

 private:
  static constexpr std::size_t DataLen = 16;
  // Per key: entries one after another (the value's length in 2 bytes, the value, the
  // data), and where each begins.
  struct Held1 {
    std::string Bytes;
    std::vector<uint32_t> Starts;
  };
  std::vector<bool> Held;
  std::vector<Held1> Entries;
};

}  // namespace recmgr::engine::lmdb
