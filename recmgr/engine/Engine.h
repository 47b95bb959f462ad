// The record manager's state: the files this process has open (one database
// connection each, shared by all handles on the file), the handles that position
// blocks name, and the call being served.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <span>
#include <string>
#include <vector>

#include "recmgr/engine/Backend.h"
#include "recmgr/engine/Format.h"
#include "recmgr/engine/LockSpace.h"
#include "recmgr/engine/Status.h"
#include "recmgr/engine/Store.h"
#include "recmgr/engine/FileKey.h"

namespace recmgr::engine {
// One record file open in this process.
struct OpenFile {
  const Backend* Of = nullptr;  // the backend that keeps it
  FilePlace Place;              // where it was opened
  std::string OpenKey;          // the backend's name for it among the files open here
  // What tells other programs that the file is open here (Backend.h); declared before
  // the store and the locks, so that it outlives them.
  std::unique_ptr<FileAnchor> Anchor;
  std::unique_ptr<Store> Storage;
  // The locks shared with other programs (records, the writer gate), and what this
  // process holds of them.
  std::unique_ptr<LockSpace> Locks;
  LockBook Book;
  FileDef Def;
  int Handles = 0;
  bool Exclusive = false;
  bool ReadOnlyConn = false;  // the file itself cannot be written

  // Write transaction of the commit policy.
  bool InTxn = false;
  int64_t FirstChangeMs = 0;
  int64_t NextPos = 1;                   // the next record's position
  int64_t NextSeq = 1;                   // orders duplicates by when they got their key value
  int64_t StoredPos = 0, StoredSeq = 0;  // the counters as the write transaction found them
  uint64_t Changes = 0;                  // raised by every change: running walks are stale then
  // How long the file's last commits took (the longest, fading), and what they cost in
  // milliseconds of commit per millisecond of window (the highest, fading): a window is
  // committed that much before its end, so that it is durable by then. -1 before the
  // first.
  int64_t CommitLeadMs = -1;
  double CommitCost = -1;
  // A window whose commit failed, or that a failed change took with it (18 disk full,
  // 2 anything else): from then on every call of this process that would write the
  // file answers it, until the file is closed, so that nothing acknowledged after the
  // lost window can be kept where the window is not. Told once a call answered it.
  int16_t Failed = StOk;
  bool FailureTold = false;

  // An encrypted file (owner mode 2): its key, while the file is open.
  FileKeyPtr Key;
};

// What a handle reads along: a key path forward or backward, or position order.
enum class CursorKind { None, KeyForward, KeyBackward, PhysForward, PhysBackward };

struct Cursor {
  std::unique_ptr<RecordWalk> Walk;
  CursorKind Kind = CursorKind::None;
  int Key = -1;
  uint64_t Changes = 0;
  int64_t StartMs = 0;  // CoarseNowMs() when it began
};

// One open position block.
struct Handle {
  bool Live = false;
  uint32_t Gen = 0;
  OpenFile* File = nullptr;
  bool ReadOnly = false;

  int64_t CurPos = 0;   // current record, 0 none
  int64_t PhysPos = 0;  // physical position, 0 none
  int PathKey = -1;     // key path position: key number, -1 none
  std::string PathK;    // ... and the sortable key, sequence and position there
  int64_t PathS = 0;
  int64_t PathPos = 0;
  Cursor Cur;
  StoredRecord Read;  // the last record a Get along a key read, its buffer used again
};

// The call being served, with its values as the record manager reads them.
struct Call {
  int Op = 0;  // without lock bias and key-only bias
  bool KeyOnly = false;
  int Lock = 0;  // 0 none, 1 to 4
  std::string& PosBlock;
  std::span<uint8_t> Data;
  int16_t& DataLen;
  std::string& KeyBuf;
  int KeyNum = 0;  // signed
  // The data length as an unsigned number, limited to the caller's area.
  std::size_t Avail() const;
};

// Handles and files (Handles.cpp).
Handle* FindHandle(const std::string& PosBlock);
Handle& NewHandle(OpenFile& File, std::string& PosBlock);
void FreeHandle(Handle& H);
OpenFile* FindOpenFile(const Backend& Of, const std::string& OpenKey);
OpenFile& AddOpenFile(std::unique_ptr<OpenFile> File);
void DropOpenFile(OpenFile& File);
std::vector<std::unique_ptr<OpenFile>>& OpenFiles();
std::deque<Handle>& HandleList();
void DropCursor(Handle& H);
void DropFileCursors(OpenFile& File);
void ForgetAfterFork();

// The storage of files (Storage.cpp): the page cache budget shared by the open
// files, and the end of a file's connection. A file that is being filled lends most
// of its share to the others, except Building, which is about to build its indexes.
void ShareCacheBudget(const OpenFile* Building = nullptr);
// Ends the connection of a file that no handle needs any more; its status is that of
// the final checkpoint.
int16_t CloseStorage(OpenFile& File);

// The commit policy (Commit.cpp).
int64_t NowMs();
// The same clock read at its tick of a few milliseconds, at a fraction of the cost:
// for ages far longer than that tick, asked on every call.
int64_t CoarseNowMs();
int16_t BeginWrite(OpenFile& File);               // before any change
int16_t FinishWrite(OpenFile& File, int16_t St);  // after it, whatever its status
// Commits File's window (held while a transaction is active). When the commit fails
// the window is rolled back and the file is failed (see OpenFile::Failed); the status
// is the commit's.
int16_t CommitFile(OpenFile& File);
// When File's open window must be committed so that it is durable RECMGR_COMMIT_MS
// after its first change.
int64_t WindowDue(const OpenFile& File);
// At the start of every call: commits every window that is due.
void CommitDue();
// Marks File failed with St (18 stays 18, anything else becomes 2); the first failure
// stays. Told: the call being served answers it.
void FailFile(OpenFile& File, int16_t St, bool Told);
// What a call on H answers for its file's failure before it is served: the failure
// for a call that would write (and for Close while no call has answered it), else 0.
int16_t FailureAnswer(int Op, const Handle& H);
// Program end, Reset and Stop: aborts an active transaction, then commits and closes
// every file. Returns the first failure.
int16_t CommitEverything();
int BusyTimeoutMs();
// The settings from the environment, read at every Open and at load, never on the way
// of a call that reads or writes: RECMGR_COMMIT, RECMGR_COMMIT_MS, RECMGR_BUSY_MS, and
// RECMGR_CACHE_MB and RECMGR_READAHEAD_MB (ReadStorageSettings, Storage.cpp).
void ReadSettings();
void ReadStorageSettings();

// Record access shared by the operations (Records.cpp).
// The record at Pos, checked; Found false when there is none.
int16_t ReadRecord(OpenFile& File, int64_t Pos, StoredRecord& Rec, bool& Found);
// Writes the record into the caller's area as far as it fits, the length written into
// the data length: 0, or 22 when it was cut.
int16_t DeliverRecord(Call& C, std::string_view Data);
int16_t DeliverBytes(Call& C, const void* Data, std::size_t Len);
// Writes the key value of Key in Data into the key buffer.
void DeliverKey(Call& C, const KeyDef& Key, std::string_view Data);
// Sets the handle's positions onto a record found along Key (Key -1: none).
void PlaceHandle(Handle& H, int Key, int64_t Pos, const KeyEntry& Entry);

// Operations, each in its own file; recmgr/Operations.h names the handler of each code.
int16_t ServeOpen(Call& C);
int16_t ServeClose(Call& C, Handle& H);
int16_t ServeCreate(Call& C);
int16_t ServeStat(Call& C, Handle& H);
int16_t ServeInsert(Call& C, Handle& H);
int16_t ServeUpdate(Call& C, Handle& H);
int16_t ServeDelete(Call& C, Handle& H);
int16_t ServeGetKey(Call& C, Handle& H);
int16_t ServeStep(Call& C, Handle& H);
int16_t ServeGetPosition(Call& C, Handle& H);
int16_t ServeGetDirect(Call& C, Handle& H);
// Get Next and Previous Extended, Step Next and Previous Extended (36 to 39), and
// Insert Extended (40).
int16_t ServeExtended(Call& C, Handle& H);
int16_t ServeInsertExtended(Call& C, Handle& H);
// Create and Drop Supplemental Index (Indexes.cpp), and the check at every call on
// an open file that follows a definition another process changed (a failure to look
// is left to the operation's own reads, which meet it too).
int16_t ServeCreateIndex(Call& C, Handle& H);
int16_t ServeDropIndex(Call& C, Handle& H);
// Whether the call needs no look at the definition: it is this process's own, or the
// call steps a running walk.
bool DefinitionStands(const Call& C, Handle& H);
// Follows a definition another process changed; true when the look holds a read of the
// file open, which the caller ends with the store's EndCall.
bool FollowDefinition(const Call& C, Handle& H);
// Opens the connection of File again on the file now at its path (with File.Key), in
// place of the one it had (OpenClose.cpp).
int16_t ReopenStore(OpenFile& File);
// Before the first write of a file of an older format: brings it to the current one
// (a local file; the handles keep their positions).
int16_t UpgradeForWrite(OpenFile& File);
// Insert's work once its checks passed and the write transaction is open: stores the
// record of C's data (length C.Avail()), and places the handle on it.
int16_t InsertRecord(Call& C, Handle& H);

// Transactions (Transactions.cpp). While one is active, no file's changes are
// committed until End; Abort rolls every touched file back.
bool CommitHeld();
// SQLite rolled a touched file back on its own after a failure St: End answers it.
void NoteTransactionBroken(int16_t St);
int16_t AbortTransaction();  // none active: nothing happens
// Rolls back the file's write transaction; handles whose current record was undone
// lose it.
int16_t RollBackFile(OpenFile& File);
void ForgetTransaction();  // in a child of fork
// Closes the file's storage once no handle and no active transaction needs it; the
// status is that of closing it.
int16_t ReleaseIfUnused(OpenFile& File);
int16_t ServeBeginTran(Call& C);
int16_t ServeEndTran(Call& C);
int16_t ServeAbortTran(Call& C);

// Extension name (Extend.cpp); Stat shows it in the key buffer.
int16_t ServeExtend(Call& C, Handle& H);
int16_t StatExtension(Call& C, OpenFile& File);

// Owner names (Owner.cpp). CheckOwner is Open's test of the owner name in the data
// buffer; ReadOnly tells that the file opens for reading only.
int16_t ServeSetOwner(Call& C, Handle& H);
int16_t ServeClearOwner(Call& C, Handle& H);
int16_t CheckOwner(const Call& C, OpenFile& File, bool& ReadOnly);

// Encrypted files (Owner.cpp): the file written anew by its backend, encrypted under
// Name (its owner hash Hash, mode 2) or decrypted without an owner; the file must be
// open in no other process (85), and its handles here go on with their positions.
int16_t EncryptOpenFile(OpenFile& File, const std::string& Name, const std::string& Hash);
int16_t DecryptOpenFile(OpenFile& File);

// Operations on the record manager as a whole (Control.cpp): no position block.
int16_t ServeSetDirectory(Call& C);
int16_t ServeGetDirectory(Call& C);
int16_t ServeVersion(Call& C);
int16_t ServeReset(Call& C);
int16_t ServeStop(Call& C);

// File Services (90), in FileServices.cpp: holds, journals and identity of whole files.
int16_t ServeFileServices(Call& C);

// Unlock (27), in RecordLocks.cpp.
int16_t ServeUnlock(Call& C, Handle& H);

// The rest of Open, once the file is known: a file this process has open already gets
// another handle as the mode allows; the handle is made when the owner name passes.
int16_t ShareOpenFile(OpenFile& File, int Mode);
// NameProven: the owner name was proven already (it opened an encrypted file).
int16_t AddHandle(Call& C, OpenFile& File, int Mode, bool NameProven = false);
// Commits what this process's open files where Place lies hold, for work on another
// connection there (unless a transaction keeps it: then that work waits at most the busy
// time and answers 85).
void SettleFilesAt(const FilePlace& Place);
}  // namespace recmgr::engine
