// The pieces of the server backend that its files share.
#pragma once

#include <array>
#include <memory>
#include <string>
#include <vector>

#include "recmgr/engine/LockSpace.h"
#include "recmgr/engine/Store.h"
#include "recmgr/engine/backends/pg/PgServer.h"
#include "recmgr/format/FileFormat.h"

namespace recmgr::engine {
// The layout of a file's tables follows the record files' format number.
using format::CurrentFormat;

// The statements of one file, made once from its definition.
struct PgTexts {
  struct KeyTexts {
    std::string InsertEntry;  // head of a multi-row insert of (k, s, pos)
    std::string AddEntry, AddUnique, DeleteEntry, DeleteOwnEntry, Probe, Highest;
    std::string Values;  // every value of a unique key, $1 at most
    // Batches of rows (pos, k, s, data, sum), $1 their number: forward Everything,
    // AtOrPast, Past, PastEntry, then backward the same.
    std::array<std::string, 8> Walks;
  };
  std::string ReadMeta, ReadCounters, WriteCounters, WriteExtension, WriteOwner;
  // The catalog row's stamp (the transaction that last wrote it), and the touch that
  // every write transaction gives the row, so that the stamp tells who wrote last.
  std::string ReadStamp, Touch;
  std::string InsertRecord, UpdateRecord, DeleteRecord, ReadRecord, Count;
  std::array<std::string, 2> Positions;  // forward after $2, backward before $2
  std::vector<KeyTexts> Keys;
};

PgTexts MakePgTexts(const PgServer& Srv, int64_t Id, const FileDef& Def);
// The table of key K's entries: (k, s, pos), ordered by k (and s for duplicates).
std::string PgKeyTableDdl(const PgServer& Srv, int64_t Id, std::size_t K, bool Dup);

// The catalog row (spec, next_pos, next_seq, extension, owner, owner_mode) as metadata.
int16_t PgMetaFrom(const PGresult* R, FileMeta& Meta);
// Reads the catalog row of file Id.
int16_t PgReadMeta(PgServer& Srv, const PgTexts& T, int64_t Id, FileMeta& Meta);
int16_t PgVerifyFile(PgServer& Srv, const PgTexts& T, const FileDef& Def, int64_t Id);

int16_t MakePgStore(PgServer& Srv, int64_t Id, int64_t FileLock, const FileDef& Def, bool Exclusive,
                    std::unique_ptr<Store>& Out);

// Advisory lock keys, from a file's lock id (unique in the database): the file while
// open, the file while written, the catalog while files come and go. Record locks use
// the two-number form (lock id, position).
int64_t FileLockKey(int64_t FileLock);
int64_t WriteLockKey(int64_t FileLock);
// The locks the engine shares through a lock space (gate, turnstile, closing mark), by
// their kind; records are (file lock id, position).
int64_t SharedLockKey(int64_t FileLock, int Kind);
int64_t CatalogLockKey();

// The lock space of a file open on the server (PgLocks.cpp).
std::unique_ptr<LockSpace> MakePgLockSpace(PgServer& Srv, int64_t FileLock);

// How long a lock may be waited for (the busy time).
int PgBusyMs();

// ---- The lock table (PgLockTable.cpp) and the lock session (PgLockSession.cpp) ----
// A lock: the space 0 holds the single-number keys above, a file's lock id its record
// locks (by position).
struct PgLockName {
  int64_t Space = 0, Key = 0;
  bool Exclusive = true;
  auto operator<=>(const PgLockName&) const = default;
};
// Makes the drive's lock table and its functions when it has none (a drive of an
// earlier version): 0, 46 without the rights to, 2.
int16_t PgEnsureLockTable(PgServer& S);
int16_t PgEnsureLockTable(PGconn* C, const std::string& QSchema);
// "SELECT schema.Function" of the lock table's functions: take(space, key, exclusive,
// times), free(space, key, exclusive), and inside a transaction hold(space, key) (waits
// up to the lock timeout) and check(space, key) (true: no other session holds it).
std::string PgLockCall(const std::string& QSchema, const char* Function);

enum class PgGot { Yes, Busy, Error };
// The lock of an open file (shared, or exclusive for an open alone).
PgLockName PgOpenLock(int64_t FileLock, bool Exclusive);
// One try at a lock for this process, on its lock session with the server of Uri; the
// status of an error in St (2, or 46 without rights on the lock table). Unless Sure, a
// lock another row holds is busy without a look whether its holder lives (the cheap
// try of a waiter; PgSureAgain says when a waiter looks again, every 100 ms).
// With File: L is that file's write lock, and Row gets its catalog row as read right
// after the lock came (the columns of PgMetaFrom, then the stamp, then whether it came).
PgGot PgTakeLock(const std::string& Uri, const PgLockName& L, int16_t* St = nullptr,
                 bool Sure = true, int64_t File = 0, PgResult* Row = nullptr);
constexpr int PgWriteStampColumn = 6, PgWriteGotColumn = 7;
bool PgSureAgain(int64_t& LastSureMs);
// Tries until DeadlineMs (NowMs clock) with a short backoff.
PgGot PgWaitLock(const std::string& Uri, const PgLockName& L, int64_t DeadlineMs,
                 int16_t* St = nullptr, int64_t File = 0, PgResult* Row = nullptr);
// Until a notice that a lock was freed, or UntilMs; with the engine lock released
// meanwhile when ReleaseEngine.
void PgAwaitFree(const std::string& Uri, int64_t UntilMs, bool ReleaseEngine);
// The end of a wait: notices are not listened to any more.
void PgEndWait(const std::string& Uri);
// Gives a lock up once; AnswerLater does not wait for the server to have done it.
void PgFreeLock(const std::string& Uri, const PgLockName& L, bool AnswerLater = false);
// True once when L went with a lost lock session and another program took it.
bool PgLockLost(const std::string& Uri, const PgLockName& L);
// Notices a lock session that the server ended and takes its locks again: true when
// some were lost since the last time this was asked.
bool PgSettleLockSession(const std::string& Uri);
// Another session with the server of Uri stopped answering: the lock session is given
// up too, and a new one not tried within a second.
void PgLockSessionStalled(const std::string& Uri);
void PgForgetLockSessionsAfterFork();

// The id of the file named Name (0 none) and its lock id (0 when its tables are missing).
int16_t PgLookUpFile(PgServer& Srv, const std::string& Name, int64_t& Id, int64_t& LockId);

// The connection that holds this process's holds on the server of Uri (PgHolds.cpp),
// if there is one; catalog work runs on it, so that the holds do not stand in its way.
PgServer* PgHoldConnection(const std::string& Uri);
bool PgIsHoldConnection(const PgServer& Srv);
void PgForgetHoldsAfterFork();

// The catalog table and a file's tables, quoted.
std::string PgCatalog(const PgServer& Srv);
std::string PgFileTable(const PgServer& Srv, int64_t Id, const std::string& Part);

}  // namespace recmgr::engine
