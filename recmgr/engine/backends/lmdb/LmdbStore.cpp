// The LMDB backend of the storage layer: records, key entries and the write
// transaction on one environment per record file, and the walks it starts
// (LmdbWalk.cpp). The layout is in LmdbParts.h and docs/file-format.md.
//
// Reads outside a write transaction take a read transaction for the call (renewed,
// never held between calls, so that writers can reuse pages); walks hold one each. The
// write transaction begins, commits and aborts on the writer thread (LmdbWriter.cpp),
// its changes are made on the caller's thread.
#include "recmgr/engine/backends/lmdb/LmdbStore.h"

#include <malloc.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/statvfs.h>

#include <algorithm>
#include <cerrno>

#include "recmgr/engine/Format.h"
#include "recmgr/engine/backends/lmdb/LmdbParts.h"
#include "recmgr/engine/backends/lmdb/LmdbPuts.h"
#include "recmgr/engine/backends/lmdb/LmdbWalk.h"

namespace recmgr::engine {
using namespace lmdb;

namespace {

constexpr unsigned MaxDbs = 256;
constexpr unsigned MaxReaders = 1022;

class LmdbStore final : public Store, public WalkSource {
 public:
  LmdbStore(MDB_env* Environment, const std::string& At, bool RO, const Layout& Lay,
            const FileDef& Definition)
      : Env(Environment), Path(At), ReadOnly(RO), L(Lay), Def(Definition) {}
  ~LmdbStore() override { Abandon(); }

  int Format() const override { return format::CurrentFormat; }

  // ---- Metadata.
  int16_t ReadMeta(FileMeta& Meta) override {
    Reading In(*this);
    if (In.Rc) return LmdbStatus(In.Rc);
    return ReadLmdbMeta(In.Txn, L, Meta);
  }
  int16_t ReadCounters(int64_t& NextPos, int64_t& NextSeq) override {
    Reading In(*this);
    if (In.Rc) return LmdbStatus(In.Rc);
    std::string V;
    bool Found = false;
    int Rc = GetMeta(In.Txn, L.Meta, MetaKey::Counters, V, Found);
    if (Rc) return LmdbStatus(Rc);
    if (!Found || V.size() != 16) return StIoError;
    NextPos = static_cast<int64_t>(GetU64(V.data()));
    NextSeq = static_cast<int64_t>(GetU64(V.data() + 8));
    return StOk;
  }
  int16_t WriteCounters(int64_t NextPos, int64_t NextSeq) override {
    char B[16];
    PutU64(B, static_cast<uint64_t>(NextPos));
    PutU64(B + 8, static_cast<uint64_t>(NextSeq));
    return Change(PutMeta(W, L.Meta, MetaKey::Counters, std::string_view(B, 16)));
  }
  int16_t WriteExtension(const std::string& Name) override {
    return Change(Name.empty() ? DelMeta(MetaKey::Extension)
                               : PutMeta(W, L.Meta, MetaKey::Extension, Name));
  }
  int16_t WriteOwner(const std::string& Hash, int Mode) override {
    if (Hash.empty()) return Change(DelMeta(MetaKey::Owner));
    std::string V(1, static_cast<char>(Mode));
    V += Hash;
    return Change(PutMeta(W, L.Meta, MetaKey::Owner, V));
  }

  // ---- The write transaction.
  int16_t Begin() override {
    if (ReadOnly) return StAccessDenied;
    if (W) return StOk;
    EndRead();
    // Slots of readers whose process ended hold no pages back from this writer.
    int Dead = 0;
    (void)mdb_reader_check(Env, &Dead);
    if (int Rc = GrowIfNeeded(); Rc != MDB_SUCCESS) return LmdbStatus(Rc);
    MDB_txn* Txn = nullptr;
    int Rc = OnWriter([&] {
      int Got = mdb_txn_begin(Env, nullptr, 0, &Txn);
      if (Got == MDB_MAP_RESIZED) {
        Got = mdb_env_set_mapsize(Env, 0);
        if (Got == MDB_SUCCESS) Got = mdb_txn_begin(Env, nullptr, 0, &Txn);
      }
      return Got;
    });
    if (Rc != MDB_SUCCESS) return LmdbStatus(Rc);
    W = Txn;
    Puts.Began(mdb_txn_id(W));
    // A definition another connection changed must be followed before anything is
    // written under it: 85, and the next call follows it.
    uint64_t Gen = 0;
    Rc = Generation(W, Gen);
    if (Rc != MDB_SUCCESS || Gen != L.Generation) {
      EndWrite(false);
      if (Rc != MDB_SUCCESS) return LmdbStatus(Rc);
      return Reload() == MDB_SUCCESS ? StFileInUse : StIoError;
    }
    return StOk;
  }
  int16_t Commit() override {
    if (!W) return StOk;
    if (int Rc = BuildDeferred(); Rc != MDB_SUCCESS) return Broken(FullOrNot(Rc));
    int Rc = FullOrNot(EndWrite(true));
    if (Rc == MDB_MAP_FULL) GrowMap = true;
    // LMDB keeps a transaction's pages in the process's memory until its commit, and
    // frees them then: after a large one they go back to the system.
    if (Changes >= TrimAfter) malloc_trim(0);
    Changes = 0;
    if (Rc != MDB_SUCCESS && Redefined) (void)Reload();
    Redefined = false;
    return LmdbStatus(Rc);
  }
  int16_t Rollback() override {
    if (!W) return StOk;
    EndWrite(false);
    if (Changes >= TrimAfter) malloc_trim(0);
    Changes = 0;
    // A key added or dropped in the transaction goes with it.
    if (Redefined) (void)Reload();
    Redefined = false;
    return StOk;
  }
  bool InWrite() const override { return W != nullptr; }
  // The file has no record yet and this transaction fills it: the entries of keys with
  // duplicates wait and go in in order at its end.
  void DeferIndexes() override {
    if (!W) return;
    std::vector<bool> Keys(Def.Keys.size());
    for (std::size_t K = 0; K < Keys.size(); ++K) Keys[K] = Def.Keys[K].Dup();
    Deferred.Start(std::move(Keys));
  }
  bool Filling() const override { return Deferred.Active(); }
  int64_t DataVersion() override { return static_cast<int64_t>(LastCommitted()); }

  // ---- Records.
  int16_t Insert(int64_t Pos, std::string_view Data, const KeyEntries& Keys) override {
    if (!W) return StIoError;
    Moving();
    // Unique keys first: a repeated value is the refusal expected, undone by hand.
    for (std::size_t K = 0; K < Keys.size(); ++K) {
      if (!Keys[K] || Def.Keys[K].Dup()) continue;
      int Rc = PutEntry(K, *Keys[K], Pos);
      if (Rc == MDB_SUCCESS) continue;
      for (std::size_t U = 0; U < K; ++U)
        if (Keys[U] && !Def.Keys[U].Dup()) (void)DelEntry(U, *Keys[U], Pos);
      return Rc == MDB_KEYEXIST ? StDuplicate : Broken(Rc);
    }
    int Rc = PutRecord(Pos, Data, Keys, true);
    for (std::size_t K = 0; Rc == MDB_SUCCESS && K < Keys.size(); ++K) {
      if (!Keys[K] || !Def.Keys[K].Dup()) continue;
      if (Deferred.Holds(K)) {
        EntryData E(Keys[K]->S, Pos);
        if (Deferred.Add(K, Keys[K]->K, E.B)) continue;
        Rc = BuildDeferred();  // no more held: every entry goes in now
        if (Rc != MDB_SUCCESS) break;
      }
      Rc = PutEntry(K, *Keys[K], Pos);
    }
    return Rc == MDB_SUCCESS ? StOk : Broken(Rc);
  }

  int16_t Update(int64_t Pos, std::string_view Data, const KeyEntries& Old,
                 const KeyEntries& New) override {
    if (!W) return StIoError;
    if (int Rc = BuildDeferred(); Rc != MDB_SUCCESS) return Broken(Rc);
    Moving();
    std::vector<std::size_t> Moved;
    auto Undo = [&] {
      for (std::size_t M : Moved) (void)MoveEntry(M, New[M], Old[M], Pos);
    };
    for (std::size_t K = 0; K < New.size(); ++K) {
      if (Def.Keys[K].Dup() || Old[K] == New[K]) continue;
      int Rc = MoveEntry(K, Old[K], New[K], Pos);
      if (Rc != MDB_SUCCESS) {
        Undo();
        return Rc == MDB_KEYEXIST ? StDuplicate : Broken(Rc);
      }
      Moved.push_back(K);
    }
    int Rc = PutRecord(Pos, Data, New, false);
    for (std::size_t K = 0; Rc == MDB_SUCCESS && K < New.size(); ++K)
      if (Def.Keys[K].Dup() && Old[K] != New[K]) Rc = MoveEntry(K, Old[K], New[K], Pos);
    return Rc == MDB_SUCCESS ? StOk : Broken(Rc);
  }

  int16_t Delete(int64_t Pos, const KeyEntries& Old) override {
    if (!W) return StIoError;
    if (int Rc = BuildDeferred(); Rc != MDB_SUCCESS) return Broken(Rc);
    Moving();
    int Rc = MDB_SUCCESS;
    for (std::size_t K = 0; Rc == MDB_SUCCESS && K < Old.size(); ++K)
      if (Old[K]) Rc = DelEntry(K, *Old[K], Pos);
    uint64_t P = static_cast<uint64_t>(Pos);
    MDB_val PK{sizeof P, &P};
    Puts.RecordDeleted();
    if (Rc == MDB_SUCCESS) Rc = mdb_del(W, L.Records, &PK, nullptr);
    return Rc == MDB_SUCCESS ? StOk : Broken(Rc == MDB_NOTFOUND ? EIO : Rc);
  }

  int16_t Read(int64_t Pos, StoredRecord& Rec, KeyEntries* Entries, bool& Found) override {
    Found = false;
    Reading In(*this);
    if (In.Rc) return LmdbStatus(In.Rc);
    if (!QuickReadFollows(In.Txn)) return StIoError;
    uint64_t P = static_cast<uint64_t>(Pos);
    MDB_val PK{sizeof P, &P}, V{};
    int Rc = mdb_get(In.Txn, L.Records, &PK, &V);
    if (Rc == MDB_NOTFOUND) return StOk;
    if (Rc != MDB_SUCCESS) return LmdbStatus(Rc);
    Found = true;
    Rec.Pos = Pos;
    std::string_view Data;
    int16_t St = RecordOf(Pos, V, Data);
    if (St != StOk) return St;
    Rec.Data.assign(Data);
    if (Entries) {
      const char* Seqs = static_cast<const char*>(V.mv_data) + 8;
      Entries->assign(Def.Keys.size(), std::nullopt);
      for (std::size_t K = 0; K < Def.Keys.size(); ++K) {
        uint64_t S = GetU64(Seqs + 8 * K);
        if (!S) continue;
        KeyEntry E;
        E.S = static_cast<int64_t>(S);
        EncodeRecordKey(Def, Def.Keys[K], reinterpret_cast<const uint8_t*>(Rec.Data.data()), E.K);
        (*Entries)[K] = std::move(E);
      }
    }
    return StOk;
  }

  // ---- Walks.
  int16_t WalkKey(int Key, Direction Dir, StartAt From, const KeyEntry& Bound,
                  std::unique_ptr<RecordWalk>& Walk) override {
    if (Key < 0 || static_cast<std::size_t>(Key) >= L.Keys.size()) return StIoError;
    if (Deferred.Holds(static_cast<std::size_t>(Key)))
      if (int Rc = BuildDeferred(); Rc != MDB_SUCCESS) return Broken(Rc);
    Walk = std::make_unique<LmdbWalk>(*this, Key, Dir, From, Bound);
    return StOk;
  }
  int16_t WalkPositions(Direction Dir, int64_t After, std::unique_ptr<RecordWalk>& Walk) override {
    KeyEntry Bound{std::string(), After};
    Walk = std::make_unique<LmdbWalk>(*this, -1, Dir, After ? StartAt::Past : StartAt::Everything,
                                      Bound);
    return StOk;
  }

  // ---- Keys added and dropped, in a transaction nested in the write transaction.
  int16_t AddKey(const FileDef& New, int64_t SeqBase) override {
    return Redefine(New, [&](MDB_txn* T, Layout& Next) {
      uint32_t Id = 0;
      int Rc = NextKeyId(T, Id);
      MDB_dbi Db = 0;
      if (Rc == MDB_SUCCESS) Rc = OpenKeyDb(T, Id, New.Keys.back().Dup(), true, Db);
      if (Rc != MDB_SUCCESS) return Rc;
      Next.Keys.push_back(Db);
      Next.KeyIds.push_back(Id);
      std::size_t Old = Def.Keys.size();
      const KeyDef& Key = New.Keys.back();
      std::string Encoded;
      return RewriteRecords(T, Old, [&](int64_t Pos, std::string_view Data, std::string& Value) {
        bool In = EncodeRecordKey(New, Key, reinterpret_cast<const uint8_t*>(Data.data()), Encoded);
        char S[8];
        PutU64(S, In ? static_cast<uint64_t>(SeqBase + Pos) : 0);
        Value.insert(RecordHead(Old), S, 8);
        if (!In) return MDB_SUCCESS;
        MDB_val K = Val(Encoded);
        EntryData E(SeqBase + Pos, Pos);
        MDB_val D = E.Val();
        return mdb_put(T, Db, &K, &D, Key.Dup() ? 0u : unsigned{MDB_NOOVERWRITE});
      });
    });
  }

  int16_t DropKey(const FileDef& New, int Key) override {
    return Redefine(New, [&](MDB_txn* T, Layout& Next) {
      std::size_t K = static_cast<std::size_t>(Key);
      // The sub-database is emptied and no longer listed: its name is never used again.
      int Rc = mdb_drop(T, Next.Keys[K], 0);
      if (Rc != MDB_SUCCESS) return Rc;
      Next.Keys.erase(Next.Keys.begin() + Key);
      Next.KeyIds.erase(Next.KeyIds.begin() + Key);
      return RewriteRecords(T, Def.Keys.size(), [&](int64_t, std::string_view, std::string& Value) {
        Value.erase(8 + 8 * K, 8);
        return MDB_SUCCESS;
      });
    });
  }

  int16_t FollowDefinition(FileDef& Out, bool& Changed, bool HoldRead) override {
    Changed = false;
    int Rc = MDB_SUCCESS;
    if (!W) {
      EndRead();
      Rc = BeginRead();
      if (Rc == MDB_SUCCESS) {
        uint64_t Gen = 0;
        Rc = Generation(R, Gen);
        if (Rc == MDB_SUCCESS && Gen != L.Generation) {
          EndRead();
          Rc = Reload();
          if (Rc == MDB_SUCCESS && HoldRead) Rc = BeginRead();
        }
        LookTxn = R ? mdb_txn_id(R) : 0;
      }
      if (Rc == MDB_SUCCESS && HoldRead)
        HeldForCall = true;
      else
        EndRead();
    }
    Changed = Rc == MDB_SUCCESS && Followed;
    if (Changed) Out = Def;
    Followed = false;
    return LmdbStatus(Rc);
  }
  void EndCall() override {
    HeldForCall = false;
    EndRead();
  }

  bool BeginQuickRead() override {
    Quick = QuickRead::Pending;
    return true;
  }
  bool QuickReadUnsure() override {
    bool Unsure = Quick != QuickRead::Sure;
    Quick = QuickRead::Off;
    EndCall();
    return Unsure;
  }

  // ---- Counts, checks.
  int16_t Count(uint32_t& Records, std::vector<uint32_t>& Distinct) override {
    if (int Rc = BuildDeferred(); Rc != MDB_SUCCESS) return Broken(Rc);
    Reading In(*this);
    if (In.Rc) return LmdbStatus(In.Rc);
    MDB_stat S{};
    int Rc = mdb_stat(In.Txn, L.Records, &S);
    if (Rc) return LmdbStatus(Rc);
    Records = static_cast<uint32_t>(S.ms_entries);
    Distinct.assign(Def.Keys.size(), 0);
    for (std::size_t K = 0; K < Def.Keys.size(); ++K) {
      if (!Def.Keys[K].Dup()) {
        Rc = mdb_stat(In.Txn, L.Keys[K], &S);
        if (Rc) return LmdbStatus(Rc);
        Distinct[K] = static_cast<uint32_t>(S.ms_entries);
        continue;
      }
      MDB_cursor* C = nullptr;
      Rc = mdb_cursor_open(In.Txn, L.Keys[K], &C);
      if (Rc) return LmdbStatus(Rc);
      MDB_val Key{}, D{};
      uint32_t N = 0;
      for (Rc = mdb_cursor_get(C, &Key, &D, MDB_FIRST); Rc == MDB_SUCCESS;
           Rc = mdb_cursor_get(C, &Key, &D, MDB_NEXT_NODUP))
        ++N;
      mdb_cursor_close(C);
      if (Rc != MDB_NOTFOUND) return LmdbStatus(Rc);
      Distinct[K] = N;
    }
    return StOk;
  }

  int16_t Verify() override {
    if (int Rc = BuildDeferred(); Rc != MDB_SUCCESS) return Broken(Rc);
    Reading In(*this);
    if (In.Rc) return LmdbStatus(In.Rc);
    // Every page of the file first, as LMDB would trust them (the write transaction's
    // own pages are not in the file yet).
    if (!W) {
      int16_t St = CheckLmdbTrees(In.Txn, Path, true);
      if (St != StOk) return St;
    }
    return VerifyLmdbFile(In.Txn, L, Def);
  }

  // LMDB reads the mapped file through the system's page cache: nothing to size.
  void SetCacheKiB(int64_t) override {}

  // The last connection, alone with the file under its flock, takes the lock companion
  // away: at rest a record file is one file. (Opens wait for it as for any closing.)
  int16_t Close(bool Alone) override {
    Abandon();
    if (Alone) unlink((Path + LmdbLockSuffix).c_str());
    return StOk;
  }
  void Abandon() override {
    if (!Env) return;
    for (LmdbWalk* Walk : std::vector<LmdbWalk*>(Walks)) Walk->Lost();
    if (W) EndWrite(false);
    HeldForCall = false;
    EndRead();
    if (R) mdb_txn_abort(R);
    R = nullptr;
    DropSpares();
    if (Probe) mdb_txn_abort(Probe);
    Probe = nullptr;
    mdb_env_close(Env);
    Env = nullptr;
  }

  // ---- What the walks need.
  int Snapshot(MDB_txn*& Txn, bool& Own) override {
    Own = !W;
    if (W) {
      Txn = W;
      return MDB_SUCCESS;
    }
    int Rc = NewSnapshot(Txn);
    if (Rc == MDB_MAP_RESIZED) {
      Rc = Remap();
      if (Rc == MDB_SUCCESS) Rc = NewSnapshot(Txn);
    }
    return Rc;
  }
  // Walks come and go with nearly every call (a Get Equal is one): their read
  // transactions are kept for the next ones, reset, as LMDB's begin clears a large block.
  void EndSnapshot(MDB_txn* Txn) override {
    if (Spare.size() >= MaxSpare) {
      mdb_txn_abort(Txn);
      return;
    }
    mdb_txn_reset(Txn);
    Spare.push_back(Txn);
  }
  MDB_dbi KeyDb(int Key) const override { return L.Keys[static_cast<std::size_t>(Key)]; }
  bool KeyDup(int Key) const override { return Def.Keys[static_cast<std::size_t>(Key)].Dup(); }
  MDB_dbi RecordsDb() const override { return L.Records; }

  // A record's value: its checksum and sequences, then bytes of a length its file
  // allows, matching the checksum.
  int16_t RecordOf(int64_t Pos, const MDB_val& V, std::string_view& Data) const override {
    std::size_t Head = RecordHead(Def.Keys.size());
    if (V.mv_size < Head) return StIoError;
    const char* P = static_cast<const char*>(V.mv_data);
    Data = std::string_view(P + Head, V.mv_size - Head);
    if (Def.Variable() ? Data.size() < Def.RecLen : Data.size() != Def.RecLen) return StIoError;
    if (GetU64(P) != RecordChecksum(Pos, Data)) return StIoError;
    return StOk;
  }

  // The quick read's first look, in the snapshot of its first read: nothing committed
  // since the last look, or the definition is still the one looked at.
  bool QuickReadFollows(MDB_txn* Txn) override {
    if (Quick != QuickRead::Pending) return Quick != QuickRead::Stopped;
    uint64_t Gen = 0;
    if (mdb_txn_id(Txn) == LookTxn) {
      Quick = QuickRead::Sure;
    } else if (Generation(Txn, Gen) == MDB_SUCCESS && Gen == L.Generation) {
      Quick = QuickRead::Sure;
      if (Txn != W) LookTxn = mdb_txn_id(Txn);  // the definition as of that snapshot
    } else {
      Quick = QuickRead::Stopped;
    }
    return Quick == QuickRead::Sure;
  }
  // What a read transaction begun now would see. (Not the newest meta page: a writer
  // writes that a moment before it lets readers see its commit, and a look in between
  // would vouch for a read of the commit before.)
  uint64_t LastCommitted() override {
    int Rc = Probe ? mdb_txn_renew(Probe) : mdb_txn_begin(Env, nullptr, MDB_RDONLY, &Probe);
    if (Rc != MDB_SUCCESS) {
      if (Probe) mdb_txn_abort(Probe);
      Probe = nullptr;
      return 0;
    }
    uint64_t Id = mdb_txn_id(Probe);
    mdb_txn_reset(Probe);
    return Id;
  }
  void Track(LmdbWalk* Walk) override { Walks.push_back(Walk); }
  void Untrack(LmdbWalk* Walk) override {
    auto It = std::find(Walks.begin(), Walks.end(), Walk);
    if (It == Walks.end()) return;
    *It = Walks.back();
    Walks.pop_back();
  }
  // A cursor for a walk in Txn: one kept from a walk that ended in a read transaction
  // of its own, renewed, where there is one on Dbi (LMDB allows that for reads).
  int OpenCursor(MDB_txn* Txn, bool Own, MDB_dbi Dbi, MDB_cursor*& Cur) override {
    if (Own)
      for (std::size_t I = 0; I < SpareCursors.size(); ++I) {
        if (mdb_cursor_dbi(SpareCursors[I]) != Dbi) continue;
        Cur = SpareCursors[I];
        SpareCursors[I] = SpareCursors.back();
        SpareCursors.pop_back();
        int Rc = mdb_cursor_renew(Txn, Cur);
        if (Rc != MDB_SUCCESS) {
          mdb_cursor_close(Cur);
          Cur = nullptr;
        }
        return Rc;
      }
    return mdb_cursor_open(Txn, Dbi, &Cur);
  }
  void EndCursor(MDB_cursor* Cur, bool Own) override {
    if (Own && SpareCursors.size() < MaxSpare)
      SpareCursors.push_back(Cur);
    else if (Own)
      mdb_cursor_close(Cur);
    // a cursor of the write transaction goes with it
  }

 private:
  // The transaction a read of the store's own uses: the write transaction, the read
  // held for the call, or one for this read alone.
  struct Reading {
    LmdbStore& S;
    MDB_txn* Txn = nullptr;
    int Rc = MDB_SUCCESS;
    bool Transient = false;
    explicit Reading(LmdbStore& Store) : S(Store) {
      if (S.W) {
        Txn = S.W;
        return;
      }
      Transient = !S.ReadActive;
      Rc = S.BeginRead();
      Txn = S.R;
      if (S.Quick == QuickRead::Pending) S.HeldForCall = true;  // the quick read's snapshot
    }
    ~Reading() {
      if (Transient && !S.HeldForCall) S.EndRead();
    }
  };

  int BeginRead() {
    if (ReadActive) return MDB_SUCCESS;
    int Rc = R ? mdb_txn_renew(R) : mdb_txn_begin(Env, nullptr, MDB_RDONLY, &R);
    if (Rc == MDB_MAP_RESIZED) {
      Rc = Remap();
      if (Rc == MDB_SUCCESS)
        Rc = R ? mdb_txn_renew(R) : mdb_txn_begin(Env, nullptr, MDB_RDONLY, &R);
    }
    if (Rc != MDB_SUCCESS) {
      if (R) mdb_txn_abort(R);
      R = nullptr;
      return Rc;
    }
    ReadActive = true;
    return Rc;
  }
  void EndRead() {
    if (!ReadActive || HeldForCall) return;
    mdb_txn_reset(R);
    ReadActive = false;
  }

  int NewSnapshot(MDB_txn*& Txn) {
    if (Spare.empty()) return mdb_txn_begin(Env, nullptr, MDB_RDONLY, &Txn);
    Txn = Spare.back();
    Spare.pop_back();
    int Rc = mdb_txn_renew(Txn);
    if (Rc != MDB_SUCCESS) mdb_txn_abort(Txn);
    return Rc;
  }
  void DropSpares() {
    for (MDB_cursor* Cur : SpareCursors) mdb_cursor_close(Cur);
    SpareCursors.clear();
    for (MDB_txn* Txn : Spare) mdb_txn_abort(Txn);
    Spare.clear();
  }

  // Another process grew the map: this one follows, with no transaction of its own
  // open (the walks take theirs up again at their next step).
  int Remap() {
    for (LmdbWalk* Walk : std::vector<LmdbWalk*>(Walks)) Walk->Lost();
    DropSpares();
    if (Probe) mdb_txn_abort(Probe);
    Probe = nullptr;
    HeldForCall = false;
    EndRead();
    if (R) mdb_txn_abort(R);
    R = nullptr;
    return mdb_env_set_mapsize(Env, 0);
  }

  // Before a write transaction: a map more than half used, or one that a transaction
  // filled, doubles (address space only; the file grows as pages are written).
  int GrowIfNeeded() {
    MDB_envinfo I{};
    MDB_stat S{};
    if (mdb_env_info(Env, &I) != MDB_SUCCESS || mdb_env_stat(Env, &S) != MDB_SUCCESS) return EIO;
    uint64_t Used = (uint64_t{I.me_last_pgno} + 1) * S.ms_psize;
    if (!GrowMap && Used * 2 <= I.me_mapsize) return MDB_SUCCESS;
    int Rc = Remap();
    if (Rc == MDB_SUCCESS) {
      if (mdb_env_info(Env, &I) != MDB_SUCCESS) return EIO;
      Rc = mdb_env_set_mapsize(Env, std::max<std::size_t>(I.me_mapsize * 2, Used * 4));
    }
    if (Rc == MDB_SUCCESS) GrowMap = false;
    return Rc;
  }

  // LMDB answers a write cut short with EIO: when the disk has no room left or the file
  // has reached the size limit of the process, that is a full disk.
  int FullOrNot(int Rc) const {
    if (Rc != EIO) return Rc;
    struct statvfs Fs {};
    struct stat File {};
    rlimit Limit{};
    if (statvfs(Path.c_str(), &Fs) == 0 && Fs.f_bavail * Fs.f_frsize < (uint64_t{1} << 20))
      return ENOSPC;
    if (getrlimit(RLIMIT_FSIZE, &Limit) == 0 && Limit.rlim_cur != RLIM_INFINITY &&
        stat(Path.c_str(), &File) == 0 &&
        static_cast<uint64_t>(File.st_size) + (uint64_t{1} << 20) >= Limit.rlim_cur)
      return EFBIG;
    return Rc;
  }

  // Ends the write transaction on the writer thread; its walks lose their cursors.
  int EndWrite(bool Commit) {
    for (LmdbWalk* Walk : std::vector<LmdbWalk*>(Walks)) Walk->Lost();
    MDB_txn* Txn = W;
    W = nullptr;
    uint64_t Id = mdb_txn_id(Txn);
    int Rc = OnWriter([&] {
      if (Commit) return mdb_txn_commit(Txn);
      mdb_txn_abort(Txn);
      return MDB_SUCCESS;
    });
    bool Kept = Commit && Rc == MDB_SUCCESS;
    Deferred.Drop();
    Puts.Ended(Kept);
    if (Kept) Puts.Committed(Id);
    return Rc;
  }

  // The held entries into their sub-databases, before anything reads or changes them
  // (walks in the write transaction go on afresh after it).
  int BuildDeferred() {
    if (!W || !Deferred.Active()) return MDB_SUCCESS;
    Moving();
    return Deferred.Build(W, Puts, L.Keys);
  }

  // A change that failed half-way: nothing of the write transaction may reach the
  // file, so all of it goes (the caller sees that InWrite() is false).
  int16_t Broken(int Rc) {
    if (Rc == MDB_MAP_FULL) GrowMap = true;
    (void)Rollback();
    return LmdbStatus(Rc);
  }
  // Before a change in the write transaction: walks that read in it go on after their
  // last entry in a fresh cursor (one kept open would be moved by the change).
  void Moving() {
    ++Changes;
    if (Walks.empty()) return;
    for (LmdbWalk* Walk : std::vector<LmdbWalk*>(Walks))
      if (Walk->OnWriteTxn()) Walk->Lost();
  }
  int16_t Change(int Rc) {
    if (!W) return StIoError;
    return Rc == MDB_SUCCESS ? StOk : Broken(Rc);
  }
  int DelMeta(const char* Name) {
    if (!W) return EINVAL;
    MDB_val K = Val(Name);
    int Rc = mdb_del(W, L.Meta, &K, nullptr);
    return Rc == MDB_NOTFOUND ? MDB_SUCCESS : Rc;
  }

  int Generation(MDB_txn* Txn, uint64_t& Gen) {
    MDB_val K = Val(MetaKey::Generation), V{};
    int Rc = mdb_get(Txn, L.Meta, &K, &V);
    if (Rc != MDB_SUCCESS) return Rc == MDB_NOTFOUND ? MDB_INVALID : Rc;
    if (V.mv_size != 8) return MDB_INVALID;
    Gen = GetU64(static_cast<const char*>(V.mv_data));
    return MDB_SUCCESS;
  }

  // Reads the definition and the handles of the keys as committed now.
  int Reload() {
    MDB_txn* T = nullptr;
    int Rc = mdb_txn_begin(Env, nullptr, MDB_RDONLY, &T);
    if (Rc != MDB_SUCCESS) return Rc;
    Layout Next;
    FileMeta Meta;
    int16_t Tree = CheckLmdbTrees(T, Path, false);
    Rc = Tree == StOk ? Handles(T, Next) : Tree == StFileInUse ? EBUSY : MDB_CORRUPTED;
    if (Rc == MDB_SUCCESS && ReadLmdbMeta(T, Next, Meta) != StOk) Rc = MDB_INVALID;
    FileDef Parsed;
    if (Rc == MDB_SUCCESS &&
        (ParseFileSpec(
             std::span(reinterpret_cast<const uint8_t*>(Meta.Spec.data()), Meta.Spec.size()),
             Parsed) != StOk ||
         !KeysAsDefined(T, Next, Parsed)))
      Rc = MDB_INVALID;
    if (Rc != MDB_SUCCESS) {
      mdb_txn_abort(T);
      return Rc;
    }
    Rc = mdb_txn_commit(T);  // keeps the handles opened in it
    if (Rc != MDB_SUCCESS) return Rc;
    if (Parsed.Spec != Def.Spec) Followed = true;
    DropSpares();  // cursors kept are of the handles before
    Def = std::move(Parsed);
    L = Next;
    return MDB_SUCCESS;
  }

  int NextKeyId(MDB_txn* T, uint32_t& Id) {
    std::string V;
    bool Found = false;
    int Rc = GetMeta(T, L.Meta, MetaKey::NextKeyId, V, Found);
    if (Rc != MDB_SUCCESS) return Rc;
    if (!Found || V.size() != 4) return MDB_INVALID;
    Id = GetU32(reinterpret_cast<const uint8_t*>(V.data()));
    char B[4];
    PutU32(reinterpret_cast<uint8_t*>(B), Id + 1);
    return PutMeta(T, L.Meta, MetaKey::NextKeyId, std::string_view(B, 4));
  }

  // Changes the keys by Work in a nested transaction and stores New's definition; on
  // failure nothing of it stays and the write transaction goes on.
  template <typename F>
  int16_t Redefine(const FileDef& New, F Work) {
    if (!W) return StIoError;
    for (LmdbWalk* Walk : std::vector<LmdbWalk*>(Walks)) Walk->Lost();
    if (int Rc0 = BuildDeferred(); Rc0 != MDB_SUCCESS) return Broken(Rc0);
    Puts.Close();  // the key sub-databases change under them
    MDB_txn* T = nullptr;
    int Rc = mdb_txn_begin(Env, W, 0, &T);
    if (Rc != MDB_SUCCESS) return Broken(Rc);
    Layout Next = L;
    Rc = Work(T, Next);
    char Gen[8];
    PutU64(Gen, L.Generation + 1);
    if (Rc == MDB_SUCCESS) Rc = PutMeta(T, L.Meta, MetaKey::Spec, New.Spec);
    if (Rc == MDB_SUCCESS) Rc = PutMeta(T, L.Meta, MetaKey::Keys, EncodeIds(Next.KeyIds));
    if (Rc == MDB_SUCCESS) Rc = PutMeta(T, L.Meta, MetaKey::Generation, std::string_view(Gen, 8));
    if (Rc != MDB_SUCCESS) {
      mdb_txn_abort(T);
      if (Rc == MDB_KEYEXIST) return StDuplicate;
      if (Rc == MDB_MAP_FULL || Rc == MDB_TXN_FULL) return Broken(Rc);
      return LmdbStatus(Rc);
    }
    Rc = mdb_txn_commit(T);
    if (Rc != MDB_SUCCESS) return Broken(Rc);
    Next.Generation = L.Generation + 1;
    L = Next;
    Def = New;
    Redefined = true;
    return StOk;
  }

  // Every record's value rewritten by Edit (its position, its bytes, the whole value
  // to change), in T. Records carry Keys sequences before the change.
  template <typename F>
  int RewriteRecords(MDB_txn* T, std::size_t Keys, F Edit) {
    MDB_cursor* C = nullptr;
    int Rc = mdb_cursor_open(T, L.Records, &C);
    if (Rc != MDB_SUCCESS) return Rc;
    MDB_val K{}, V{};
    std::string Value;
    std::size_t Head = RecordHead(Keys);
    for (Rc = mdb_cursor_get(C, &K, &V, MDB_FIRST); Rc == MDB_SUCCESS;
         Rc = mdb_cursor_get(C, &K, &V, MDB_NEXT)) {
      if (K.mv_size != 8 || V.mv_size < Head) {
        Rc = MDB_CORRUPTED;
        break;
      }
      uint64_t Pos = 0;
      std::memcpy(&Pos, K.mv_data, 8);
      Value.assign(View(V));
      Rc = Edit(static_cast<int64_t>(Pos), std::string_view(Value).substr(Head), Value);
      if (Rc != MDB_SUCCESS) break;
      // The key as a copy: LMDB's own points into the page that the put rewrites.
      MDB_val PK{sizeof Pos, &Pos}, NV = Val(Value);
      Rc = mdb_cursor_put(C, &PK, &NV, MDB_CURRENT);
      if (Rc != MDB_SUCCESS) break;
    }
    mdb_cursor_close(C);
    return Rc == MDB_NOTFOUND ? MDB_SUCCESS : Rc;
  }

  int PutRecord(int64_t Pos, std::string_view Data, const KeyEntries& Keys, bool Fresh) {
    std::size_t Head = RecordHead(Def.Keys.size());
    uint64_t P = static_cast<uint64_t>(Pos);
    MDB_val PK{sizeof P, &P}, V{Head + Data.size(), nullptr};
    // Positions only grow: a new record goes at the end of the tree, where it fits
    // without a search (an earlier one in its place, should one ever be, the usual way).
    int Rc = Puts.PutRecord(W, L.Records, PK, V, MDB_RESERVE | (Fresh ? MDB_APPEND : 0));
    if (Rc == MDB_KEYEXIST && Fresh) Rc = Puts.PutRecord(W, L.Records, PK, V, MDB_RESERVE);
    if (Rc != MDB_SUCCESS) return Rc;
    char* Out = static_cast<char*>(V.mv_data);
    PutU64(Out, RecordChecksum(Pos, Data));
    for (std::size_t K = 0; K < Def.Keys.size(); ++K)
      PutU64(Out + 8 + 8 * K, Keys[K] ? static_cast<uint64_t>(Keys[K]->S) : 0);
    std::memcpy(Out + Head, Data.data(), Data.size());
    return MDB_SUCCESS;
  }

  // Unique keys answer MDB_KEYEXIST for a value that is there.
  int PutEntry(std::size_t Key, const KeyEntry& E, int64_t Pos) {
    EntryData D(E.S, Pos);
    return Puts.PutKey(W, L.Keys[Key], Key, Def.Keys[Key].Dup(), Val(E.K), D.Val());
  }
  int DelEntry(std::size_t Key, const KeyEntry& E, int64_t Pos) {
    Puts.Deleted(Key, E.K);
    MDB_val K = Val(E.K);
    EntryData D(E.S, Pos);
    MDB_val DV = D.Val();
    int Rc = mdb_del(W, L.Keys[Key], &K, Def.Keys[Key].Dup() ? &DV : nullptr);
    return Rc == MDB_NOTFOUND ? EIO : Rc;  // an entry that should be there
  }
  int MoveEntry(std::size_t Key, const std::optional<KeyEntry>& From,
                const std::optional<KeyEntry>& To, int64_t Pos) {
    if (From) {
      int Rc = DelEntry(Key, *From, Pos);
      if (Rc != MDB_SUCCESS) return Rc;
    }
    if (!To) return MDB_SUCCESS;
    int Rc = PutEntry(Key, *To, Pos);
    if (Rc == MDB_KEYEXIST && From) (void)PutEntry(Key, *From, Pos);
    return Rc;
  }

  MDB_env* Env;
  std::string Path;
  bool ReadOnly;
  Layout L;
  FileDef Def;
  MDB_txn* W = nullptr;      // the write transaction
  PutCursors Puts;           // its puts
  DeferredEntries Deferred;  // entries held back while it fills the file
  MDB_txn* R = nullptr;      // the store's read transaction, reset between reads
  bool ReadActive = false;
  bool HeldForCall = false;  // R lasts until EndCall
  uint64_t LookTxn = 0;      // the transaction the definition was last looked at in
  enum class QuickRead { Off, Pending, Sure, Stopped } Quick = QuickRead::Off;
  bool Followed = false;         // Reload took a definition the engine has not yet seen
  bool Redefined = false;        // the write transaction added or dropped a key
  bool GrowMap = false;          // a transaction filled the map
  std::vector<LmdbWalk*> Walks;  // the walks that hold a transaction
  static constexpr std::size_t MaxSpare = 8;
  static constexpr uint64_t TrimAfter = 10000;
  uint64_t Changes = 0;                   // records changed by the write transaction
  std::vector<MDB_txn*> Spare;            // read transactions of walks that ended, reset
  std::vector<MDB_cursor*> SpareCursors;  // their cursors, bound to no transaction
  MDB_txn* Probe = nullptr;               // reset; renewed to see what readers see now
};

int OpenEnv(const std::string& Path, unsigned Flags, MDB_env*& Env) {
  struct stat St {};
  int64_t Size = stat(Path.c_str(), &St) == 0 ? St.st_size : 0;
  int64_t Map = std::max<int64_t>(InitialMapBytes(), 2 * Size);
  Map = (Map + (1 << 20) - 1) & ~int64_t{(1 << 20) - 1};
  int Rc = mdb_env_create(&Env);
  if (Rc != MDB_SUCCESS) return Rc;
  Rc = mdb_env_set_maxdbs(Env, MaxDbs);
  if (Rc == MDB_SUCCESS) Rc = mdb_env_set_maxreaders(Env, MaxReaders);
  if (Rc == MDB_SUCCESS) Rc = mdb_env_set_mapsize(Env, static_cast<std::size_t>(Map));
  if (Rc == MDB_SUCCESS)
    Rc = mdb_env_open(Env, Path.c_str(), Flags | MDB_NOSUBDIR | MDB_NOTLS, 0666);
  if (Rc != MDB_SUCCESS) {
    mdb_env_close(Env);
    Env = nullptr;
  }
  return Rc;
}

}  // namespace

int16_t OpenLmdbStore(const std::string& Path, bool ReadOnly, int, std::unique_ptr<Store>& Out,
                      FileMeta& Meta, FileDef& Def) {
  MDB_env* Env = nullptr;
  int Rc = OpenEnv(Path, ReadOnly ? MDB_RDONLY : 0, Env);
  // A file in a directory this process cannot write has no lock companion to share:
  // it is read without one (as a file nobody writes).
  if (ReadOnly && (Rc == EACCES || Rc == EROFS)) Rc = OpenEnv(Path, MDB_RDONLY | MDB_NOLOCK, Env);
  if (Rc != MDB_SUCCESS) {
    if (Rc == MDB_INVALID || Rc == MDB_VERSION_MISMATCH) return StNotRecordFile;
    return LmdbStatus(Rc);
  }
  int Dead = 0;
  (void)mdb_reader_check(Env, &Dead);  // slots of readers whose process ended
  // A file shorter than its pages (cut off) would fault at the first read of the map.
  MDB_envinfo Info{};
  MDB_stat Stat{};
  struct stat File {};
  if (mdb_env_info(Env, &Info) != MDB_SUCCESS || mdb_env_stat(Env, &Stat) != MDB_SUCCESS ||
      stat(Path.c_str(), &File) != 0 ||
      static_cast<uint64_t>(File.st_size) < (uint64_t{Info.me_last_pgno} + 1) * Stat.ms_psize) {
    mdb_env_close(Env);
    return StNotRecordFile;
  }
  MDB_txn* T = nullptr;
  Layout L;
  Rc = mdb_txn_begin(Env, nullptr, MDB_RDONLY, &T);
  // LMDB trusts its pages: the main tree, which names the others, is checked first.
  int16_t Tree = Rc == MDB_SUCCESS ? CheckLmdbTrees(T, Path, false) : StOk;
  for (int Try = 0; Tree == StFileInUse && Try < 3; ++Try) {
    mdb_txn_reset(T);
    Rc = mdb_txn_renew(T);
    if (Rc != MDB_SUCCESS) break;
    Tree = CheckLmdbTrees(T, Path, false);
  }
  if (Rc == MDB_SUCCESS && Tree != StOk) {
    mdb_txn_abort(T);
    mdb_env_close(Env);
    return Tree;
  }
  if (Rc == MDB_SUCCESS) Rc = Handles(T, L);
  int16_t St =
      Rc == MDB_SUCCESS ? ReadLmdbMeta(T, L, Meta)
      : Rc == MDB_NOTFOUND || Rc == MDB_INVALID || Rc == MDB_INCOMPATIBLE || Rc == MDB_CORRUPTED
          ? StNotRecordFile
          : LmdbStatus(Rc);
  std::string Format;
  bool Found = false;
  if (St == StOk &&
      (GetMeta(T, L.Meta, MetaKey::Format, Format, Found) != MDB_SUCCESS || !Found ||
       Format.size() != 4 || GetU32(reinterpret_cast<const uint8_t*>(Format.data())) != LmdbLayout))
    St = StNotRecordFile;
  FileDef Parsed;
  if (St == StOk && (ParseFileSpec(std::span(reinterpret_cast<const uint8_t*>(Meta.Spec.data()),
                                             Meta.Spec.size()),
                                   Parsed) != StOk ||
                     Parsed.Spec != Meta.Spec || !KeysAsDefined(T, L, Parsed)))
    St = StNotRecordFile;
  if (T) {
    if (St == StOk)
      St = LmdbStatus(mdb_txn_commit(T));  // keeps the handles
    else
      mdb_txn_abort(T);
  }
  if (St != StOk) {
    mdb_env_close(Env);
    return St;
  }
  Def = std::move(Parsed);
  Out = std::make_unique<LmdbStore>(Env, Path, ReadOnly, L, Def);
  return StOk;
}
}  // namespace recmgr::engine
