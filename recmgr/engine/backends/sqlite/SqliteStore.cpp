// The SQLite backend of the storage layer: records, key entries and the write
// transaction on one database connection, and the walks it starts (SqliteWalk.cpp). The
// layout is in SqliteSchema.cpp and docs/file-format.md.
#include "recmgr/engine/backends/sqlite/SqliteStore.h"

#include <malloc.h>
#include <sys/stat.h>

#include <algorithm>
#include <cstring>
#include <map>
#include <optional>
#include <unordered_map>

#include "recmgr/engine/Format.h"
#include "recmgr/engine/backends/crypt/CryptVfs.h"
#include "recmgr/engine/backends/sqlite/SqliteParts.h"
#include "recmgr/engine/backends/sqlite/SqliteWalk.h"

namespace recmgr::engine {
namespace {

class SqliteStore final : public Store, public WalkSource {
 public:
  SqliteStore(sqlite3* Connection, int FileFormat, const FileDef& Definition,
              const std::vector<bool>& InRow)
      : Db(Connection),
        Fmt(FileFormat),
        Def(Definition),
        Rows(InRow),
        T(MakeSqlTexts(Definition, FileFormat, InRow)) {
    (void)SchemaVersion(KnownSchema);
    sqlite3_vfs* Vfs = nullptr;
    Sealed = sqlite3_file_control(Db, "main", SQLITE_FCNTL_VFS_POINTER, &Vfs) == SQLITE_OK &&
             IsCryptVfs(Vfs);
    // In place of SQLite's checkpoint at the end of a commit: AfterCommit.
    sqlite3_wal_hook(Db, &SqliteStore::Logged, this);
    Folder.Pages = LogPagesSetting();
  }
  ~SqliteStore() override { Abandon(); }

  int Format() const override { return Fmt; }

  int16_t ReadMeta(FileMeta& Meta) override { return ReadSqliteMeta(Db, Meta); }

  int16_t ReadCounters(int64_t& NextPos, int64_t& NextSeq) override {
    Stmt Q(*this, T.ReadCounters);
    if (!Q) return Failure();
    int Rc = sqlite3_step(*Q);
    if (Rc != SQLITE_ROW) return Rc == SQLITE_DONE ? StIoError : SqliteStatus(Rc);
    NextPos = sqlite3_column_int64(*Q, 0);
    NextSeq = sqlite3_column_int64(*Q, 1);
    return StOk;
  }

  int16_t WriteCounters(int64_t NextPos, int64_t NextSeq) override {
    Stmt Q(*this, T.WriteCounters);
    if (!Q) return Failure();
    sqlite3_bind_int64(*Q, 1, NextPos);
    sqlite3_bind_int64(*Q, 2, NextSeq);
    return Done(*Q);
  }

  int16_t WriteExtension(const std::string& Name) override {
    Stmt Q(*this, T.WriteExtension);
    if (!Q) return Failure();
    sqlite3_bind_text(*Q, 1, Name.data(), static_cast<int>(Name.size()), SQLITE_STATIC);
    return Done(*Q);
  }

  int16_t WriteOwner(const std::string& Hash, int Mode) override {
    Stmt Q(*this, T.WriteOwner);
    if (!Q) return Failure();
    if (!Hash.empty()) {
      BindBytes(*Q, 1, Hash);
      sqlite3_bind_int(*Q, 2, Mode);
    }  // otherwise both stay NULL
    return Done(*Q);
  }

  // A file of an older format is only read; it is upgraded before anything writes. A
  // definition that another connection changed since this one looked must be followed
  // before anything is written under it: 85, and the next call follows it.
  int16_t Begin() override {
    if (Fmt != CurrentFormat) return StAccessDenied;
    // A file that came with a rollback journal (a copy made with VACUUM INTO) takes the
    // write-ahead log at its first write, not before: reading leaves it as it is.
    if (!Wrote && !sqlite3_db_readonly(Db, "main"))
      sqlite3_exec(Db, "PRAGMA journal_mode = WAL", nullptr, nullptr, nullptr);
    int16_t St = Exec("BEGIN IMMEDIATE");
    if (St != StOk) return St;
    Wrote = true;
    bool Moved = false;
    St = Resync(Moved);
    if (St == StOk && Moved) St = StFileInUse;
    if (St != StOk) (void)Rollback();
    return St;
  }
  int16_t Commit() override {
    int16_t St = BuildDeferred();
    return St == StOk ? Exec("COMMIT") : Broken(St);
  }
  // The log is folded into the file once it holds Folder.Pages pages, as SQLite's own
  // checkpoint would at the commit, but after the commit has been timed and beside the
  // writer where it can (SqliteCheckpoint.cpp).
  void AfterCommit() override { FoldLogAfterCommit(Folder, Db, LogPages); }
  // A rollback may take back a change of the definition: the store follows it at once,
  // the engine at its next FollowDefinition.
  int16_t Rollback() override {
    Deferred.clear();  // the rollback brings the indexes back
    Rising.clear();
    if (sqlite3_get_autocommit(Db)) return StOk;
    int16_t St = Exec("ROLLBACK");
    bool Moved = false;
    (void)Resync(Moved);
    return St;
  }

  // Dropping an index needs no statement running on the connection; the engine begins
  // a write with none. A unique key's index goes as well: every record of the file comes
  // from this transaction, so while its values come in ascending order a value that
  // repeats can only be the last one stored (Rising), and the first value out of order
  // builds its index there and then.
  void DeferIndexes() override {
    // An encrypted file builds no index late: the sort would spill to temporary files,
    // which would hold its records in the clear.
    if (Fmt != CurrentFormat || !InWrite() || Sealed) return;
    for (std::size_t K = 0; K < Def.Keys.size(); ++K) {
      if (!T.Keys[K].InRow) continue;
      if (Exec(("DROP INDEX key" + std::to_string(K)).c_str()) != StOk) break;
      Deferred.push_back(K);
      if (!Def.Keys[K].Dup()) Rising.push_back({K, {}, false});
    }
  }
  bool InWrite() const override { return Db && !sqlite3_get_autocommit(Db); }
  bool Filling() const override { return !Deferred.empty(); }
  int64_t DataVersion() override {
    Stmt Q(*this, T.DataVersion);
    if (!Q || sqlite3_step(*Q) != SQLITE_ROW) return -1;
    return sqlite3_column_int64(*Q, 0);
  }

  // Last is the value of a record the key holds; whether a key leaves a record out
  // depends on the value alone, so the same value is held too.
  bool Repeats(std::string_view Data) override {
    for (const RisingKey& R : Rising)
      if (R.Any && RowValue(R.Key, Data) == R.Last) return true;
    return false;
  }

  int16_t Insert(int64_t Pos, std::string_view Data, const KeyEntries& Keys) override {
    if (Fmt != CurrentFormat) return StAccessDenied;
    if (!Rising.empty())
      if (int16_t St = CheckRising(Data, Keys); St != StOk) return St;
    // Unique keys with tables of their own first: a clash there is the one refusal
    // expected, and it is undone by hand (cheaper than a savepoint on every insert).
    // The record's row then checks the unique keys that its own indexes hold.
    std::size_t Done = 0;
    for (; Done < Keys.size(); ++Done) {
      if (!OwnUnique(Done) || !Keys[Done]) continue;
      int16_t St = AddEntry(Done, *Keys[Done], Pos);
      if (St != StOk) {
        UndoUniqueEntries(Keys, Done);
        return St == StDuplicate ? St : Broken(St);
      }
    }
    {
      Stmt Q(*this, T.InsertRecord);
      if (!Q) return Broken(Failure());
      sqlite3_bind_int64(*Q, 1, Pos);
      BindBytes(*Q, 2, Data);
      sqlite3_bind_int64(*Q, 3, static_cast<int64_t>(RecordChecksum(Pos, Data)));
      for (std::size_t K = 0; K < Keys.size(); ++K)
        if (Keys[K]) sqlite3_bind_int64(*Q, 4 + static_cast<int>(K), Keys[K]->S);
      int16_t St = Step(*Q);
      if (St == StOk && sqlite3_changes(Db) == 0) St = StDuplicate;
      if (St != StOk) {
        UndoUniqueEntries(Keys, Keys.size());
        return St == StDuplicate ? St : Broken(St);
      }
    }
    for (std::size_t K = 0; K < Keys.size(); ++K) {
      if (!OwnDup(K) || !Keys[K]) continue;
      int16_t St = AddEntry(K, *Keys[K], Pos);
      if (St != StOk) return Broken(St);
    }
    for (RisingKey& R : Rising)
      if (Keys[R.Key]) {
        R.Last.assign(RowValue(R.Key, Data));
        R.Any = true;
      }
    return StOk;
  }

  int16_t Update(int64_t Pos, std::string_view Data, const KeyEntries& Old,
                 const KeyEntries& New) override {
    if (Fmt != CurrentFormat) return StAccessDenied;
    if (int16_t St = BuildRising(); St != StOk) return St;
    // Unique keys first, each undone by hand if a later one clashes.
    std::vector<std::size_t> Moved;
    for (std::size_t K = 0; K < New.size(); ++K) {
      if (!OwnUnique(K) || Old[K] == New[K]) continue;
      int16_t St = MoveEntry(K, Old[K], New[K], Pos);
      if (St != StOk) {
        for (std::size_t M : Moved) (void)MoveEntry(M, New[M], Old[M], Pos);
        return St == StDuplicate ? St : Broken(St);
      }
      Moved.push_back(K);
    }
    {
      // The row next: it checks the unique keys that its own indexes hold, and sets the
      // columns only of those that moved.
      Stmt Q(*this, UpdateText(Old, New));
      if (!Q) return Broken(Failure());
      sqlite3_bind_int64(*Q, 1, Pos);
      BindBytes(*Q, 2, Data);
      sqlite3_bind_int64(*Q, 3, static_cast<int64_t>(RecordChecksum(Pos, Data)));
      for (std::size_t K = 0; K < New.size(); ++K)
        if (New[K]) sqlite3_bind_int64(*Q, 4 + static_cast<int>(K), New[K]->S);
      int16_t St = Step(*Q);
      if (St != StOk) {
        for (std::size_t M : Moved) (void)MoveEntry(M, New[M], Old[M], Pos);
        return St == StDuplicate ? St : Broken(St);
      }
    }
    for (std::size_t K = 0; K < New.size(); ++K) {
      if (!OwnDup(K) || Old[K] == New[K]) continue;
      int16_t St = MoveEntry(K, Old[K], New[K], Pos);
      if (St != StOk) return Broken(St);
    }
    return StOk;
  }

  int16_t Delete(int64_t Pos, const KeyEntries& Old) override {
    if (Fmt != CurrentFormat) return StAccessDenied;
    if (int16_t St = BuildRising(); St != StOk) return St;
    for (std::size_t K = 0; K < Old.size(); ++K) {
      if (!Old[K] || T.Keys[K].InRow) continue;
      int16_t St = DropEntry(K, *Old[K]);
      if (St != StOk) return Broken(St);
    }
    Stmt Q(*this, T.DeleteRecord);
    if (!Q) return Broken(Failure());
    sqlite3_bind_int64(*Q, 1, Pos);
    int16_t St = Step(*Q);
    return St == StOk ? St : Broken(St);
  }

  int16_t Read(int64_t Pos, StoredRecord& Rec, KeyEntries* Entries, bool& Found) override {
    Found = false;
    Stmt Q(*this, T.ReadRecord);
    if (!Q) return Failure();
    sqlite3_bind_int64(*Q, 1, Pos);
    int Rc = sqlite3_step(*Q);
    if ((Rc == SQLITE_ROW || Rc == SQLITE_DONE) && !QuickReadFollows()) return StIoError;
    if (Rc == SQLITE_DONE) return StOk;
    if (Rc != SQLITE_ROW) return SqliteStatus(Rc);
    Found = true;
    Rec.Pos = Pos;
    std::string_view Data = ColumnBytes(*Q, 0);
    int16_t St = CheckRecord(Pos, Data, *Q, 0);
    if (St != StOk) return St;
    Rec.Data.assign(Data);
    if (Entries) {
      Entries->assign(Def.Keys.size(), std::nullopt);
      for (std::size_t K = 0; K < Def.Keys.size(); ++K) {
        int Col = 2 + 2 * static_cast<int>(K);
        if (sqlite3_column_type(*Q, Col + 1) == SQLITE_NULL) continue;
        KeyEntry E;
        E.S = sqlite3_column_int64(*Q, Col + 1);
        if (Fmt >= ChecksumFormat)
          EncodeRecordKey(Def, Def.Keys[K], reinterpret_cast<const uint8_t*>(Data.data()), E.K);
        else
          E.K.assign(ColumnBytes(*Q, Col));
        (*Entries)[K] = std::move(E);
      }
    }
    return StOk;
  }

  int16_t WalkKey(int Key, Direction Dir, StartAt From, const KeyEntry& Bound,
                  std::unique_ptr<RecordWalk>& Walk) override;
  int16_t WalkPositions(Direction Dir, int64_t After, std::unique_ptr<RecordWalk>& Walk) override;

  int16_t AddKey(const FileDef& New, int64_t SeqBase) override {
    bool InRow = KeptInRow(New, New.Keys.back());
    std::vector<bool> NewRows = Rows;
    NewRows.push_back(InRow);
    return Redefine(New, NewRows, [&] {
      int16_t St = Exec(AddKeySql(New, InRow).c_str());
      return St == StOk ? FillKey(Db, New, InRow, SeqBase) : St;
    });
  }

  int16_t DropKey(const FileDef& New, int Key) override {
    std::vector<bool> NewRows = Rows;
    NewRows.erase(NewRows.begin() + Key);
    return Redefine(New, NewRows, [&] { return Exec(DropKeySql(New, Rows, Key).c_str()); });
  }

  bool BeginQuickRead() override {
    Quick = QuickRead::Pending;
    return true;
  }
  bool QuickReadUnsure() override {
    bool Unsure = Quick != QuickRead::Sure;
    Quick = QuickRead::Off;
    return Unsure;
  }
  // At the quick read's first step, in the snapshot the step opened: nothing changed
  // since the last look, or the tables are still the ones looked at. False stops the
  // read.
  bool QuickReadFollows() override {
    if (Quick != QuickRead::Pending) return Quick != QuickRead::Stopped;
    unsigned Now = ChangeCount();
    int64_t Schema = 0;
    if (Now != 0 && Now == LookVersion) {
      Quick = QuickRead::Sure;
    } else if (SchemaVersion(Schema) == StOk && Schema == KnownSchema) {
      Quick = QuickRead::Sure;
    } else {
      Quick = QuickRead::Stopped;
    }
    return Quick == QuickRead::Sure;
  }

  int16_t FollowDefinition(FileDef& Out, bool& Changed, bool HoldRead) override {
    bool Moved = false;
    int16_t St = Resync(Moved, HoldRead);
    if (St != StOk) EndCall();
    Changed = St == StOk && Followed;
    if (Changed) Out = Def;
    Followed = false;
    return St;
  }

  int16_t Count(uint32_t& Records, std::vector<uint32_t>& Distinct) override {
    if (int16_t St = BuildDeferred(); St != StOk) return Broken(St);
    Stmt Q(*this, T.Count);
    if (!Q) return Failure();
    int Rc = sqlite3_step(*Q);
    if (Rc != SQLITE_ROW) return Rc == SQLITE_DONE ? StIoError : SqliteStatus(Rc);
    Records = static_cast<uint32_t>(sqlite3_column_int64(*Q, 0));
    Distinct.assign(Def.Keys.size(), 0);
    for (std::size_t K = 0; K < Def.Keys.size(); ++K)
      Distinct[K] = static_cast<uint32_t>(sqlite3_column_int64(*Q, static_cast<int>(K) + 1));
    return StOk;
  }

  int16_t Verify() override {
    if (int16_t St = BuildDeferred(); St != StOk) return Broken(St);
    return VerifySqliteFile(Db, Def, Fmt, Rows);
  }

  void SetCacheKiB(int64_t KiB) override {
    CacheKiB = KiB;
    SetCache(KiB);
  }

  int16_t Close(bool Alone) override;
  void Abandon() override {
    WaitForFold(Folder);
    FreeStatements();
    if (Db) {
      sqlite3_db_config(Db, SQLITE_DBCONFIG_NO_CKPT_ON_CLOSE, 1, nullptr);
      sqlite3_close_v2(Db);
    }
    Db = nullptr;
  }

  // The pool.
  sqlite3_stmt* Take(const std::string& Sql) override {
    auto& List = Free[&Sql];
    if (!List.empty()) {
      sqlite3_stmt* S = List.back();
      List.pop_back();
      return S;
    }
    sqlite3_stmt* S = nullptr;
    if (sqlite3_prepare_v3(Db, Sql.c_str(), static_cast<int>(Sql.size()), SQLITE_PREPARE_PERSISTENT,
                           &S, nullptr) != SQLITE_OK) {
      sqlite3_finalize(S);
      return nullptr;
    }
    return S;
  }
  uint64_t TextsGen = 0;  // raised whenever the statement texts are made anew
  uint64_t TextsMade() const override { return TextsGen; }
  void Give(const std::string& Sql, sqlite3_stmt* S, uint64_t Texts) override {
    if (Texts != TextsGen) {  // of texts that are gone
      sqlite3_finalize(S);
      return;
    }
    sqlite3_reset(S);
    sqlite3_clear_bindings(S);
    Free[&Sql].push_back(S);
  }

  // A record's bytes as stored in column DataCol of Q: bytes (written as anything else,
  // its place in an index over them would be wrong), of a length its file allows and,
  // from format 2 on, matching the checksum in the column after them.
  int16_t CheckRecord(int64_t Pos, std::string_view Data, sqlite3_stmt* Q,
                      int DataCol) const override {
    int SumCol = DataCol + 1;
    if (sqlite3_column_type(Q, DataCol) != SQLITE_BLOB) return StIoError;
    if (Def.Variable() ? Data.size() < Def.RecLen : Data.size() != Def.RecLen) return StIoError;
    if (Fmt >= ChecksumFormat &&
        (sqlite3_column_type(Q, SumCol) != SQLITE_INTEGER ||
         static_cast<uint64_t>(sqlite3_column_int64(Q, SumCol)) != RecordChecksum(Pos, Data)))
      return StIoError;
    return StOk;
  }

  sqlite3* Db;
  sqlite3* Connection() const override { return Db; }
  bool Wrote = false;  // a write transaction began on this connection
  int LogPages = 0;    // what the log held after the last commit
  LogFolder Folder;

  static int Logged(void* Self, sqlite3*, const char*, int Pages) {
    static_cast<SqliteStore*>(Self)->LogPages = Pages;
    return SQLITE_OK;
  }

 private:
  static int16_t Step(sqlite3_stmt* Q) {
    int Rc = sqlite3_step(Q);
    return Rc == SQLITE_DONE || Rc == SQLITE_ROW ? StOk : SqliteStatus(Rc);
  }
  int16_t Done(sqlite3_stmt* Q) { return Step(Q); }

  // With Hold, the statement stays on its row until EndCall: the read it opened lasts.
  int16_t SchemaVersion(int64_t& V, bool Hold = false) {
    auto Q = std::make_unique<Stmt>(*this, T.SchemaVersion);
    if (!*Q) return Failure();
    int Rc = sqlite3_step(**Q);
    if (Rc != SQLITE_ROW) return Rc == SQLITE_DONE ? StIoError : SqliteStatus(Rc);
    V = sqlite3_column_int64(**Q, 0);
    LookVersion = ChangeCount();
    if (Hold) Held = std::move(Q);
    return StOk;
  }
  void EndCall() override { Held.reset(); }

  // SQLite's count of changes to the file, by this connection or any other, as the
  // connection's current read sees it.
  unsigned ChangeCount() const {
    unsigned V = 0;
    if (sqlite3_file_control(Db, "main", SQLITE_FCNTL_DATA_VERSION, &V) != SQLITE_OK) return 0;
    return V;
  }

  // Reads the definition again when the tables changed since this connection looked;
  // Moved tells that it is another one now.
  int16_t Resync(bool& Moved, bool HoldRead = false) {
    Moved = false;
    int64_t Now = 0;
    int16_t St = SchemaVersion(Now, HoldRead);
    if (St != StOk || Now == KnownSchema) return St;
    FileMeta Meta;
    St = ReadSqliteMeta(Db, Meta);
    if (St != StOk) return St;
    KnownSchema = Now;
    if (Meta.Spec == Def.Spec) return StOk;
    FileDef Parsed;
    if (ParseFileSpec(
            std::span(reinterpret_cast<const uint8_t*>(Meta.Spec.data()), Meta.Spec.size()),
            Parsed) != StOk)
      return StIoError;
    std::vector<bool> NewRows(Parsed.Keys.size(), false);
    St = RowIndexes(Db, NewRows);
    if (St != StOk) return St;
    UseDefinition(Parsed, NewRows);
    Moved = Followed = true;
    return StOk;
  }

  // A new definition in force: its statements replace the old ones (no walk is open:
  // a change of the file ended them).
  void UseDefinition(const FileDef& New, const std::vector<bool>& NewRows) {
    FreeStatements();
    Def = New;
    Rows = NewRows;
    T = MakeSqlTexts(Def, Fmt, Rows);
    MovedUpdates.clear();
    Hints.clear();
    ++TextsGen;
  }

  // Changes the tables by Change and stores New's specification, all under a
  // savepoint: on failure the tables and the definition stay as they were.
  template <typename F>
  int16_t Redefine(const FileDef& New, const std::vector<bool>& NewRows, F Change) {
    if (Fmt != CurrentFormat) return StAccessDenied;
    // The keys change as they are on disk: every index in place first.
    if (int16_t Built = BuildDeferred(); Built != StOk) return Broken(Built);
    FreeStatements();  // statements of the old tables hold them
    int16_t St = Exec("SAVEPOINT redefine");
    if (St != StOk) return St;
    St = Change();
    if (St == StOk) {
      Stmt Q(*this, T.WriteSpec);
      if (!Q) St = Failure();
      if (St == StOk) {
        BindBytes(*Q, 1, New.Spec);
        St = Step(*Q);
      }
    }
    if (St != StOk) {
      Exec("ROLLBACK TO redefine");
      Exec("RELEASE redefine");
      return St;
    }
    St = Exec("RELEASE redefine");
    if (St != StOk) return Broken(St);
    UseDefinition(New, NewRows);
    return SchemaVersion(KnownSchema);
  }

  // A change that stopped half-way: nothing of the write transaction may reach the
  // file, so all of it is rolled back (the caller sees that InWrite() is false).
  int16_t Broken(int16_t St) {
    (void)Rollback();
    return St;
  }

  // Builds the indexes that DeferIndexes left out, inside the transaction. A
  // transaction that the backend rolled back itself brought them back already.
  int16_t BuildDeferred() {
    return BuildKeys([](std::size_t) { return true; });
  }
  // Only the unique keys' indexes: before a write that may change which values they hold.
  int16_t BuildRising() {
    if (Rising.empty()) return StOk;
    int16_t St = BuildKeys([this](std::size_t K) { return !Def.Keys[K].Dup(); });
    return St == StOk ? St : Broken(St);
  }

  // A unique key's value in the record's bytes, as its index holds it.
  std::string_view RowValue(std::size_t K, std::string_view Data) const {
    const SegDef& Seg = Def.Keys[K].Segs[0];
    return Data.substr(std::min<std::size_t>(Seg.Pos, Data.size()), Seg.Len);
  }

  // The unique keys without an index: 5 for a value that repeats the last one stored;
  // a value below it builds that key's index, which then checks this insert.
  int16_t CheckRising(std::string_view Data, const KeyEntries& Keys) {
    bool Below = false;
    for (const RisingKey& R : Rising) {
      if (!Keys[R.Key] || !R.Any) continue;
      int Order = RowValue(R.Key, Data).compare(R.Last);
      if (Order == 0) return StDuplicate;
      if (Order < 0) Below = true;
    }
    if (!Below) return StOk;
    int16_t St = BuildKeys([&](std::size_t K) {
      for (const RisingKey& R : Rising)
        if (R.Key == K) return Keys[K] && R.Any && RowValue(K, Data).compare(R.Last) < 0;
      return false;
    });
    return St == StOk ? St : Broken(St);
  }

  template <typename Which>
  int16_t BuildKeys(Which Build) {
    if (Deferred.empty()) return StOk;
    if (!InWrite()) {
      Deferred.clear();
      Rising.clear();
      return StOk;
    }
    // The sort that builds an index takes as much memory as the page cache may and then
    // spills to temporary files: cache and sort share the file's budget meanwhile. Up
    // to four helper threads sort while the table is read. (Settings only: should one
    // be refused, the build goes on without it.)
    Exec("PRAGMA temp_store = FILE");
    Exec("PRAGMA threads = 4");
    SetCache(CacheKiB / 2);
    int16_t St = StOk;
    std::vector<std::size_t> Left;
    for (std::size_t K : Deferred) {
      if (St != StOk || !Build(K)) {
        Left.push_back(K);
        continue;
      }
      St = Exec(RowIndexSqlOf(Def, K).c_str());
      if (St != StOk) Left.push_back(K);
      std::erase_if(Rising, [&](const RisingKey& R) { return R.Key == K && St == StOk; });
    }
    SetCache(CacheKiB);
    Exec("PRAGMA threads = 0");
    Exec("PRAGMA temp_store = MEMORY");
    Deferred = std::move(Left);
    return St;
  }
  bool IsDeferred(std::size_t K) const {
    return std::find(Deferred.begin(), Deferred.end(), K) != Deferred.end();
  }

  int64_t Pragma(const std::string& Sql) {
    Stmt Q(*this, Sql);
    return Q && sqlite3_step(*Q) == SQLITE_ROW ? sqlite3_column_int64(*Q, 0) : 0;
  }

  void SetCache(int64_t KiB) {
    // The budget holds the pages and what SQLite keeps beside each of them, less what
    // the walks reading ahead hold.
    int64_t PageBytes = Pragma(T.PageSize);
    if (PageBytes <= 0) return;
    int64_t Bytes = std::max<int64_t>(KiB * 1024 - Lent, 0);
    int64_t Pages = std::max<int64_t>(16, Bytes / (PageBytes + SqlitePageOverhead));
    Exec(("PRAGMA cache_size = " + std::to_string(Pages)).c_str());
  }

 public:
  void CacheFit(double& FilePages, double& CachePages) override {
    FilePages = static_cast<double>(Pragma(T.PageCount));
    CachePages = static_cast<double>(CacheKiB * 1024) /
                 static_cast<double>(std::max<int64_t>(Pragma(T.PageSize), 1) + SqlitePageOverhead);
  }
  // A walk reading ahead takes the memory it holds out of the file's page cache: it
  // lends Bytes of it (gives them back when negative). The pages that go are given
  // back to the system, so that the process does not grow by what the walk holds.
  std::map<const std::string*, AheadHint>& AheadHints() override { return Hints; }
  void LendCache(int64_t Bytes) override {
    if (Bytes == 0) return;
    Lent += Bytes;
    SetCache(CacheKiB);
    if (Bytes > 0) malloc_trim(0);
  }

 private:
  // The update of a record whose keys moved from Old to New.
  const std::string& UpdateText(const KeyEntries& Old, const KeyEntries& New) {
    std::vector<bool> Moved(New.size(), false);
    std::string Which(New.size(), '-');
    bool Any = false;
    for (std::size_t K = 0; K < New.size(); ++K)
      if (T.Keys[K].InRow && Old[K] != New[K]) {
        Moved[K] = Any = true;
        Which[K] = 'm';
      }
    if (!Any) return T.UpdateRecord;
    auto [At, Made] = MovedUpdates.try_emplace(Which);
    if (Made) At->second = UpdateRecordSql(Def, Rows, Moved);
    return At->second;
  }

  int16_t AddEntry(std::size_t Key, const KeyEntry& E, int64_t Pos) {
    Stmt Q(*this, T.Keys[Key].Insert);
    if (!Q) return Failure();
    BindBytes(*Q, 1, E.K);
    sqlite3_bind_int64(*Q, 2, E.S);
    sqlite3_bind_int64(*Q, 3, Pos);
    return Step(*Q);
  }
  int16_t DropEntry(std::size_t Key, const KeyEntry& E) {
    Stmt Q(*this, T.Keys[Key].Delete);
    if (!Q) return Failure();
    BindBytes(*Q, 1, E.K);
    sqlite3_bind_int64(*Q, 2, E.S);
    return Step(*Q);
  }
  int16_t MoveEntry(std::size_t Key, const std::optional<KeyEntry>& From,
                    const std::optional<KeyEntry>& To, int64_t Pos) {
    if (From) {
      int16_t St = DropEntry(Key, *From);
      if (St != StOk) return St;
    }
    if (!To) return StOk;
    int16_t St = AddEntry(Key, *To, Pos);
    if (St != StOk && From) (void)AddEntry(Key, *From, Pos);
    return St;
  }
  void UndoUniqueEntries(const KeyEntries& Keys, std::size_t Before) {
    for (std::size_t K = 0; K < Before; ++K)
      if (OwnUnique(K) && Keys[K]) (void)DropEntry(K, *Keys[K]);
  }
  // Keys whose entries lie in tables of their own, unique or with duplicates.
  bool OwnUnique(std::size_t K) const { return !T.Keys[K].InRow && !Def.Keys[K].Dup(); }
  bool OwnDup(std::size_t K) const { return !T.Keys[K].InRow && Def.Keys[K].Dup(); }

  void FreeStatements() {
    Held.reset();
    for (auto& [Sql, List] : Free)
      for (sqlite3_stmt* S : List) sqlite3_finalize(S);
    Free.clear();
  }

  int Fmt;
  FileDef Def;
  std::vector<bool> Rows;  // per key: kept in an index over the records' bytes
  SqlTexts T;
  // Updates that set the columns of some keys kept in the row, by which ones ('m').
  std::map<std::string, std::string> MovedUpdates;
  std::map<const std::string*, AheadHint> Hints;  // of walks given up, by their texts
  int64_t KnownSchema = 0;
  std::unique_ptr<Stmt> Held;  // the look at the schema whose read lasts the call
  unsigned LookVersion = 0;    // ChangeCount() when the schema was last looked at
  enum class QuickRead { Off, Pending, Sure, Stopped } Quick = QuickRead::Off;
  bool Followed = false;              // Resync took a definition the engine has not yet seen
  bool Sealed = false;                // an encrypted file
  std::vector<std::size_t> Deferred;  // keys whose index DeferIndexes dropped
  // A unique key among them, and the highest of its values stored so far.
  struct RisingKey {
    std::size_t Key;
    std::string Last;
    bool Any;
  };
  std::vector<RisingKey> Rising;
  int64_t CacheKiB = 2000;  // SQLite's own default until the engine sets one
  int64_t Lent = 0;         // bytes of the cache that walks reading ahead hold
  std::unordered_map<const std::string*, std::vector<sqlite3_stmt*>> Free;
};

int16_t SqliteStore::WalkKey(int Key, Direction Dir, StartAt From, const KeyEntry& Bound,
                             std::unique_ptr<RecordWalk>& Walk) {
  if (IsDeferred(static_cast<std::size_t>(Key)))
    if (int16_t St = BuildDeferred(); St != StOk) return Broken(St);
  const auto& Texts = T.Keys[static_cast<std::size_t>(Key)];
  std::size_t Which = static_cast<std::size_t>(From) + (Dir == Direction::Backward ? 4 : 0);
  auto W = std::make_unique<SqliteWalk>(*this, Texts.Walks[Which]);
  if (!W->Ready()) return Failure();
  if (From != StartAt::Everything) {
    W->Bind(Bound.K);
    if (From == StartAt::PastEntry) sqlite3_bind_int64(W->Statement(), 2, Bound.S);
  }
  if (Texts.InRow) {
    const SegDef& Seg = Def.Keys[static_cast<std::size_t>(Key)].Segs[0];
    W->KeyInRecord(Seg.Pos, Seg.Len);
    if (From == StartAt::PastEntry) W->ThenWith(Texts.Rest[Dir == Direction::Backward ? 1 : 0]);
    // Records of one length only: a batch's size is known before it is read.
    if (!Def.Variable() && ReadAheadBudget() > 0) {
      const std::string* Ahead = &Texts.Ahead[Dir == Direction::Backward ? 2 : 0];
      W->MayReadAhead(Ahead, T.ReadRecords, Def.RecLen);
      // Going on where a walk reading ahead was given up.
      if (auto Hint = Hints.find(Ahead); Hint != Hints.end()) {
        if (From == StartAt::PastEntry && Hint->second.K == Bound.K && Hint->second.S == Bound.S)
          W->GoOn(Hint->second);
        Hints.erase(Hint);
      }
    }
  }
  Walk = std::move(W);
  return StOk;
}

int16_t SqliteStore::WalkPositions(Direction Dir, int64_t After,
                                   std::unique_ptr<RecordWalk>& Walk) {
  std::size_t Which = (Dir == Direction::Backward ? 2 : 0) + (After ? 1 : 0);
  auto W = std::make_unique<SqliteWalk>(*this, T.Positions[Which]);
  if (!W->Ready()) return Failure();
  if (After) sqlite3_bind_int64(W->Statement(), 1, After);
  Walk = std::move(W);
  return StOk;
}

int16_t SqliteStore::Close(bool Alone) {
  WaitForFold(Folder);
  FreeStatements();
  if (!Db) return StOk;
  int16_t St = StOk;
  if (!Wrote) {
    // A connection that only read leaves the file as it found it: what the log holds
    // (another program's commits, or a crash's) stays there, for the next writer. An
    // empty log goes as SQLite closes it.
    struct stat Log {};
    std::string LogName = std::string(sqlite3_db_filename(Db, "main")) + "-wal";
    if (stat(LogName.c_str(), &Log) == 0 && Log.st_size > 0)
      sqlite3_db_config(Db, SQLITE_DBCONFIG_NO_CKPT_ON_CLOSE, 1, nullptr);
  } else if (!sqlite3_db_readonly(Db, "main") && Alone) {
    // The last connection copies the log into the file and empties it; a failure is
    // the caller's to know (the committed data stays in the log, and opens).
    int Rc = sqlite3_wal_checkpoint_v2(Db, nullptr, SQLITE_CHECKPOINT_TRUNCATE, nullptr, nullptr);
    if (Rc != SQLITE_OK && (Rc & 0xFF) != SQLITE_BUSY && (Rc & 0xFF) != SQLITE_LOCKED)
      St = SqliteStatus(Rc);
    if (St != StOk) sqlite3_db_config(Db, SQLITE_DBCONFIG_NO_CKPT_ON_CLOSE, 1, nullptr);
  }
  if (sqlite3_close_v2(Db) != SQLITE_OK && St == StOk) St = StIoError;
  Db = nullptr;
  return St;
}

}  // namespace

int16_t MakeSqliteStore(sqlite3* Db, int Format, const FileDef& Def, const std::vector<bool>& InRow,
                        std::unique_ptr<Store>& Out) {
  Out = std::make_unique<SqliteStore>(Db, Format, Def, InRow);
  return StOk;
}
}  // namespace recmgr::engine
