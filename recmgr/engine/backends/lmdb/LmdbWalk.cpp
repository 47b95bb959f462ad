// Walks over an LMDB record file (LmdbWalk.h). Entries of a key order by value and then
// by sequence: a walk starts at the first entry at or past a bound in that order (or
// at the last one before it, backward), which is also how it goes on after the last
// entry it handed out when its transaction was taken from it.
#include "recmgr/engine/backends/lmdb/LmdbWalk.h"

#include "recmgr/engine/backends/lmdb/LmdbParts.h"

namespace recmgr::engine::lmdb {

LmdbWalk::LmdbWalk(WalkSource& Source, int WalkKey, Direction D, StartAt Start, const KeyEntry& B)
    : Src(Source), Key(WalkKey), Dir(D), From(Start), Bound(B) {}

void LmdbWalk::Lost() {
  if (!Txn) return;
  Src.Untrack(this);
  if (Cur) Src.EndCursor(Cur, OwnTxn);
  if (OwnTxn) Src.EndSnapshot(Txn);
  Cur = nullptr;
  Txn = nullptr;
}

int LmdbWalk::Open() {
  int Rc = Src.Snapshot(Txn, OwnTxn);
  if (Rc != MDB_SUCCESS) {
    Txn = nullptr;
    return Rc;
  }
  Src.Track(this);
  Rc = Src.OpenCursor(Txn, OwnTxn, Key < 0 ? Src.RecordsDb() : Src.KeyDb(Key), Cur);
  if (Rc != MDB_SUCCESS) {
    Cur = nullptr;
    Lost();
  }
  return Rc;
}

// The first entry at or past the start in forward order: AtEnd when there is none.
// Everything: the first; AtOrPast: value >= bound; Past: value > bound; PastEntry:
// (value, sequence) > the bound's.
int LmdbWalk::SeekForward(StartAt Start, MDB_val& K, MDB_val& D, bool& AtEnd) {
  AtEnd = false;
  int Rc = MDB_SUCCESS;
  if (Key < 0) {
    // Positions: Bound.S is the position; Past starts after it, AtOrPast at it.
    uint64_t P = static_cast<uint64_t>(Bound.S) + (Start == StartAt::Past ? 1 : 0);
    K = MDB_val{sizeof P, &P};
    Rc = Start == StartAt::Everything ? mdb_cursor_get(Cur, &K, &D, MDB_FIRST)
                                      : mdb_cursor_get(Cur, &K, &D, MDB_SET_RANGE);
  } else if (Start == StartAt::Everything) {
    Rc = mdb_cursor_get(Cur, &K, &D, MDB_FIRST);
  } else {
    bool Dup = Src.KeyDup(Key);
    K = Val(Bound.K);
    Rc = mdb_cursor_get(Cur, &K, &D, MDB_SET_RANGE);
    bool Same = Rc == MDB_SUCCESS && View(K) == Bound.K;
    if (Same && Start == StartAt::Past) {
      Rc = mdb_cursor_get(Cur, &K, &D, Dup ? MDB_NEXT_NODUP : MDB_NEXT);
    } else if (Same && Start == StartAt::PastEntry) {
      if (Dup) {
        EntryData E(Bound.S + 1, 0);
        MDB_val EK = Val(Bound.K), ED = E.Val();
        Rc = mdb_cursor_get(Cur, &EK, &ED, MDB_GET_BOTH_RANGE);
        if (Rc == MDB_SUCCESS) {
          K = EK;
          D = ED;
        } else if (Rc == MDB_NOTFOUND) {
          // Every duplicate of the bound's value comes before it: the next value.
          K = Val(Bound.K);
          Rc = mdb_cursor_get(Cur, &K, &D, MDB_SET);
          if (Rc == MDB_SUCCESS) Rc = mdb_cursor_get(Cur, &K, &D, MDB_NEXT_NODUP);
        }
      } else if (D.mv_size == 16 &&
                 static_cast<int64_t>(GetBE(static_cast<const char*>(D.mv_data))) <= Bound.S) {
        Rc = mdb_cursor_get(Cur, &K, &D, MDB_NEXT);
      }
    }
  }
  if (Rc == MDB_NOTFOUND) {
    AtEnd = true;
    return MDB_SUCCESS;
  }
  return Rc;
}

// The walk's first entry, or the one after the last entry it handed out.
int LmdbWalk::Position(MDB_val& K, MDB_val& D) {
  StartAt Start = From;
  if (Started) {
    // Past the last position, or the last entry, in the walk's direction.
    Start = Key < 0 ? StartAt::Past : StartAt::PastEntry;
  }
  if (Dir == Direction::Forward) {
    bool AtEnd = false;
    int Rc = SeekForward(Start, K, D, AtEnd);
    return Rc == MDB_SUCCESS && AtEnd ? MDB_NOTFOUND : Rc;
  }
  // Backward: the entry before the first one forward of the mirrored start.
  StartAt Mirror = StartAt::Everything;
  KeyEntry Saved = Bound;
  switch (Start) {
    case StartAt::Everything:
      break;
    case StartAt::AtOrPast:  // <= bound: before the first > bound
      Mirror = StartAt::Past;
      break;
    case StartAt::Past:  // < bound: before the first >= bound
      Mirror = StartAt::AtOrPast;
      break;
    case StartAt::PastEntry:  // < (bound, s): before the first >= (bound, s)
      Mirror = StartAt::PastEntry;
      --Bound.S;
      break;
  }
  bool AtEnd = true;
  int Rc = Mirror == StartAt::Everything ? MDB_SUCCESS : SeekForward(Mirror, K, D, AtEnd);
  Bound = Saved;
  if (Rc != MDB_SUCCESS) return Rc;
  return mdb_cursor_get(Cur, &K, &D, AtEnd ? MDB_LAST : MDB_PREV);
}

int16_t LmdbWalk::Deliver(const MDB_val& K, const MDB_val& D, RecordView& Rec) {
  MDB_val Value{};
  if (Key < 0) {
    uint64_t P = 0;
    if (K.mv_size != sizeof P) return StIoError;
    std::memcpy(&P, K.mv_data, sizeof P);
    Rec.Pos = static_cast<int64_t>(P);
    Rec.K = {};
    Rec.S = 0;
    Bound.S = Rec.Pos;
    Value = D;
  } else {
    if (D.mv_size != 16) return StIoError;
    const char* E = static_cast<const char*>(D.mv_data);
    Rec.S = static_cast<int64_t>(GetBE(E));
    Rec.Pos = static_cast<int64_t>(GetBE(E + 8));
    Rec.K = View(K);
    Bound.K.assign(Rec.K);
    Bound.S = Rec.S;
    uint64_t P = static_cast<uint64_t>(Rec.Pos);
    MDB_val PK{sizeof P, &P};
    int Rc = mdb_get(Txn, Src.RecordsDb(), &PK, &Value);
    if (Rc != MDB_SUCCESS) return Rc == MDB_NOTFOUND ? StIoError : LmdbStatus(Rc);
  }
  Started = true;
  return Src.RecordOf(Rec.Pos, Value, Rec.Data);
}

int16_t LmdbWalk::NextView(RecordView& Rec, bool& Found) {
  Found = false;
  if (Ended) return StOk;
  MDB_val K{}, D{};
  int Rc = MDB_SUCCESS;
  if (!Txn) {
    Rc = Open();
    if (Rc != MDB_SUCCESS) return LmdbStatus(Rc);
    if (!Started && !Src.QuickReadFollows(Txn)) return StIoError;
    Rc = Position(K, D);
  } else {
    Rc = mdb_cursor_get(Cur, &K, &D, Dir == Direction::Forward ? MDB_NEXT : MDB_PREV);
  }
  if (Rc == MDB_NOTFOUND) {
    Ended = true;
    Lost();
    return StOk;
  }
  if (Rc != MDB_SUCCESS) return LmdbStatus(Rc);
  Found = true;
  return Deliver(K, D, Rec);
}

int16_t LmdbWalk::Next(StoredRecord& Rec, bool& Found) {
  RecordView V;
  int16_t St = NextView(V, Found);
  if (!Found) return St;
  Rec.Pos = V.Pos;
  Rec.Data.assign(V.Data);
  Rec.Entry.K.assign(V.K);
  Rec.Entry.S = V.S;
  return St;
}

// Nothing committed since the walk's snapshot: it reads the file as it is. A walk that
// holds no transaction reads afresh at its next step anyway.
bool LmdbWalk::Unchanged() {
  if (!Txn) return true;
  return OwnTxn && mdb_txn_id(Txn) == Src.LastCommitted();
}

}  // namespace recmgr::engine::lmdb
