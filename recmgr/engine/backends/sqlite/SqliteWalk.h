// Walks over a record file's SQLite connection: along a key or in position order, kept
// open between calls, and the read-ahead of a long walk along a key. What they need of
// the connection they read is a WalkSource.
#pragma once

#include <sqlite3.h>

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "recmgr/engine/Store.h"

namespace recmgr::engine {

// Where a walk that may read ahead was given up before its end: the last entry it
// handed out, and how many records it handed out. The engine gives a walk up once its
// file changed (and a walk record by record once the commit window has passed) and goes
// on with a new one from that entry. That one reads ahead at once when a batch of as
// many records as the walk before it handed out pays, well beyond what it costs record by
// record; otherwise it reads record by record all its life. (A walk given up at every
// commit window would otherwise start over each time, record by record and then with
// small batches, and throw away the rest of its last batch.)
struct AheadHint {
  std::string K;
  int64_t S = 0;
  std::size_t Served = 0;
  double Misses = -1;  // of a walk record by record: the pages it missed a record
};

// The connection of a file as its walks and statements see it.
class WalkSource {
 public:
  virtual sqlite3* Connection() const = 0;
  // The pool of prepared statements: Take lends one for Sql (null when it cannot be
  // made), Give takes it back; Made is TextsMade() when it was taken, so that one of
  // texts made anew since is thrown away.
  virtual sqlite3_stmt* Take(const std::string& Sql) = 0;
  virtual void Give(const std::string& Sql, sqlite3_stmt* S, uint64_t Made) = 0;
  virtual uint64_t TextsMade() const = 0;
  // At a walk's steps: false when the file's definition changed under a quick read.
  virtual bool QuickReadFollows() = 0;
  // 0 when the bytes in column DataCol of Q (and the checksum after them) make a good
  // record at Pos; otherwise what reading it answers.
  virtual int16_t CheckRecord(int64_t Pos, std::string_view Data, sqlite3_stmt* Q,
                              int DataCol) const = 0;
  // Changes whenever another connection has committed to the file; -1 when unknown.
  virtual int64_t DataVersion() = 0;
  // The file's pages, and how many of them its share of the page cache holds.
  virtual void CacheFit(double& FilePages, double& CachePages) = 0;
  // A walk reading ahead lends Bytes of the file's page cache (gives them back when
  // negative).
  virtual void LendCache(int64_t Bytes) = 0;
  // The hints of walks given up, by their read-ahead texts.
  virtual std::map<const std::string*, AheadHint>& AheadHints() = 0;

  int16_t Exec(const char* Sql);
  int16_t Failure() const;  // the connection's last error as a status

 protected:
  ~WalkSource() = default;
};

// A prepared statement lent by the pool; it goes back when this goes.
class Stmt {
 public:
  Stmt(WalkSource& From, const std::string& Text)
      : Owner(From), Sql(Text), S(From.Take(Text)), Made(From.TextsMade()) {}
  ~Stmt() {
    if (S) Owner.Give(Sql, S, Made);
  }
  Stmt(const Stmt&) = delete;
  Stmt& operator=(const Stmt&) = delete;
  sqlite3_stmt* operator*() const { return S; }
  explicit operator bool() const { return S != nullptr; }

 private:
  WalkSource& Owner;
  const std::string& Sql;
  sqlite3_stmt* S = nullptr;
  uint64_t Made = 0;
};

inline void BindBytes(sqlite3_stmt* Q, int Col, std::string_view Bytes) {
  sqlite3_bind_blob(Q, Col, Bytes.data(), static_cast<int>(Bytes.size()), SQLITE_STATIC);
}

inline std::string_view ColumnBytes(sqlite3_stmt* Q, int Col) {
  const void* P = sqlite3_column_blob(Q, Col);
  return P ? std::string_view(static_cast<const char*>(P),
                              static_cast<std::size_t>(sqlite3_column_bytes(Q, Col)))
           : std::string_view();
}

// A walk's statement reads rows of (pos, k, s, data, sum).
//
// A walk along a key over an index on the bytes reads ahead once it has stepped a while
// and its steps kept missing the page cache: it takes the next entries from the index
// alone, reads their records in position order (neighbours in the file come in one
// page fetch, where the key's order would fetch a page for nearly every record), and
// hands them out in the key's order. Batches grow to what the process's read-ahead
// budget allows, in memory taken from the file's cache. The records come from one
// snapshot, and the walk holds no read of the file while it hands them out; past the
// commit window it runs on only while no other connection has committed since
// (Unchanged).
class SqliteWalk final : public RecordWalk {
 public:
  SqliteWalk(WalkSource& Owner, const std::string& Sql) : Store(Owner) { Q.emplace(Owner, Sql); }
  ~SqliteWalk() override;
  bool Ready() const { return static_cast<bool>(*Q); }
  sqlite3_stmt* Statement() const { return **Q; }
  // Binds the walk's bound value, kept by the walk as long as its statement runs.
  void Bind(const std::string& Value) {
    Bound = Value;
    BindBytes(**Q, 1, Bound);
  }
  // The walk's key lies in the record's bytes, Len bytes at Pos (the statement leaves
  // the key column empty).
  void KeyInRecord(std::size_t Pos, std::size_t Len) {
    KeyPos = Pos;
    KeyLen = Len;
  }
  // When this walk ends, it goes on with Sql bound to the same value.
  void ThenWith(const std::string& Sql) { Rest = &Sql; }
  // The walk may read ahead with Texts (the same value, then past it) and reads the
  // records with Read; every record is Len bytes long.
  void MayReadAhead(const std::string* Texts, const std::string& Read, std::size_t Len) {
    AheadTexts = Texts;
    ReadText = &Read;
    RecLen = Len;
  }
  // The walk goes on after entry (K, S), where a walk was given up (Hint).
  void GoOn(const AheadHint& Hint);

  int16_t Next(StoredRecord& Rec, bool& Found) override;
  int16_t NextView(RecordView& Rec, bool& Found) override;
  bool Unchanged() override;

 private:
  // Entry I of a batch has its record's bytes at I * RecLen in Records.
  struct Entry {
    int64_t Pos, S;
    int16_t St;  // 0, or what reading the record answered
  };
  using PosOf = std::pair<int64_t, uint32_t>;  // an entry's position, and the entry

  // One of the first AheadAfter steps, which decide whether the walk reads ahead.
  void CountStep(const RecordView& Rec);
  // Whether batches of W entries would fetch fewer pages a record than Share of what this
  // walk fetches record by record (Misses a record; when negative, as over a file whose
  // records lie in no order of the key).
  bool AheadPays(std::size_t W, double Share, double Misses = -1) const;
  // The entries a batch may hold now, by the process's budget and what other walks hold.
  std::size_t Room() const;
  int16_t NextAhead(RecordView& Rec, bool& Found);

  // The next batch: its entries from the index, then their records in position order,
  // all in one read of the file.
  int16_t Fill();

  // Entries after (LastK, LastS): of the same value, or past it.
  int16_t Collect(const std::string& Sql, bool Same);

  int16_t ReadRecords();

  // Pages the file's connection did not find in its cache so far.
  int CacheMisses() const;

  // What the walk holds once the room for Want records is there.
  std::size_t Held() const;
  // What the walk holds is now Bytes: its share of the process's budget, and what it
  // lends of its file's cache.
  void Hold(std::size_t Bytes);
  void Give();

  // A walk reads ahead after AheadAfter steps of which at least one in eight missed
  // the page cache, on a file larger than its cache holds (a walk whose pages are or
  // will be in the cache costs less record by record), when its batches can be large
  // enough to pay (AheadPays);
  // its first batch holds MinBatch entries, and each next one twice as many, up to
  // the budget.
  static constexpr int AheadAfter = 256;
  static constexpr std::size_t MinBatch = 512;

  WalkSource& Store;
  std::optional<Stmt> Q;
  std::string Bound;
  const std::string* Rest = nullptr;
  std::size_t KeyPos = 0, KeyLen = 0;
  bool Ended = false;

  const std::string* AheadTexts = nullptr;  // none: the walk does not read ahead
  const std::string* ReadText = nullptr;
  std::size_t RecLen = 0;
  int Steps = 0;         // up to AheadAfter
  int MissesBefore = 0;  // CacheMisses() at the first step
  bool Ahead = false;    // reading ahead
  std::string LastK;     // the last entry read ahead, or stepped before that
  int64_t LastS = 0;
  std::size_t Want = MinBatch / 2;
  std::size_t Handed = 0;  // records handed out
  bool Hinted = false;     // went on after a walk given up: its first batch is the hint's
  bool AfterHint = false;  // that batch is read
  std::string HandedK;     // the last entry handed out before the batch
  int64_t HandedS = 0;
  bool Short = false;  // the last batch reached the end
  std::vector<Entry> Batch;
  std::vector<PosOf> Order;
  std::unique_ptr<char[]> Records;  // room for RecordsRoom records
  std::size_t RecordsRoom = 0;
  std::size_t Served = 0;
  int64_t Version = -1;  // the file's data version when the batch was read
  int64_t Holds = 0;     // this walk's share of what the walks of the process hold
};
}  // namespace recmgr::engine
