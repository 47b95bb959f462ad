// Puts through the write transaction's cursors (LmdbPuts.h).
#include "recmgr/engine/backends/lmdb/LmdbPuts.h"

#include <algorithm>
#include <cstring>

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

void DeferredEntries::Start(std::vector<bool> Keys) {
  Drop();
  if (std::find(Keys.begin(), Keys.end(), true) == Keys.end()) return;
  Held = std::move(Keys);
  Entries.resize(Held.size());
}

bool DeferredEntries::Add(std::size_t Key, std::string_view K, const char* D) {
  Held1& E = Entries[Key];
  if (K.size() > 0xFFFF || E.Bytes.size() + 2 + K.size() + DataLen > UINT32_MAX) return false;
  E.Starts.push_back(static_cast<uint32_t>(E.Bytes.size()));
  const char Len[2] = {static_cast<char>(K.size() & 0xFF), static_cast<char>(K.size() >> 8)};
  E.Bytes.append(Len, 2).append(K).append(D, DataLen);
  return true;
}

int DeferredEntries::Build(MDB_txn* W, PutCursors& Puts, const std::vector<MDB_dbi>& Dbs) {
  std::vector<bool> Keys = std::move(Held);
  Held.clear();
  int Rc = MDB_SUCCESS;
  for (std::size_t Key = 0; Rc == MDB_SUCCESS && Key < Keys.size(); ++Key) {
    if (!Keys[Key]) continue;
    Held1& E = Entries[Key];
    const char* B = E.Bytes.data();
    auto At = [B](uint32_t Start, MDB_val& K, MDB_val& D) {
      std::size_t Len =
          static_cast<uint8_t>(B[Start]) | std::size_t{static_cast<uint8_t>(B[Start + 1])} << 8;
      K = MDB_val{Len, const_cast<char*>(B + Start + 2)};
      D = MDB_val{DataLen, const_cast<char*>(B + Start + 2 + Len)};
    };
    // LMDB's order: the value's bytes, then its length; duplicates by their data. The
    // first 8 bytes of the value (0 past its end) order most pairs without a look at
    // the entries themselves, and agree with that order where they differ.
    struct Ref {
      uint64_t Head;
      uint32_t Start;
    };
    std::vector<Ref> Order;
    Order.reserve(E.Starts.size());
    for (uint32_t Start : E.Starts) {
      MDB_val K, D;
      At(Start, K, D);
      uint64_t Head = 0;
      for (std::size_t I = 0; I < 8; ++I)
        Head = Head << 8 |
               (I < K.mv_size ? static_cast<uint8_t>(static_cast<char*>(K.mv_data)[I]) : 0u);
      Order.push_back({Head, Start});
    }
    E.Starts = {};
    auto Less = [&](const Ref& X, const Ref& Y) {
      if (X.Head != Y.Head) return X.Head < Y.Head;
      MDB_val XK, XD, YK, YD;
      At(X.Start, XK, XD);
      At(Y.Start, YK, YD);
      int C = std::memcmp(XK.mv_data, YK.mv_data, std::min(XK.mv_size, YK.mv_size));
      if (C == 0 && XK.mv_size != YK.mv_size) return XK.mv_size < YK.mv_size;
      if (C == 0) C = std::memcmp(XD.mv_data, YD.mv_data, DataLen);
      return C < 0;
    };
    std::sort(Order.begin(), Order.end(), Less);
    for (const Ref& R : Order) {
      MDB_val K, D;
      At(R.Start, K, D);
      Rc = Puts.PutKey(W, Dbs[Key], Key, true, K, D);
      if (Rc != MDB_SUCCESS) break;
    }
  }
  Drop();
  return Rc;
}

void DeferredEntries::Drop() {
  Held.clear();
  Entries.clear();
  Entries.shrink_to_fit();
}

}  // namespace recmgr::engine::lmdb
