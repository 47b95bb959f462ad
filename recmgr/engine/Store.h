// The storage layer: where a record file's records, key entries and metadata are
// kept. The operations speak of records, keys and positions through this interface
// only; how a backend stores them (SQLite tables on a local disk, or a server) is its
// own business.
//
// Every function answers a status of the call's vocabulary: 0, or what the caller
// should answer (2 I/O error or damaged record, 18 disk full, 46 no write access, 85
// busy...). Nothing here throws.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "recmgr/engine/Format.h"

namespace recmgr::engine {
// A record's entry on one key: its value encoded so that entries compare as bytes,
// and the sequence number that orders duplicates by when they got their value.
struct KeyEntry {
  std::string K;
  int64_t S = 0;
  bool operator==(const KeyEntry&) const = default;
};

// The entries of one record, one per key; empty where a key leaves the record out.
using KeyEntries = std::vector<std::optional<KeyEntry>>;

// A record as a read found it; along a key, with the entry the read went through.
struct StoredRecord {
  int64_t Pos = 0;
  std::string Data;
  KeyEntry Entry;
};

// What a record file keeps beside its records.
struct FileMeta {
  std::string Spec;  // the bytes Create was given
  int64_t NextPos = 1;
  int64_t NextSeq = 1;
  std::string Extension;  // empty: none
  std::string OwnerHash;  // empty: none
  int OwnerMode = 0;
};

enum class Direction { Forward, Backward };

// Where a walk along a key starts. Forward: every entry, values >= the bound, values
// > the bound, entries after the bound entry (value, sequence). Backward the same
// with <= and <.
enum class StartAt { Everything, AtOrPast, Past, PastEntry };

// A record as a walk holds it: its bytes and its entry (along a key) as views into the
// walk's own memory, valid until the walk steps again or ends.
struct RecordView {
  int64_t Pos = 0;
  std::string_view Data;
  std::string_view K;
  int64_t S = 0;
};

// A walk kept open between calls: along a key, or in position order. Destroying it
// gives back what it holds.
class RecordWalk {
 public:
  virtual ~RecordWalk() = default;
  // The next record, Found false at the end. A record whose bytes fail their check
  // answers StIoError with Rec.Pos set, and the walk can go on after it.
  virtual int16_t Next(StoredRecord& Rec, bool& Found) = 0;
  // The same without a copy, for readers of many records that take a few bytes of
  // each. A backend that has nothing better reads into a record of the walk's own.
  virtual int16_t NextView(RecordView& Rec, bool& Found) {
    int16_t St = Next(Held, Found);
    Rec = RecordView{Held.Pos, Held.Data, Held.Entry.K, Held.Entry.S};
    return St;
  }
  // True when the walk holds no read of the file open and can tell that no other
  // connection has committed to the file since it read what it still hands out.
  virtual bool Unchanged() { return false; }
  // Gives up what the walk holds of its file (its read) and keeps the walk itself, for
  // its store to aim anew at the next walk of the same handle (WalkKey, WalkPositions).
  // False for a walk that cannot be kept: it is destroyed.
  virtual bool Park() { return false; }
  // What the walk reads through, for its store to know its own walks (none: nullptr).
  virtual const void* Source() const { return nullptr; }

 private:
  StoredRecord Held;
};

class Store {
 public:
  virtual ~Store() = default;

  // The file format this store reads: its schema version.
  virtual int Format() const = 0;

  // ---- Metadata.
  virtual int16_t ReadMeta(FileMeta& Meta) = 0;
  virtual int16_t ReadCounters(int64_t& NextPos, int64_t& NextSeq) = 0;
  virtual int16_t WriteCounters(int64_t NextPos, int64_t NextSeq) = 0;
  virtual int16_t WriteExtension(const std::string& Name) = 0;
  // An empty hash clears the owner.
  virtual int16_t WriteOwner(const std::string& Hash, int Mode) = 0;

  // ---- The write transaction. Begin waits for other writers up to the busy time.
  virtual int16_t Begin() = 0;
  virtual int16_t Commit() = 0;
  // Work that follows a commit and that no change waits for (folding a long log into
  // the file): kept out of Commit, so that a commit takes the time of its own changes.
  virtual void AfterCommit() {}
  virtual int16_t Rollback() = 0;
  // False once a failed statement made the backend roll the transaction back itself.
  virtual bool InWrite() const = 0;
  // Whether the open write transaction only rewrote records in place (no key value,
  // counter or definition changed), and the backend keeps other writers off those
  // records by itself until its commit has completed: then the next writer may begin
  // while this commit completes.
  virtual bool NextWriterMayBegin() const { return false; }
  // Whether another process's commit may still be completing while this one writes
  // (it let this one in early, above): then a read made inside this process's own write
  // transaction is not current by that alone.
  virtual bool WritersOverlap() const { return false; }
  // Whether the commit carries the window's changes (a server: they travel with it), so
  // that it takes the longer the longer the window gathered them.
  virtual bool CommitCarriesWindow() const { return false; }
  // Called right after Begin when the transaction fills a file that has never held a
  // record and nothing commits it before the file is closed: the backend may then keep
  // key entries out of its indexes and build those indexes at once before the commit.
  // Unique keys refuse a value that repeats all the same; reads along those keys,
  // counts and checks within the transaction see every entry; other processes see the
  // file only as committed.
  virtual void DeferIndexes() {}
  // True while DeferIndexes keeps entries out of the indexes: until the commit builds
  // them, the file only gains pages at its end and needs few of them in its cache.
  virtual bool Filling() const { return false; }
  // A number that changes whenever another connection has committed to the file since
  // the last look; -1 when the backend cannot tell (then every read counts as stale).
  virtual int64_t DataVersion() { return -1; }

  // ---- Records.
  // True when the backend can tell at once, before the record's entries are made, that
  // inserting Data would repeat the value of a unique key (Insert would answer 5).
  virtual bool Repeats(std::string_view /*Data*/) { return false; }
  virtual int16_t Insert(int64_t Pos, std::string_view Data, const KeyEntries& Keys) = 0;
  // Rewrites the record at Pos; only the keys whose entry differs between Old and New
  // are touched.
  virtual int16_t Update(int64_t Pos, std::string_view Data, const KeyEntries& Old,
                         const KeyEntries& New) = 0;
  virtual int16_t Delete(int64_t Pos, const KeyEntries& Old) = 0;
  // The record at Pos (checked) and, when Entries is given, its entries on every key.
  virtual int16_t Read(int64_t Pos, StoredRecord& Rec, KeyEntries* Entries, bool& Found) = 0;

  // ---- Walks. Walk may come in holding a walk given up earlier (RecordWalk::Park),
  // which a store may aim anew instead of making another; any other is replaced.
  virtual int16_t WalkKey(int Key, Direction Dir, StartAt From, const KeyEntry& Bound,
                          std::unique_ptr<RecordWalk>& Walk) = 0;
  // Position order from the start (After 0) or after/before position After.
  virtual int16_t WalkPositions(Direction Dir, int64_t After,
                                std::unique_ptr<RecordWalk>& Walk) = 0;

  // ---- Keys added to and dropped from an open file, inside the write transaction and
  // atomic there: on any failure nothing of it stays and the transaction goes on.
  // AddKey indexes every record on the last key of Def (a definition of this file with
  // one key more), each entry with the sequence SeqBase + the record's position, and
  // keeps Def as the file's definition; a unique key that two records share gives 5.
  // (A backend without them answers 41; one whose definition never changes under it
  // need not follow.)
  virtual int16_t AddKey(const FileDef&, int64_t) { return StNotAllowed; }
  // DropKey removes key Key; the keys after it move down by one. Def is the
  // definition without it.
  virtual int16_t DropKey(const FileDef&, int) { return StNotAllowed; }
  // Whether the file's definition changed since the engine last asked, other than by
  // this connection's own key changes (another connection's, or a rollback's); if so,
  // Changed is set and Def receives the definition now in force. Begin
  // answers 85 when the definition changed since this connection last looked.
  // With HoldRead, the look opens a read of the file that lasts until EndCall, so that
  // a call that only reads looks and reads in one snapshot, at the cost of one.
  virtual int16_t FollowDefinition(FileDef&, bool& Changed, bool /*HoldRead*/) {
    Changed = false;
    return StOk;
  }
  virtual void EndCall() {}
  // A read that looks afterwards: the engine may serve an unlocked Get along a key or
  // Get Direct without looking first when BeginQuickRead answers true. The backend then
  // notes at the call's first read whether the file changed since the last look, and
  // looks at the definition in that same snapshot when it did; a definition that
  // changed stops the read before it hands anything out. QuickReadUnsure ends the quick
  // read and tells whether the engine must look and serve the call again: no read
  // happened, or the definition changed under it.
  virtual bool BeginQuickRead() { return false; }
  virtual bool QuickReadUnsure() { return true; }

  // ---- Counts: records, and distinct values of each key.
  virtual int16_t Count(uint32_t& Records, std::vector<uint32_t>& Distinct) = 0;

  // ---- Whole-file checks: the backend's own, then every record against its check
  // and its key entries. 0 or StNotRecordFile (or an I/O status).
  virtual int16_t Verify() = 0;

  // Gives back the page cache budget for this file.
  virtual void SetCacheKiB(int64_t KiB) = 0;

  // Ends the connection. Alone: no other process has the file open, so what is
  // committed is copied from the backend's log into the file itself. A failure there
  // is reported (18, 2); the committed data stays safe in the log.
  virtual int16_t Close(bool Alone) = 0;
  // Ends the connection leaving the file exactly as it is (a file that failed its
  // checks, or a child of fork that must not touch its parent's locks).
  virtual void Abandon() = 0;
};

// What the walks of the process may hold at once of records read ahead of the caller,
// in bytes (RECMGR_READAHEAD_MB).
int64_t ReadAheadBudget();

// The checksum every record carries: over its bytes and its position.
uint64_t RecordChecksum(int64_t Pos, std::string_view Data);
}  // namespace recmgr::engine
