// Puts through the write transaction's cursors (LmdbPuts.h).
#include "recmgr/engine/backends/lmdb/LmdbPuts.h"

namespace recmgr::engine::lmdb {
namespace {
std::string_view View(const MDB_val& V) {
  return std::string_view(static_cast<const char*>(V.mv_data), V.mv_size);
}
}  // namespace

void PutCursors::Ended(bool Carry) {
  Records = nullptr;
  for (Tail& T : Tails) T.Cur = nullptr;
  Carried = Carry;
  if (!Carry) Tails.clear();
}

void PutCursors::Close() {
  if (Records) mdb_cursor_close(Records);
  for (Tail& T : Tails)
    if (T.Cur) mdb_cursor_close(T.Cur);
  Ended(false);
}

void PutCursors::Began(uint64_t Txn) {
  if (!Carried || Txn != LastCommit + 1) Tails.clear();
  Carried = false;
}

int PutCursors::PutKey(MDB_txn* W, MDB_dbi Db, std::size_t Key, bool Dup, MDB_val K, MDB_val D) {
  if (Tails.size() <= Key) Tails.resize(Key + 1);
  Tail& T = Tails[Key];
  if (!T.Cur) {
    if (int Rc = mdb_cursor_open(W, Db, &T.Cur); Rc != MDB_SUCCESS) {
      T.Cur = nullptr;
      return Rc;
    }
  }
  if (!T.Known) {
    MDB_val LK{}, LD{};
    int Rc = mdb_cursor_get(T.Cur, &LK, &LD, MDB_LAST);
    if (Rc != MDB_SUCCESS && Rc != MDB_NOTFOUND) return Rc;
    T.Known = true;
    T.Empty = Rc == MDB_NOTFOUND;
    T.Present = !T.Empty;
    T.Max.assign(T.Empty ? std::string_view() : View(LK));
  }
  // The order of LMDB's default comparison: the bytes, then the length.
  std::string_view Value = View(K);
  int Cmp = T.Empty ? 1 : Value.compare(T.Max);
  const unsigned Unique = Dup ? 0u : unsigned{MDB_NOOVERWRITE};
  if (Cmp == 0 && !Dup && T.Present) return MDB_KEYEXIST;
  int Rc = MDB_SUCCESS;
  if (Cmp > 0) {
    Rc = mdb_cursor_put(T.Cur, &K, &D, Unique | MDB_APPEND);
    if (Rc == MDB_KEYEXIST) Rc = mdb_cursor_put(T.Cur, &K, &D, Unique);
  } else if (Dup) {
    // A value's entries arrive in the order of their data (their sequence): each goes
    // after the value's last one, unless LMDB finds it out of order.
    Rc = mdb_cursor_put(T.Cur, &K, &D, MDB_APPENDDUP);
    if (Rc == MDB_KEYEXIST) Rc = mdb_cursor_put(T.Cur, &K, &D, 0);
  } else {
    Rc = mdb_cursor_put(T.Cur, &K, &D, Unique);
  }
  if (Rc == MDB_SUCCESS && Cmp >= 0) {
    if (Cmp > 0) T.Max.assign(Value);
    T.Empty = false;
    T.Present = true;
  }
  return Rc;
}

void PutCursors::Deleted(std::size_t Key, std::string_view K) {
  if (Key >= Tails.size()) return;
  Tail& T = Tails[Key];
  // The cursor is left to no other change than its own puts.
  if (T.Cur) mdb_cursor_close(T.Cur);
  T.Cur = nullptr;
  if (T.Known && K == T.Max) T.Present = false;  // Max still bounds the values
}

int PutCursors::PutRecord(MDB_txn* W, MDB_dbi Db, MDB_val PK, MDB_val& V, unsigned Flags) {
  if (!Records) {
    if (int Rc = mdb_cursor_open(W, Db, &Records); Rc != MDB_SUCCESS) {
      Records = nullptr;
      return Rc;
    }
  }
  return mdb_cursor_put(Records, &PK, &V, Flags);
}

void PutCursors::RecordDeleted() {
  if (Records) mdb_cursor_close(Records);
  Records = nullptr;
}

}  // namespace recmgr::engine::lmdb
