// Record files on a server as a whole: finding, opening, creating, listing, renaming
// and removing them, through the catalog table.
#include <algorithm>

#include "dos/Rename.h"
#include "recmgr/engine/Engine.h"
#include "recmgr/engine/backends/pg/PgParts.h"
#include "recmgr/engine/backends/pg/PgStore.h"

namespace recmgr::engine {

namespace {

constexpr int ServerFormat = 2;  // the layout of a file's tables on the server
constexpr int OpenTries = 3;
const char* const UndefinedTable = "42P01";

std::string N(std::size_t V) { return std::to_string(V); }

std::string CatalogDdl(const PgServer& S) {
  return "CREATE TABLE IF NOT EXISTS " + PgCatalog(S) +
         "(id bigint GENERATED ALWAYS AS IDENTITY PRIMARY KEY, name text COLLATE \"C\" NOT NULL "
         "UNIQUE, format integer NOT NULL, spec bytea NOT NULL, next_pos bigint NOT NULL, "
         "next_seq bigint NOT NULL, extension text, owner bytea, owner_mode integer)";
}

std::vector<PgStmt> FileDdl(const PgServer& S, int64_t Id, const FileDef& Def) {
  std::vector<PgStmt> Out;
  std::string R = "CREATE TABLE " + PgFileTable(S, Id, "records") +
                  "(pos bigint PRIMARY KEY, data bytea NOT NULL, sum bigint NOT NULL";
  for (std::size_t K = 0; K < Def.Keys.size(); ++K) R += ", s" + N(K) + " bigint";
  Out.push_back({R + ")", {}, false});
  for (std::size_t K = 0; K < Def.Keys.size(); ++K) {
    Out.push_back({PgKeyTableDdl(S, Id, K, Def.Keys[K].Dup()), {}, false});
  }
  return Out;
}

// The id of the file named Name: 0 when there is none (or no catalog yet). Its lock id
// is the object id of its records table, which no other file of the database has
// (ids repeat in every schema that keeps record files): the key of its locks, 0 when
// the table is missing.
int16_t LookUp(PgServer& S, const std::string& Name, int64_t& Id, bool Lock = false,
               int64_t* LockId = nullptr) {
  Id = 0;
  if (LockId) *LockId = 0;
  // A role that may use no schema of its search path has no rights there (PgProblem
  // says which).
  if (S.Schema.empty()) return StAccessDenied;
  std::vector<PgResult> R;
  int16_t St = PgExchange(
      S,
      {{"SELECT c.id, (SELECT t.oid::bigint FROM pg_class t JOIN pg_namespace n ON n.oid = "
        "t.relnamespace WHERE n.nspname = $2 AND t.relname = 'f' || c.id || '_records') FROM " +
            PgCatalog(S) + " c WHERE c.name = $1" + (Lock ? " FOR UPDATE OF c" : ""),
        {PgText(Name), PgText(S.Schema)}}},
      R);
  if (St != StOk) return PgLastState() == UndefinedTable ? StOk : St;
  if (PQntuples(R[0].get()) == 1) {
    Id = PgGetInt8(R[0].get(), 0, 0);
    if (LockId && !PgIsNull(R[0].get(), 0, 1)) *LockId = PgGetInt8(R[0].get(), 0, 1);
  }
  return StOk;
}

// A file's own tables, to be dropped with it.
int16_t DropTables(PgServer& S, int64_t Id, std::vector<PgStmt>& Out) {
  std::vector<PgResult> R;
  int16_t St = PgExchange(
      S,
      {{"SELECT tablename FROM pg_tables WHERE schemaname = $1 AND tablename ~ $2",
        {PgText(S.Schema), PgText("^f" + std::to_string(Id) + "_(records|key[0-9]+)$")}}},
      R);
  if (St != StOk) return St;
  for (int I = 0; I < PQntuples(R[0].get()); ++I)
    Out.push_back(
        {"DROP TABLE " + PgTable(S, std::string(PgGetBytes(R[0].get(), I, 0))), {}, false});
  return StOk;
}

// Begins a transaction on a connection of its own that holds the catalog lock; the
// catalog is made when missing.
int16_t BeginCatalogWork(PgServer& S, bool MakeCatalog) {
  if (S.Schema.empty()) return StAccessDenied;
  int16_t Status = PgEnsureLockTable(S);
  // A session of this process's holds that the server ended is found gone by the first
  // exchange after; nothing had begun, so once more on a new one.
  if (Status == StIoError && PgIsHoldConnection(S) && PQstatus(S.Conn) != CONNECTION_OK)
    Status = PgEnsureLockTable(S);
  if (Status != StOk) return Status;
  std::vector<PgStmt> St{
      {"BEGIN", {}, false},
      {PgLockCall(S.QSchema, "recmgr_lock_hold") + "(0, $1)", {PgInt8(CatalogLockKey())}, false}};
  if (MakeCatalog) St.push_back({CatalogDdl(S), {}, false});
  std::vector<PgResult> R;
  return PgExchange(S, St, R);
}

// Inside catalog work: held until its transaction ends, which the server has done
// before the answer to COMMIT comes back (a session lock would go only once the
// disconnected session is gone).
bool TryExclusive(PgServer& S, int64_t LockId) {
  if (LockId == 0) return true;  // a file without its tables: nobody can have it open
  std::vector<PgResult> R;
  return PgExchange(S,
                    {{PgLockCall(S.QSchema, "recmgr_lock_check") + "(0, $1, NULL)",
                      {PgInt8(FileLockKey(LockId))},
                      false}},
                    R) == StOk &&
         PQgetvalue(R[0].get(), 0, 0)[0];
}

int16_t Finish(PgServer& S, int16_t St) {
  std::vector<PgResult> R;
  int16_t End = PgExchange(S, {{St == StOk ? "COMMIT" : "ROLLBACK", {}, false}}, R);
  if (!PgIsHoldConnection(S)) PgDisconnect(S);
  return St != StOk ? St : End;
}

// The connection for catalog work: the one that holds this process's holds on that
// server, so that they do not stand in its own way, else Own, connected now.
PgServer* CatalogConnection(const std::string& Uri, PgServer& Own) {
  if (PgServer* H = PgHoldConnection(Uri)) return H;
  return PgConnectAlone(Uri, Own, PgBusyMs()) == StOk ? &Own : nullptr;
}

}  // namespace

int PgBusyMs() { return BusyTimeoutMs(); }

PgLockName PgOpenLock(int64_t FileLock, bool Exclusive) {
  return {0, FileLockKey(FileLock), Exclusive};
}

std::string PgIdentity(const std::string& Uri, const std::string& Name) {
  return Uri + '\x1f' + Name;
}

int16_t PgFindFile(const std::string& Uri, const std::string& Name, bool& Exists) {
  PgServer* S = nullptr;
  int16_t St = PgConnect(Uri, S);
  if (St != StOk) return St;
  int64_t Id = 0;
  St = LookUp(*S, Name, Id);
  Exists = Id != 0;
  PgRelease(*S);
  return St;
}

int16_t PgOpenFile(const std::string& Uri, const std::string& Name, bool Exclusive, int,
                   std::unique_ptr<Store>& Out, std::unique_ptr<LockSpace>& Locks, FileMeta& Meta,
                   FileDef& Def, bool& ReadOnly) {
  PgServer* S = nullptr;
  int16_t St = PgConnect(Uri, S);
  if (St != StOk) return St;
  for (int Try = 0; Try < OpenTries; ++Try) {
    int64_t Id = 0, LockId = 0;
    St = LookUp(*S, Name, Id, false, &LockId);
    if (St != StOk || Id == 0) break;
    if (LockId == 0) {
      St = StNotRecordFile;
      break;
    }
    // Another program has it alone, or has it open while this one asks for it alone:
    // 85 either way, as between programs on a local file.
    PgGot Got = PgTakeLock(Uri, PgOpenLock(LockId, Exclusive), &St);
    if (Got != PgGot::Yes) {
      if (Got == PgGot::Busy) St = StFileInUse;
      break;
    }
    auto Unlock = [&] { PgFreeLock(Uri, PgOpenLock(LockId, Exclusive)); };
    std::vector<PgResult> R;
    St = PgExchange(
        *S,
        {{"SELECT spec, next_pos, next_seq, extension, owner, owner_mode, format, name FROM " +
              PgCatalog(*S) + " WHERE id = $1",
          {PgInt8(Id)}},
         {"SELECT has_table_privilege($1, 'INSERT') AND NOT pg_is_in_recovery()",
          {PgText(PgFileTable(*S, Id, "records"))}}},
        R);
    if (St != StOk) {
      Unlock();
      break;
    }
    const PGresult* M = R[0].get();
    if (PQntuples(M) != 1 || PgGetBytes(M, 0, 7) != Name) {
      Unlock();  // replaced or renamed meanwhile: look again
      St = StFileNotFound;
      continue;
    }
    St = PgMetaFrom(M, Meta);
    FileDef Parsed;
    if (St == StOk && (PgGetInt4(M, 0, 6) != ServerFormat ||
                       ParseFileSpec(std::span(reinterpret_cast<const uint8_t*>(Meta.Spec.data()),
                                               Meta.Spec.size()),
                                     Parsed) != StOk ||
                       Parsed.Spec != Meta.Spec))
      St = StNotRecordFile;
    if (St != StOk) {
      Unlock();
      break;
    }
    ReadOnly = !PQgetvalue(R[1].get(), 0, 0)[0];
    Def = std::move(Parsed);
    Locks = MakePgLockSpace(*S, LockId);
    return MakePgStore(*S, Id, LockId, Def, Exclusive, Out);
  }
  PgRelease(*S);
  return St == StOk ? StFileNotFound : St;
}

int16_t PgCreateFile(const std::string& Uri, const std::string& Name, const FileDef& Def,
                     bool KeepExisting) {
  PgServer S;
  if (PgConnectAlone(Uri, S, PgBusyMs()) != StOk) return StCreateIo;
  int16_t St = BeginCatalogWork(S, true);
  int64_t Old = 0, OldLock = 0;
  if (St == StOk) St = LookUp(S, Name, Old, true, &OldLock);
  if (St == StOk && Old && KeepExisting) St = StFileExists;
  if (St == StOk && Old && !TryExclusive(S, OldLock)) St = StFileInUse;
  std::vector<PgStmt> Work;
  if (St == StOk && Old) St = DropTables(S, Old, Work);
  if (St == StOk && Old)
    Work.push_back({"DELETE FROM " + PgCatalog(S) + " WHERE id = $1", {PgInt8(Old)}, false});
  Work.push_back(
      {"INSERT INTO " + PgCatalog(S) +
           "(name, format, spec, next_pos, next_seq) VALUES ($1, $2, $3, 1, 1) RETURNING id",
       {PgText(Name), PgInt4(ServerFormat), PgBytes(Def.Spec)},
       false});
  std::vector<PgResult> R;
  if (St == StOk) St = PgExchange(S, Work, R);
  if (St == StOk) {
    int64_t Id = PgGetInt8(R.back().get(), 0, 0);
    St = PgExchange(S, FileDdl(S, Id, Def), R);
  }
  if (St != StOk && St != StFileExists && St != StFileInUse && St != StDiskFull &&
      St != StAccessDenied)
    St = StCreateIo;
  return Finish(S, St);
}

bool PgListFiles(const std::string& Uri, std::vector<std::string>& Names) {
  Names.clear();
  PgServer* S = nullptr;
  if (PgConnect(Uri, S) != StOk) return false;
  bool Ok = true;
  if (!S->Schema.empty()) {
    std::vector<PgResult> R;
    int16_t St = PgExchange(*S, {{"SELECT name FROM " + PgCatalog(*S) + " ORDER BY name", {}}}, R);
    if (St == StOk) {
      for (int I = 0; I < PQntuples(R[0].get()); ++I)
        Names.emplace_back(PgGetBytes(R[0].get(), I, 0));
    } else {
      Ok = PgLastState() == UndefinedTable;
    }
  }
  PgRelease(*S);
  return Ok;
}

int16_t PgLookUpFile(PgServer& Srv, const std::string& Name, int64_t& Id, int64_t& LockId) {
  return LookUp(Srv, Name, Id, false, &LockId);
}

int16_t PgFileNumber(const std::string& Uri, const std::string& Name, int64_t& Id) {
  PgServer Own;
  PgServer* S = CatalogConnection(Uri, Own);
  if (!S) return StIoError;
  int16_t St = LookUp(*S, Name, Id);
  if (S == &Own) PgDisconnect(Own);
  return St;
}

dos::RenameResult PgRenameFile(const std::string& Uri, const std::string& From,
                               const std::string& To) {
  PgServer Own;
  PgServer* Conn = CatalogConnection(Uri, Own);
  if (!Conn) return dos::RenameResult::Other;
  PgServer& S = *Conn;
  int16_t St = BeginCatalogWork(S, false);
  int64_t FromId = 0, ToId = 0, FromLock = 0;
  if (St == StOk) St = LookUp(S, From, FromId, true, &FromLock);
  if (St == StOk) St = LookUp(S, To, ToId, true);
  dos::RenameResult Out = dos::RenameResult::Done;
  if (St != StOk)
    Out = dos::RenameResult::Other;
  else if (!FromId)
    Out = dos::RenameResult::FileNotFound;
  else if (ToId || !TryExclusive(S, FromLock))
    Out = dos::RenameResult::AlreadyExists;  // an open file is not renamed: access denied
  std::vector<PgResult> R;
  if (Out == dos::RenameResult::Done &&
      PgExchange(S,
                 {{"UPDATE " + PgCatalog(S) + " SET name = $2 WHERE id = $1",
                   {PgInt8(FromId), PgText(To)},
                   false}},
                 R) != StOk)
    Out = dos::RenameResult::Other;
  if (Finish(S, Out == dos::RenameResult::Done ? StOk : StFileNotFound) != StOk &&
      Out == dos::RenameResult::Done)
    Out = dos::RenameResult::Other;
  return Out;
}

int16_t PgRemoveFile(const std::string& Uri, const std::string& Name) {
  PgServer Own;
  PgServer* Conn = CatalogConnection(Uri, Own);
  if (!Conn) return StIoError;
  PgServer& S = *Conn;
  int16_t St = BeginCatalogWork(S, false);
  int64_t Id = 0, LockId = 0;
  if (St == StOk) St = LookUp(S, Name, Id, true, &LockId);
  if (St == StOk && !Id) St = StFileNotFound;
  if (St == StOk && !TryExclusive(S, LockId)) St = StFileInUse;
  std::vector<PgStmt> Work;
  if (St == StOk) St = DropTables(S, Id, Work);
  Work.push_back({"DELETE FROM " + PgCatalog(S) + " WHERE id = $1", {PgInt8(Id)}, false});
  std::vector<PgResult> R;
  if (St == StOk) St = PgExchange(S, Work, R);
  return Finish(S, St);
}

void PgStoreForgetAfterFork() {
  PgForgetAfterFork();
  PgForgetHoldsAfterFork();
  PgForgetLockSessionsAfterFork();
}

}  // namespace recmgr::engine
