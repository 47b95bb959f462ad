// Walks over an LMDB record file: along a key's sub-database, or in position order
// over the records, kept open between calls. A walk reads in a read transaction of its
// own (or in the file's write transaction while one is open), and hands out views of
// the mapped pages, valid until it steps again.
#pragma once

#include <lmdb.h>

#include <string>

#include "recmgr/engine/Store.h"

namespace recmgr::engine::lmdb {

class LmdbWalk;

// What a walk needs of its file.
class WalkSource {
 public:
  // The transaction a walk reads in: the write transaction while one is open (Own
  // false), otherwise a new read transaction of the walk's own.
  virtual int Snapshot(MDB_txn*& Txn, bool& Own) = 0;
  // Gives back a read transaction of the walk's own.
  virtual void EndSnapshot(MDB_txn* Txn) = 0;
  // A cursor on Dbi in Txn (Own: a read transaction of the walk's), and its end.
  virtual int OpenCursor(MDB_txn* Txn, bool Own, MDB_dbi Dbi, MDB_cursor*& Cur) = 0;
  virtual void EndCursor(MDB_cursor* Cur, bool Own) = 0;
  virtual MDB_dbi KeyDb(int Key) const = 0;
  virtual bool KeyDup(int Key) const = 0;
  virtual MDB_dbi RecordsDb() const = 0;
  // The record at Pos whose value is V: its bytes as a view of V, or what reading it
  // answers (2 for a damaged record).
  virtual int16_t RecordOf(int64_t Pos, const MDB_val& V, std::string_view& Data) const = 0;
  // At a walk's first step in Txn: false when the file's definition changed under a
  // quick read.
  virtual bool QuickReadFollows(MDB_txn* Txn) = 0;
  // The last committed transaction of the file.
  virtual uint64_t LastCommitted() = 0;
  // A walk registers while it holds a transaction, so that the file can take its
  // cursor from it when the transaction ends or the map moves.
  virtual void Track(LmdbWalk* W) = 0;
  virtual void Untrack(LmdbWalk* W) = 0;

 protected:
  ~WalkSource() = default;
};

class LmdbWalk final : public RecordWalk {
 public:
  // Along Key (-1: in position order; then Bound.S is the position to start after or
  // before, 0 for the start).
  LmdbWalk(WalkSource& Source, int Key, Direction Dir, StartAt From, const KeyEntry& Bound);
  ~LmdbWalk() override { Lost(); }

  int16_t Next(StoredRecord& Rec, bool& Found) override;
  int16_t NextView(RecordView& Rec, bool& Found) override;
  bool Unchanged() override;

  // The transaction the walk read in ends (or the map moves): the walk gives its cursor
  // up and, at its next step, goes on after the last entry it handed out in a new one.
  void Lost();
  // Whether the walk reads in the write transaction, whose changes move its cursor.
  bool OnWriteTxn() const { return Txn && !OwnTxn; }

 private:
  int Open();
  int Position(MDB_val& K, MDB_val& D);
  int SeekForward(StartAt From, MDB_val& K, MDB_val& D, bool& AtEnd);
  int16_t Deliver(const MDB_val& K, const MDB_val& D, RecordView& Rec);

  WalkSource& Src;
  int Key;
  Direction Dir;
  StartAt From;
  KeyEntry Bound;
  MDB_txn* Txn = nullptr;
  bool OwnTxn = false;
  MDB_cursor* Cur = nullptr;
  bool Started = false;  // a record was handed out (Bound then holds its entry)
  bool Ended = false;
};

}  // namespace recmgr::engine::lmdb
