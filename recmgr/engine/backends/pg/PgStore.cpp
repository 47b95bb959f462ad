// The store of one record file on a server, and its walks.
#include <algorithm>
#include <cstdlib>
#include <deque>
#include <set>

#include "recmgr/engine/Engine.h"
#include "recmgr/engine/Format.h"
#include "recmgr/engine/Status.h"
#include "recmgr/engine/backends/pg/PgParts.h"

namespace recmgr::engine {

namespace {

constexpr unsigned ByteaOid = 17, Int8Oid = 20;
constexpr int64_t FirstBatch = 8;   // a Get Equal wants one row, a scan many
constexpr int64_t NextBatch = 256;  // rows per round trip along a key
constexpr int64_t PosLimit = int64_t{1} << 62;
// A unique key's values are fetched whole once this many inserts of one write window
// had to ask the server about theirs, if they fit (at most MaxKnownValues).
constexpr int ProbesBeforeFetch = 32;
constexpr int64_t MaxKnownValues = 1000000;
constexpr int64_t KnownEntryBytes = 64;  // what a known value costs beside its bytes
constexpr int64_t DefaultKnownKiB = 16 * 1024;

class PgStore;

// Reads along a key or in position order, a batch of rows per round trip, resuming
// after the last row it was given (keyset pagination on (k, s) or pos).
class PgWalk final : public RecordWalk {
 public:
  PgWalk(PgStore& Owner, int OnKey, Direction Towards, StartAt Start, KeyEntry At)
      : Store(Owner), Key(OnKey), Dir(Towards), From(Start), Bound(std::move(At)) {}
  int16_t Next(StoredRecord& Rec, bool& Found) override;

 private:
  int16_t Fetch();
  PgStore& Store;
  int Key;  // -1: position order
  Direction Dir;
  StartAt From;
  KeyEntry Bound;
  int64_t BoundPos = 0;
  bool Ended = false;
  bool Started = false;
  std::deque<StoredRecord> Rows_;
  std::deque<bool> Damaged;
};

class PgStore final : public Store {
 public:
  PgStore(PgServer& S, int64_t FileId, int64_t FileLock, const FileDef& D, bool Alone)
      : Srv(S),
        Id(FileId),
        LockId(FileLock),
        Def(D),
        Exclusive(Alone),
        T(MakePgTexts(S, FileId, D)) {}
  ~PgStore() override {
    if (Live) (void)Close(false);
  }

  PgServer& Srv;
  int64_t Id;
  int64_t LockId;  // the key of its locks
  FileDef Def;
  bool Exclusive;
  PgTexts T;
  bool Live = true;

  int Format() const override { return CurrentFormat; }

  int16_t ReadMeta(FileMeta& Meta) override { return PgReadMeta(Srv, T, Id, Meta); }

  int16_t ReadCounters(int64_t& NextPos, int64_t& NextSeq) override {
    if (CountersFresh) {
      CountersFresh = false;
      NextPos = BegunPos;
      NextSeq = BegunSeq;
      return StOk;
    }
    std::vector<PgResult> R;
    int16_t St = PgExchange(Srv, {{T.ReadCounters, {PgInt8(Id)}}}, R);
    if (St != StOk) return St;
    if (PQntuples(R[0].get()) != 1) return StIoError;
    NextPos = PgGetInt8(R[0].get(), 0, 0);
    NextSeq = PgGetInt8(R[0].get(), 0, 1);
    return StOk;
  }

  int16_t WriteCounters(int64_t NextPos, int64_t NextSeq) override {
    return Queue({T.WriteCounters, {PgInt8(Id), PgInt8(NextPos), PgInt8(NextSeq)}});
  }
  int16_t WriteExtension(const std::string& Name) override {
    return Queue({T.WriteExtension, {PgInt8(Id), PgText(Name)}});
  }
  int16_t WriteOwner(const std::string& Hash, int Mode) override {
    if (Hash.empty()) return Queue({T.WriteOwner, {PgInt8(Id), PgNull(ByteaOid), PgInt4(0)}});
    return Queue({T.WriteOwner, {PgInt8(Id), PgBytes(Hash), PgInt4(Mode)}});
  }

  // The file's write lock (waiting up to the busy time, 85 then) and its counters, in
  // one round trip on the lock session: read there once the lock came, they are what
  // the engine's connection would read (the file has no change in its transaction
  // before Begin). The server's transaction begins with the first change.
  int16_t Begin() override {
    CountersFresh = false;
    if (Writing) LetGo();
    SetLockTimeout();
    int16_t St = StIoError;
    PgResult Row;
    PgGot Got = PgWaitLock(Srv.Uri, WriteLock(), NowMs() + PgBusyMs(), &St, Id, &Row);
    if (Got != PgGot::Yes) return Got == PgGot::Busy ? StFileInUse : St;
    const PGresult* C = Row.get();
    if (!C || PQntuples(C) != 1 || PgIsNull(C, 0, 0)) {
      Unlock();
      return StIoError;
    }
    // Another program wrote the file since this one's last commit: what it knew of the
    // unique keys' values may be wrong now.
    std::string Found(PgGetBytes(C, 0, PgWriteStampColumn));
    if (Found != OwnStamp) ForgetKnown();
    if (PgGetBytes(C, 0, 0) != Def.Spec) {
      // Another program changed the keys: this one follows before it writes.
      Unlock();
      return StFileInUse;
    }
    BegunStamp = Found;
    BegunPos = PgGetInt8(C, 0, 1);
    BegunSeq = PgGetInt8(C, 0, 2);
    CountersFresh = true;
    Writing = true;
    Plain = true;
    Epoch = Srv.LossGen;
    DirtySerial = 0;
    High.assign(Def.Keys.size(), std::nullopt);
    Pending.assign(Def.Keys.size(), {});
    return StOk;
  }

  int16_t Commit() override {
    CountersFresh = false;
    if (!Writing) return StOk;
    if (Lost()) {
      LetGo();
      return StIoError;
    }
    std::vector<PgStmt> S;
    bool Open = Srv.InTxn || Srv.BeginPending;
    // The stamp is read while the write lock is held: that of the state this process
    // leaves the file in. A transaction that only rewrote records lets the next writer
    // in before its commit completes (the server keeps the rows it changed from other
    // writers until then): it left the catalog row as it found it at Begin, so the
    // stamp is that one. Any other holds the lock until its commit is done. The lock
    // goes without waiting for the server's answer.
    bool Early = Open && NextWriterMayBegin();
    PgStmt Commit{"COMMIT", {}, false}, Read{T.ReadStamp, {PgInt8(Id)}};
    if (Early) {
      Unlock();
      S = {Commit};
    } else if (Open) {
      S = {Commit, Read};
    } else {
      S = {Read};
    }
    std::vector<PgResult> R;
    int16_t St = PgExchange(Srv, S, R);
    if (!Early) Unlock();
    Writing = false;
    if (St == StOk) {
      OwnStamp = Early ? BegunStamp : Stamp(R.back().get());
    } else {
      ForgetKnown();
    }
    return St;
  }

  int16_t Rollback() override {
    CountersFresh = false;
    if (!Writing) return StOk;
    if (!Lost() && Dirty()) {
      // Every file's changes on this server share the transaction: they all go.
      if (Srv.BeginPending && !Srv.InTxn) {
        Srv.BeginPending = false;
        Srv.QueueOrder.clear();
        Srv.QueuedRows.clear();
        Srv.QueuedStmts.clear();
      } else {
        std::vector<PgResult> R;
        PgExchange(Srv, {{"ROLLBACK", {}, false}}, R);
        Srv.InTxn = false;
      }
      ++Srv.LossGen;
    }
    LetGo();
    return StOk;
  }

  bool InWrite() const override { return Writing && !Lost(); }
  bool NextWriterMayBegin() const override { return InWrite() && Plain && Dirty(); }
  bool WritersOverlap() const override { return true; }
  bool CommitCarriesWindow() const override { return true; }

  int16_t Insert(int64_t Pos, std::string_view Data, const KeyEntries& Keys) override {
    if (!InWrite()) return LostWrite();
    SyncPending();
    int16_t St = CheckUnique(Keys);
    if (St != StOk) return St;
    std::vector<PgValue> Row{PgInt8(Pos), PgBytes(Data), PgInt8(Checksum(Pos, Data))};
    for (const auto& E : Keys) Row.push_back(E ? PgInt8(E->S) : PgNull(Int8Oid));
    MarkDirty(true);
    const int Columns = static_cast<int>(Row.size());
    PgQueueRow(Srv, T.InsertRecord, Columns, std::move(Row));
    for (std::size_t K = 0; K < Keys.size(); ++K) {
      if (!Keys[K]) continue;
      PgQueueRow(Srv, T.Keys[K].InsertEntry, 3,
                 {PgBytes(Keys[K]->K), PgInt8(Keys[K]->S), PgInt8(Pos)});
      if (!Def.Keys[K].Dup()) {
        Pending[K].insert(Keys[K]->K);
        Raise(K, Keys[K]->K);
        Learn(K, Keys[K]->K);
      }
    }
    PendingMark = Srv.Flushes;
    return StOk;
  }

  int16_t Update(int64_t Pos, std::string_view Data, const KeyEntries& Old,
                 const KeyEntries& New) override {
    if (!InWrite()) return LostWrite();
    // Unique keys at once, in one round trip: an entry that clashes is refused by the
    // server without ending the transaction, and what moved is moved back.
    std::vector<PgStmt> S;
    std::vector<std::size_t> Moved;
    for (std::size_t K = 0; K < New.size(); ++K) {
      if (Def.Keys[K].Dup() || Old[K] == New[K]) continue;
      if (Old[K]) S.push_back({T.Keys[K].DeleteEntry, {PgBytes(Old[K]->K), PgInt8(Old[K]->S)}});
      if (New[K]) {
        S.push_back({T.Keys[K].AddUnique, {PgBytes(New[K]->K), PgInt8(New[K]->S), PgInt8(Pos)}});
        Moved.push_back(K);
      }
    }
    for (std::size_t K = 0; K < New.size(); ++K)
      if (Old[K] != New[K]) Plain = false;
    MarkDirty(!S.empty());
    if (!S.empty()) {
      std::vector<PgResult> R;
      int16_t St = PgExchange(Srv, S, R);
      if (St != StOk) return Broken(St);
      bool Clash = false;
      std::size_t I = 0;
      for (std::size_t K = 0; K < New.size(); ++K) {
        if (Def.Keys[K].Dup() || Old[K] == New[K]) continue;
        if (Old[K]) ++I;
        if (New[K] && std::string(PQcmdTuples(R[I++].get())) != "1") Clash = true;
      }
      if (Clash) {
        std::vector<PgStmt> Back;
        for (std::size_t K = 0; K < New.size(); ++K) {
          if (Def.Keys[K].Dup() || Old[K] == New[K]) continue;
          if (New[K])
            Back.push_back(
                {T.Keys[K].DeleteOwnEntry, {PgBytes(New[K]->K), PgInt8(New[K]->S), PgInt8(Pos)}});
          if (Old[K])
            Back.push_back(
                {T.Keys[K].AddUnique, {PgBytes(Old[K]->K), PgInt8(Old[K]->S), PgInt8(Pos)}});
        }
        St = PgExchange(Srv, Back, R);
        return St == StOk ? StDuplicate : Broken(St);
      }
      for (std::size_t K : Moved) Raise(K, New[K]->K);
      for (std::size_t K = 0; K < New.size(); ++K) {
        if (Def.Keys[K].Dup() || Old[K] == New[K]) continue;
        if (Old[K]) Unlearn(K, Old[K]->K);
        if (New[K]) Learn(K, New[K]->K);
      }
    }
    for (std::size_t K = 0; K < New.size(); ++K) {
      if (!Def.Keys[K].Dup() || Old[K] == New[K]) continue;
      if (Old[K])
        PgQueueStmt(Srv, {T.Keys[K].DeleteEntry, {PgBytes(Old[K]->K), PgInt8(Old[K]->S)}});
      if (New[K])
        PgQueueStmt(Srv,
                    {T.Keys[K].AddEntry, {PgBytes(New[K]->K), PgInt8(New[K]->S), PgInt8(Pos)}});
    }
    std::vector<PgValue> P{PgInt8(Pos), PgBytes(Data), PgInt8(Checksum(Pos, Data))};
    for (const auto& E : New) P.push_back(E ? PgInt8(E->S) : PgNull(Int8Oid));
    PgQueueStmt(Srv, {T.UpdateRecord, std::move(P)});
    return StOk;
  }

  int16_t Delete(int64_t Pos, const KeyEntries& Old) override {
    if (!InWrite()) return LostWrite();
    MarkDirty(true);
    for (std::size_t K = 0; K < Old.size(); ++K)
      if (Old[K]) {
        PgQueueStmt(Srv, {T.Keys[K].DeleteEntry, {PgBytes(Old[K]->K), PgInt8(Old[K]->S)}});
        if (!Def.Keys[K].Dup()) Unlearn(K, Old[K]->K);
      }
    PgQueueStmt(Srv, {T.DeleteRecord, {PgInt8(Pos)}});
    return StOk;
  }

  int16_t Read(int64_t Pos, StoredRecord& Rec, KeyEntries* Entries, bool& Found) override {
    Found = false;
    std::vector<PgResult> R;
    int16_t St = PgExchange(Srv, {{T.ReadRecord, {PgInt8(Pos)}}}, R);
    if (St != StOk) return St;
    const PGresult* Q = R[0].get();
    if (PQntuples(Q) == 0) return StOk;
    Found = true;
    Rec.Pos = Pos;
    std::string_view Data = PgGetBytes(Q, 0, 0);
    if (!Sound(Pos, Data, Q, 0, 1)) return StIoError;
    Rec.Data.assign(Data);
    if (Entries) {
      Entries->assign(Def.Keys.size(), std::nullopt);
      for (std::size_t K = 0; K < Def.Keys.size(); ++K) {
        if (PgIsNull(Q, 0, 2 + static_cast<int>(K))) continue;
        KeyEntry E;
        E.S = PgGetInt8(Q, 0, 2 + static_cast<int>(K));
        EncodeRecordKey(Def, Def.Keys[K], reinterpret_cast<const uint8_t*>(Rec.Data.data()), E.K);
        (*Entries)[K] = std::move(E);
      }
    }
    return StOk;
  }

  int16_t WalkKey(int Key, Direction Dir, StartAt From, const KeyEntry& Bound,
                  std::unique_ptr<RecordWalk>& Walk) override {
    Walk = std::make_unique<PgWalk>(*this, Key, Dir, From, Bound);
    return StOk;
  }
  int16_t WalkPositions(Direction Dir, int64_t After, std::unique_ptr<RecordWalk>& Walk) override {
    KeyEntry Bound;
    Bound.S = After ? After : (Dir == Direction::Forward ? 0 : PosLimit);
    Walk = std::make_unique<PgWalk>(*this, -1, Dir, StartAt::PastEntry, Bound);
    return StOk;
  }

  int16_t Count(uint32_t& Records, std::vector<uint32_t>& Distinct) override {
    std::vector<PgResult> R;
    int16_t St = PgExchange(Srv, {{T.Count, {}, true, true}}, R);
    if (St != StOk) return St;
    if (PQntuples(R[0].get()) != 1) return StIoError;
    Records = static_cast<uint32_t>(PgGetInt8(R[0].get(), 0, 0));
    Distinct.assign(Def.Keys.size(), 0);
    for (std::size_t K = 0; K < Def.Keys.size(); ++K)
      Distinct[K] = static_cast<uint32_t>(PgGetInt8(R[0].get(), 0, 1 + static_cast<int>(K)));
    return StOk;
  }

  int16_t Verify() override { return PgVerifyFile(Srv, T, Def, Id); }

  // ---- Keys added and dropped: the tables change inside the write transaction, under
  // a savepoint, so that a refusal leaves nothing of it; the catalog's specification
  // changes with them, which other programs follow.
  int16_t AddKey(const FileDef& New, int64_t SeqBase) override {
    if (!InWrite()) return LostWrite();
    MarkDirty(true);
    std::size_t K = New.Keys.size() - 1;
    std::string E = PgFileTable(Srv, Id, "key" + std::to_string(K));
    std::string R = PgFileTable(Srv, Id, "records");
    std::vector<PgStmt> S{
        {"SAVEPOINT w", {}, false},
        {"ALTER TABLE " + R + " ADD COLUMN s" + std::to_string(K) + " bigint", {}, false},
        {PgKeyTableDdl(Srv, Id, K, New.Keys[K].Dup()), {}, false}};
    std::vector<PgResult> Res;
    int16_t St = PgExchangeUnderSavepoint(Srv, S, Res);
    if (St != StOk) return St;
    std::string Encoded;
    for (int64_t After = 0;;) {
      S = {{"SELECT pos, data FROM " + R + " WHERE pos > $1 ORDER BY pos LIMIT 1000",
            {PgInt8(After)},
            false}};
      St = PgExchangeUnderSavepoint(Srv, S, Res);
      if (St != StOk) return St;
      const PGresult* Q = Res[0].get();
      int Rows = PQntuples(Q);
      if (Rows == 0) break;
      // A value that two records share is found by the count of rows the insert made,
      // not by the server's refusal, which would name the value in its log.
      PgStmt Put{"INSERT INTO " + E + "(k, s, pos) VALUES ", {}, false};
      for (int I = 0; I < Rows; ++I) {
        int64_t Pos = PgGetInt8(Q, I, 0);
        After = Pos;
        std::string_view Data = PgGetBytes(Q, I, 1);
        if (!EncodeRecordKey(New, New.Keys[K], reinterpret_cast<const uint8_t*>(Data.data()),
                             Encoded))
          continue;
        std::size_t P = Put.Params.size();
        Put.Sql += (P ? ",($" : "($") + std::to_string(P + 1) + ",$" + std::to_string(P + 2) +
                   ",$" + std::to_string(P + 3) + ")";
        Put.Params.push_back(PgBytes(Encoded));
        Put.Params.push_back(PgInt8(SeqBase + Pos));
        Put.Params.push_back(PgInt8(Pos));
      }
      if (Put.Params.empty()) continue;
      std::size_t Entries = Put.Params.size() / 3;
      if (!New.Keys[K].Dup()) Put.Sql += " ON CONFLICT DO NOTHING";
      S = {std::move(Put)};
      St = PgExchangeUnderSavepoint(Srv, S, Res);
      if (St != StOk) return St;
      if (std::strtoull(PQcmdTuples(Res[0].get()), nullptr, 10) != Entries) {
        // Two records share a value of a unique key: nothing of the new key stays.
        S = {{"ROLLBACK TO SAVEPOINT w", {}, false}, {"RELEASE SAVEPOINT w", {}, false}};
        (void)PgExchange(Srv, S, Res);
        return StDuplicate;
      }
    }
    S = {{"UPDATE " + R + " r SET s" + std::to_string(K) + " = e.s FROM " + E +
              " e WHERE e.pos = r.pos",
          {},
          false,
          true},
         {"UPDATE " + PgCatalog(Srv) + " SET spec = $2 WHERE id = $1",
          {PgInt8(Id), PgBytes(New.Spec)},
          false},
         {"RELEASE SAVEPOINT w", {}, false}};
    St = PgExchangeUnderSavepoint(Srv, S, Res);
    if (St != StOk) return St;
    TakeDefinition(New);
    return StOk;
  }

  int16_t DropKey(const FileDef& New, int Key) override {
    if (!InWrite()) return LostWrite();
    MarkDirty(true);
    std::size_t Old = Def.Keys.size(), Gone = static_cast<std::size_t>(Key);
    std::string R = PgFileTable(Srv, Id, "records");
    std::vector<PgStmt> S{
        {"SAVEPOINT w", {}, false},
        {"DROP TABLE " + PgFileTable(Srv, Id, "key" + std::to_string(Gone)), {}, false},
        {"ALTER TABLE " + R + " DROP COLUMN s" + std::to_string(Gone), {}, false}};
    // The names are the backend's own (f<id>_key<n>, s<n>): numbers, nothing to quote.
    for (std::size_t J = Gone + 1; J < Old; ++J) {
      S.push_back({"ALTER TABLE " + PgFileTable(Srv, Id, "key" + std::to_string(J)) +
                       " RENAME TO f" + std::to_string(Id) + "_key" + std::to_string(J - 1),
                   {},
                   false});
      S.push_back({"ALTER TABLE " + R + " RENAME COLUMN s" + std::to_string(J) + " TO s" +
                       std::to_string(J - 1),
                   {},
                   false});
    }
    S.push_back({"UPDATE " + PgCatalog(Srv) + " SET spec = $2 WHERE id = $1",
                 {PgInt8(Id), PgBytes(New.Spec)},
                 false});
    S.push_back({"RELEASE SAVEPOINT w", {}, false});
    std::vector<PgResult> Res;
    int16_t St = PgExchangeUnderSavepoint(Srv, S, Res);
    if (St != StOk) return St;
    TakeDefinition(New);
    return StOk;
  }

  // Another program's new definition is followed before this one's next call reads or
  // writes under the old one (the engine asks when no write of its own is open): one
  // look at the catalog. Begin refuses with 85 if it changed all the same. (The look
  // and the read after it are two statements, each with its own snapshot: a key dropped
  // between them makes that read answer 2, and the next call follows.)
  int16_t FollowDefinition(FileDef& Out, bool& Changed, bool /*HoldRead*/) override {
    Changed = false;
    FileMeta Meta;
    int16_t St = PgReadMeta(Srv, T, Id, Meta);
    if (St != StOk) return St;
    if (Meta.Spec == Def.Spec) return StOk;
    FileDef Parsed;
    if (ParseFileSpec(
            std::span(reinterpret_cast<const uint8_t*>(Meta.Spec.data()), Meta.Spec.size()),
            Parsed) != StOk)
      return StNotRecordFile;
    TakeDefinition(Parsed);
    Out = Def;
    Changed = true;
    return StOk;
  }

  // The server keeps its own page cache: the budget goes to the values of unique keys
  // that this process knows.
  void SetCacheKiB(int64_t KiB) override { KnownBudget = KiB * 1024; }

  int16_t Close(bool) override {
    if (!Live) return StOk;
    if (Writing) (void)Rollback();
    PgFreeLock(Srv.Uri, PgOpenLock(LockId, Exclusive));
    Live = false;
    PgRelease(Srv);
    return StOk;
  }
  void Abandon() override { (void)Close(false); }

  // A record's bytes as stored: the length its file allows and its checksum.
  bool Sound(int64_t Pos, std::string_view Data, const PGresult* Q, int Row, int SumCol) const {
    if (Def.Variable() ? Data.size() < Def.RecLen : Data.size() != Def.RecLen) return false;
    return !PgIsNull(Q, Row, SumCol) && PgGetInt8(Q, Row, SumCol) == Checksum(Pos, Data);
  }

 private:
  bool Writing = false;
  bool Plain = false;  // the write transaction only rewrote records in place
  void TakeDefinition(const FileDef& New) {
    Def = New;
    T = MakePgTexts(Srv, Id, Def);
    High.assign(Def.Keys.size(), std::nullopt);
    Pending.assign(Def.Keys.size(), {});
    ForgetKnown();
  }

  // Per unique key, while Complete: every value the key holds, the queue's included.
  // It stays true for as long as no other program writes the file: this process holds
  // the write lock, or the catalog row's stamp is still the one its last commit left
  // (every write transaction touches the row). Anything this process cannot follow
  // (a rollback, a lost session, a new definition) forgets it all.
  struct KnownValues {
    bool Complete = false;
    bool Tried = false;  // fetched whole once already, and too many to keep
    int Probes = 0;      // round trips for this key's values since it was forgotten
    std::set<std::string> Values;
    // Values whose entries the queue deletes: the queue's rows go out ahead of its
    // statements, so such a value inserted again waits for the queue to go first.
    std::set<std::string> Freed;
  };
  std::vector<KnownValues> Known;
  int64_t KnownBytes = 0;
  int64_t KnownBudget = DefaultKnownKiB * 1024;
  std::string OwnStamp;    // the stamp this process's last commit left
  std::string BegunStamp;  // ... and the one its write transaction found
  uint64_t FreedMark = 0;

  static std::string Stamp(const PGresult* R) {
    return R && PQntuples(R) == 1 ? std::string(PgGetBytes(R, 0, 0)) : std::string();
  }
  void ForgetKnown() {
    Known.assign(Def.Keys.size(), {});
    KnownBytes = 0;
  }
  bool Knows(std::size_t K) const { return K < Known.size() && Known[K].Complete; }
  void Learn(std::size_t K, const std::string& V) {
    if (!Knows(K) || !Known[K].Values.insert(V).second) return;
    KnownBytes += static_cast<int64_t>(V.size()) + KnownEntryBytes;
    if (KnownBytes > KnownBudget) ForgetKnown();
  }
  void Unlearn(std::size_t K, const std::string& V) {
    if (!Knows(K) || !Known[K].Values.erase(V)) return;
    KnownBytes -= static_cast<int64_t>(V.size()) + KnownEntryBytes;
    if (FreedMark != Srv.Flushes)
      for (KnownValues& Kv : Known) Kv.Freed.clear();
    FreedMark = Srv.Flushes;
    Known[K].Freed.insert(V);
  }
  // Whether V, free by what this process knows, was freed by a deletion still queued.
  bool FreedInQueue(std::size_t K, const std::string& V) const {
    return FreedMark == Srv.Flushes && Known[K].Freed.count(V);
  }
  // Every value of key K, when they fit in the budget: one round trip.
  int16_t FetchValues(std::size_t K) {
    KnownValues& Kv = Known[K];
    Kv.Tried = true;
    int64_t Room = (KnownBudget - KnownBytes) / KnownEntryBytes;
    int64_t Limit = std::min(MaxKnownValues, Room);
    if (Limit <= 0) return StOk;
    std::vector<PgResult> R;
    int16_t St = PgExchange(Srv, {{T.Keys[K].Values, {PgInt8(Limit + 1)}}}, R);
    if (St != StOk) return St;
    SyncPending();
    int Rows = PQntuples(R[0].get());
    if (Rows > Limit) return StOk;
    int64_t Bytes = 0;
    std::set<std::string> Values;
    for (int I = 0; I < Rows; ++I) {
      std::string_view V = PgGetBytes(R[0].get(), I, 0);
      Bytes += static_cast<int64_t>(V.size()) + KnownEntryBytes;
      Values.emplace(V);
    }
    if (KnownBytes + Bytes > KnownBudget) return StOk;
    Kv.Values = std::move(Values);
    Kv.Complete = true;
    KnownBytes += Bytes;
    return StOk;
  }
  uint64_t Epoch = 0;
  uint64_t DirtySerial = 0;  // the server transaction this file changed, 0 none
  uint64_t TouchSerial = 0;  // ... and touched the catalog row in
  bool CountersFresh = false;
  int64_t BegunPos = 0, BegunSeq = 0;
  // Per unique key while writing: the highest value the key holds (an upper bound),
  // and the values of entries still in the queue.
  struct Highest {
    bool Any = false;  // false: the key holds no entry
    std::string Value;
  };
  std::vector<std::optional<Highest>> High;
  void Raise(std::size_t K, const std::string& V) {
    if (High[K] && (!High[K]->Any || V > High[K]->Value)) High[K] = Highest{true, V};
  }
  std::vector<std::set<std::string>> Pending;
  uint64_t PendingMark = 0;

  static int64_t Checksum(int64_t Pos, std::string_view Data) {
    return static_cast<int64_t>(RecordChecksum(Pos, Data));
  }

  bool Lost() const { return Epoch != Srv.LossGen; }

  // The next server transaction, if none runs, is the one this change goes into. Its
  // first change of a key's values touches the catalog row (see KnownValues).
  void MarkDirty(bool ValuesChange = false) {
    if (ValuesChange) Plain = false;
    PgEnsureTxn(Srv);
    DirtySerial = Srv.InTxn ? Srv.TxnSerial : Srv.TxnSerial + 1;
    if (ValuesChange && TouchSerial != DirtySerial) {
      PgQueueStmt(Srv, {T.Touch, {PgInt8(Id)}});
      TouchSerial = DirtySerial;
    }
  }
  bool Dirty() const {
    return DirtySerial != 0 && ((Srv.InTxn && DirtySerial == Srv.TxnSerial) ||
                                (Srv.BeginPending && DirtySerial == Srv.TxnSerial + 1));
  }

  void SetLockTimeout() {
    int Ms = PgBusyMs();
    if (Srv.LockTimeoutMs == Ms) return;
    Srv.LockTimeoutMs = Ms;
    PgQueueStmt(Srv, {"SET lock_timeout = " + std::to_string(Ms), {}, false});
  }

  PgLockName WriteLock() const { return {0, WriteLockKey(LockId), true}; }
  // The next writer, waiting for it, asks again: the answer is not waited for.
  void Unlock() { PgFreeLock(Srv.Uri, WriteLock(), true); }
  // Gives up the write lock (held by the lock session, which outlives a lost session
  // of the engine's); what this process changed meanwhile may be undone, so what it
  // knew of the values goes too.
  void LetGo() {
    ForgetKnown();
    TouchSerial = 0;
    Unlock();
    Writing = false;
  }
  // A change on a file whose transaction was lost: refused, the lock goes.
  int16_t LostWrite() {
    if (Writing) LetGo();
    return StIoError;
  }
  // A change that failed half-way: the transaction is the server's to end.
  int16_t Broken(int16_t St) {
    if (!Lost()) (void)Rollback();
    return St;
  }

  int16_t Queue(PgStmt S) {
    if (!InWrite()) return LostWrite();
    Plain = false;  // the catalog row: counters, extension name, owner
    MarkDirty();
    PgQueueStmt(Srv, std::move(S));
    return StOk;
  }

  void SyncPending() {
    if (PendingMark == Srv.Flushes) return;
    for (auto& P : Pending) P.clear();
  }

  // A unique key's value is new when it lies above the highest value the key holds,
  // or when the server does not find it; values still in the queue count too.
  int16_t CheckUnique(const KeyEntries& Keys) {
    std::vector<PgStmt> S;
    std::vector<std::size_t> Which;
    bool NeedHigh = false;
    if (Known.size() != Def.Keys.size()) ForgetKnown();
    for (std::size_t K = 0; K < Keys.size(); ++K) {
      if (Def.Keys[K].Dup() || !Keys[K]) continue;
      if (Knows(K)) {
        if (Known[K].Values.count(Keys[K]->K)) return StDuplicate;
        if (FreedInQueue(K, Keys[K]->K)) {
          int16_t St = PgFlush(Srv);
          if (St != StOk) return St;
          SyncPending();
        }
        continue;
      }
      if (Pending[K].count(Keys[K]->K)) return StDuplicate;
      if (!High[K]) NeedHigh = true;
    }
    if (NeedHigh) {
      for (std::size_t K = 0; K < Keys.size(); ++K)
        if (!Def.Keys[K].Dup() && !High[K] && !Knows(K)) {
          S.push_back({T.Keys[K].Highest, {}});
          Which.push_back(K);
        }
      std::vector<PgResult> R;
      int16_t St = PgExchange(Srv, S, R);
      if (St != StOk) return St;
      SyncPending();
      for (std::size_t I = 0; I < Which.size(); ++I) {
        bool Any = PQntuples(R[I].get()) > 0;
        High[Which[I]] = Any ? Highest{true, std::string(PgGetBytes(R[I].get(), 0, 0))} : Highest{};
        // An empty key (the queue went out before the look): all its values are known.
        if (!Any) Known[Which[I]].Complete = true;
      }
      S.clear();
      Which.clear();
    }
    for (std::size_t K = 0; K < Keys.size(); ++K) {
      if (Def.Keys[K].Dup() || !Keys[K] || Knows(K) || !High[K] || !High[K]->Any ||
          Keys[K]->K > High[K]->Value)
        continue;
      if (++Known[K].Probes > ProbesBeforeFetch && !Known[K].Tried) {
        int16_t St = FetchValues(K);
        if (St != StOk) return St;
        if (Knows(K)) {
          if (Known[K].Values.count(Keys[K]->K)) return StDuplicate;
          continue;
        }
      }
      S.push_back({T.Keys[K].Probe, {PgBytes(Keys[K]->K)}});
      Which.push_back(K);
    }
    if (S.empty()) return StOk;
    std::vector<PgResult> R;
    int16_t St = PgExchange(Srv, S, R);
    if (St != StOk) return St;
    SyncPending();
    for (std::size_t I = 0; I < Which.size(); ++I)
      if (PQntuples(R[I].get())) return StDuplicate;
    return StOk;
  }

  friend class PgWalk;
};

int16_t PgWalk::Fetch() {
  int64_t Limit = Started ? NextBatch : FirstBatch;
  std::vector<PgValue> P{PgInt8(Limit)};
  const std::string* Sql;
  bool Back = Dir == Direction::Backward;
  if (Key < 0) {
    Sql = &Store.T.Positions[Back ? 1 : 0];
    P.push_back(PgInt8(Started ? BoundPos : Bound.S));
  } else {
    StartAt At = Started ? StartAt::PastEntry : From;
    Sql = &Store.T.Keys[static_cast<std::size_t>(Key)]
               .Walks[static_cast<std::size_t>(At) + (Back ? 4 : 0)];
    if (At != StartAt::Everything) P.push_back(PgBytes(Bound.K));
    if (At == StartAt::PastEntry) P.push_back(PgInt8(Bound.S));
  }
  std::vector<PgResult> R;
  int16_t St = PgExchange(Store.Srv, {{*Sql, std::move(P)}}, R);
  if (St != StOk) return St;
  const PGresult* Q = R[0].get();
  int Rows = PQntuples(Q);
  for (int I = 0; I < Rows; ++I) {
    StoredRecord Rec;
    Rec.Pos = PgGetInt8(Q, I, 0);
    if (Key >= 0) {
      Rec.Entry.K.assign(PgGetBytes(Q, I, 1));
      Rec.Entry.S = PgGetInt8(Q, I, 2);
    }
    std::string_view Data = PgGetBytes(Q, I, 3);
    bool Bad = !Store.Sound(Rec.Pos, Data, Q, I, 4);
    if (!Bad) Rec.Data.assign(Data);
    Rows_.push_back(std::move(Rec));
    Damaged.push_back(Bad);
  }
  if (Rows < Limit) Ended = true;
  if (Rows > 0) {
    const StoredRecord& Last = Rows_.back();
    Bound = Last.Entry;
    BoundPos = Last.Pos;
  }
  Started = true;
  return StOk;
}

int16_t PgWalk::Next(StoredRecord& Rec, bool& Found) {
  Found = false;
  if (Rows_.empty() && !Ended) {
    int16_t St = Fetch();
    if (St != StOk) return St;
  }
  if (Rows_.empty()) return StOk;
  Found = true;
  Rec = std::move(Rows_.front());
  bool Bad = Damaged.front();
  Rows_.pop_front();
  Damaged.pop_front();
  return Bad ? StIoError : StOk;
}

}  // namespace

int16_t MakePgStore(PgServer& Srv, int64_t Id, int64_t LockId, const FileDef& Def, bool Exclusive,
                    std::unique_ptr<Store>& Out) {
  Out = std::make_unique<PgStore>(Srv, Id, LockId, Def, Exclusive);
  return StOk;
}

}  // namespace recmgr::engine
