// Walks over a record file's SQLite connection, and the read-ahead of a long walk along
// a key (see SqliteWalk.h).
#include "recmgr/engine/backends/sqlite/SqliteWalk.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "recmgr/engine/backends/sqlite/SqliteParts.h"

namespace recmgr::engine {
namespace {
// What the read-ahead of every walk of the process holds, in bytes.
int64_t AheadHeld = 0;
}  // namespace

int16_t WalkSource::Exec(const char* Sql) {
  return SqliteStatus(sqlite3_exec(Connection(), Sql, nullptr, nullptr, nullptr));
}

int16_t WalkSource::Failure() const { return SqliteStatus(sqlite3_errcode(Connection())); }

SqliteWalk::~SqliteWalk() {
  // A long walk given up before the end: the walk that goes on from here knows how far
  // this one got. (A short one, a Get Equal say, leaves nothing.)
  if (AheadTexts && !Ended && Handed >= AheadAfter) {
    AheadHint Hint{HandedK, HandedS, Handed, -1};
    if (!Ahead && Q && **Q) {
      // The statement still stands on the row it handed out last.
      std::string_view Data = ColumnBytes(**Q, 3);
      Hint.K.assign(Data.substr(std::min(KeyPos, Data.size()), KeyLen));
      Hint.S = sqlite3_column_int64(**Q, 2);
      Hint.Misses = static_cast<double>(CacheMisses() - MissesBefore) / static_cast<double>(Handed);
    }
    if (Ahead && Served > 0) {
      Hint.K.assign(Records.get() + (Served - 1) * RecLen + std::min(KeyPos, RecLen),
                    std::min(KeyLen, RecLen - std::min(KeyPos, RecLen)));
      Hint.S = Batch[Served - 1].S;
    }
    Store.AheadHints()[AheadTexts] = std::move(Hint);
  }
  Hold(0);
}

void SqliteWalk::GoOn(const AheadHint& Hint) {
  Steps = AheadAfter;  // decided here
  // Reading ahead has to pay well: the batches of a walk given up again are cut short.
  MissesBefore = CacheMisses();
  if (!AheadPays(std::min(Hint.Served, Room()), 0.75, Hint.Misses)) return;
  Ahead = Hinted = true;
  LastK = HandedK = Hint.K;
  LastS = HandedS = Hint.S;
  Want = std::max<std::size_t>(Hint.Served / 2, MinBatch / 2);
}

int16_t SqliteWalk::Next(StoredRecord& Rec, bool& Found) {
  RecordView View;
  int16_t St = NextView(View, Found);
  if (!Found) return St;
  Rec.Pos = View.Pos;
  Rec.Entry.S = View.S;
  Rec.Entry.K.assign(View.K);
  Rec.Data.assign(View.Data);
  return St;
}

int16_t SqliteWalk::NextView(RecordView& Rec, bool& Found) {
  Found = false;
  if (Ended) return StOk;
  if (Ahead) return NextAhead(Rec, Found);
  int Rc = sqlite3_step(**Q);
  if ((Rc == SQLITE_ROW || Rc == SQLITE_DONE) && !Store.QuickReadFollows()) {
    Ended = true;  // the file's definition changed: the engine serves the call again
    return StIoError;
  }
  while (Rc == SQLITE_DONE && Rest) {
    Q.emplace(Store, *Rest);
    Rest = nullptr;
    if (!*Q) break;
    BindBytes(**Q, 1, Bound);
    Rc = sqlite3_step(**Q);
  }
  if (Rc != SQLITE_ROW) {
    Ended = true;
    if (!*Q) return SqliteStatus(sqlite3_errcode(Store.Connection()));
    return Rc == SQLITE_DONE ? StOk : SqliteStatus(Rc);
  }
  sqlite3_stmt* S = **Q;
  Found = true;
  Rec.Pos = sqlite3_column_int64(S, 0);
  Rec.S = sqlite3_column_int64(S, 2);
  std::string_view Data = ColumnBytes(S, 3);
  Rec.K = KeyLen ? Data.substr(std::min(KeyPos, Data.size()), KeyLen) : ColumnBytes(S, 1);
  int16_t St = Store.CheckRecord(Rec.Pos, Data, S, 3);
  Rec.Data = St == StOk ? Data : std::string_view();
  if (AheadTexts) {
    ++Handed;
    if (Steps < AheadAfter) CountStep(Rec);
  }
  return St;
}

void SqliteWalk::CountStep(const RecordView& Rec) {
  if (Steps++ == 0) MissesBefore = CacheMisses();
  if (Steps == AheadAfter && CacheMisses() - MissesBefore >= AheadAfter / 8 &&
      AheadPays(Room(), 1)) {
    // From the next step on, past this entry.
    LastK.assign(Rec.K);
    LastS = Rec.S;
    HandedK = LastK;
    HandedS = LastS;
    Ahead = true;
  }
}

// Also inside a transaction of the file's connection: a walk started anew would read
// the same snapshot, and this process's own changes end the walk anyway. (A walk given
// up in a transaction that stays open would start over every commit window and throw
// away the rest of its batch each time, reading more pages than a walk record by
// record.)
// Over a file whose records lie in no order of the key, a walk record by record misses
// the cache at about 1 - C/P of its steps (the cache holds C of the file's P pages),
// where a batch of W entries fetches P (1 - e^(-W/P)) pages (each page once, however
// many of the batch's records it holds). P counts the indexes' pages too: the estimate
// of a batch errs on the dear side.
bool SqliteWalk::AheadPays(std::size_t Entries, double Share, double Misses) const {
  double Pages = 0, Cached = 0;
  Store.CacheFit(Pages, Cached);
  if (Pages <= Cached) return false;
  double W = static_cast<double>(std::max(Entries, MinBatch));
  double BatchCost = Pages * -std::expm1(-W / Pages) / W;
  return BatchCost < Share * (Misses >= 0 ? Misses : 1 - Cached / Pages);
}

std::size_t SqliteWalk::Room() const {
  std::size_t Others = static_cast<std::size_t>(AheadHeld - Holds);
  std::size_t Budget = static_cast<std::size_t>(std::max<int64_t>(ReadAheadBudget(), 0));
  std::size_t EntryBytes = RecLen + sizeof(Entry) + sizeof(PosOf);
  return Budget > Others ? (Budget - Others) / EntryBytes : 0;
}

bool SqliteWalk::Unchanged() {
  if (!Ahead || Q || Version < 0) return false;
  return Store.DataVersion() == Version;
}

int16_t SqliteWalk::NextAhead(RecordView& Rec, bool& Found) {
  if (Served == Batch.size()) {
    int16_t St = Short ? StOk : Fill();
    if (St != StOk || Batch.empty() || Served == Batch.size()) {
      Ended = true;
      Give();
      return St;
    }
  }
  std::string_view Data(Records.get() + Served * RecLen, RecLen);
  const Entry& E = Batch[Served++];
  ++Handed;
  Found = true;
  Rec.Pos = E.Pos;
  Rec.S = E.S;
  Rec.K = Data.substr(std::min(KeyPos, Data.size()), KeyLen);
  Rec.Data = E.St == StOk ? Data : std::string_view();
  return E.St;
}

int16_t SqliteWalk::Fill() {
  Q.reset();  // the walk's statement ends, and with it its read
  if (!Batch.empty()) {
    const char* Last = Records.get() + (Batch.size() - 1) * RecLen;
    HandedK.assign(Last + std::min(KeyPos, RecLen),
                   std::min(KeyLen, RecLen - std::min(KeyPos, RecLen)));
    HandedS = Batch.back().S;
  }
  Batch.clear();
  Served = 0;
  // After the hint's batch, small ones again that grow: the walk may be given up at the
  // end of this commit window as well.
  if (AfterHint) Want = MinBatch / 2;
  AfterHint = std::exchange(Hinted, false);
  Want = std::max<std::size_t>(MinBatch, std::min(Want * 2, Room()));
  if (RecordsRoom < Want) {
    Records.reset();
    RecordsRoom = 0;
  }
  Batch.reserve(Want);
  Order.reserve(Want);
  Hold(Held());  // the cache shrinks before the room is taken
  if (RecordsRoom < Want) {
    Records = std::make_unique_for_overwrite<char[]>(Want * RecLen);
    RecordsRoom = Want;
  }
  bool Own = sqlite3_get_autocommit(Store.Connection());
  if (Own && Store.Exec("BEGIN") != StOk) return Store.Failure();
  int16_t St = Collect(AheadTexts[0], true);
  if (St == StOk && Batch.size() < Want) St = Collect(AheadTexts[1], false);
  // A walk that reads ahead from its first step (GoOnAhead) may be a quick read, which
  // this snapshot must vouch for, as the first step of a walk record by record does.
  if (St == StOk && !Store.QuickReadFollows()) St = StIoError;
  if (St == StOk && !Batch.empty()) {
    Version = Store.DataVersion();
    St = ReadRecords();
  }
  if (Own) (void)Store.Exec("COMMIT");
  Short = Batch.size() < Want;
  return St;
}

int16_t SqliteWalk::Collect(const std::string& Sql, bool Same) {
  Stmt A(Store, Sql);
  if (!A) return Store.Failure();
  Bound = LastK;
  BindBytes(*A, 1, Bound);
  if (Same) sqlite3_bind_int64(*A, 2, LastS);
  sqlite3_bind_int64(*A, 3, static_cast<int64_t>(Want - Batch.size()));
  int Rc;
  while ((Rc = sqlite3_step(*A)) == SQLITE_ROW) {
    Batch.push_back({sqlite3_column_int64(*A, 0), sqlite3_column_int64(*A, 1), StOk});
    LastK.assign(ColumnBytes(*A, 2));
    LastS = Batch.back().S;
  }
  return Rc == SQLITE_DONE ? StOk : SqliteStatus(Rc);
}

int16_t SqliteWalk::ReadRecords() {
  Order.clear();
  for (uint32_t I = 0; I < Batch.size(); ++I) Order.emplace_back(Batch[I].Pos, I);
  std::sort(Order.begin(), Order.end());
  Stmt R(Store, *ReadText);
  if (!R) return Store.Failure();
  constexpr std::size_t Per = SqlTexts::RecordsRead;
  for (std::size_t From = 0; From < Order.size(); From += Per) {
    // The last statement of a batch asks for its last position again to fill up.
    std::size_t N = std::min(Per, Order.size() - From), Got = From;
    for (std::size_t J = 0; J < Per; ++J)
      sqlite3_bind_int64(*R, static_cast<int>(J) + 1, Order[From + std::min(J, N - 1)].first);
    int Rc;
    while ((Rc = sqlite3_step(*R)) == SQLITE_ROW) {
      auto [Pos, I] = Got < From + N ? Order[Got] : PosOf{0, 0};
      if (sqlite3_column_int64(*R, 0) != Pos) break;
      // A record of another length fails its check; its room is filled all the same.
      std::string_view Data = ColumnBytes(*R, 1);
      Batch[I].St = Store.CheckRecord(Pos, Data, *R, 1);
      char* To = Records.get() + std::size_t{I} * RecLen;
      std::size_t Len = std::min(RecLen, Data.size());
      std::memcpy(To, Data.data(), Len);
      std::memset(To + Len, 0, RecLen - Len);
      ++Got;
    }
    sqlite3_reset(*R);
    if (Rc != SQLITE_ROW && Rc != SQLITE_DONE) return SqliteStatus(Rc);
    // An entry without its record is a damaged file, as a walk along the key finds.
    if (Got != From + N) return SqliteStatus(SQLITE_CORRUPT);
  }
  return StOk;
}

int SqliteWalk::CacheMisses() const {
  int Now = 0, Top = 0;
  sqlite3_db_status(Store.Connection(), SQLITE_DBSTATUS_CACHE_MISS, &Now, &Top, 0);
  return Now;
}

std::size_t SqliteWalk::Held() const {
  return std::max(RecordsRoom, Want) * RecLen + Batch.capacity() * sizeof(Entry) +
         Order.capacity() * sizeof(PosOf);
}

void SqliteWalk::Hold(std::size_t Bytes) {
  int64_t Now = static_cast<int64_t>(Bytes);
  AheadHeld += Now - Holds;
  Store.LendCache(Now - Holds);
  Holds = Now;
}

void SqliteWalk::Give() {
  Records.reset();
  RecordsRoom = 0;
  Batch = std::vector<Entry>();
  Order = std::vector<PosOf>();
  Hold(0);
}
}  // namespace recmgr::engine
