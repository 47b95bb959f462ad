// The statements of a file on a server, and the whole-file checks.
#include "recmgr/engine/Format.h"
#include "recmgr/engine/Status.h"
#include "recmgr/engine/backends/pg/PgParts.h"

namespace recmgr::engine {

namespace {

std::string N(std::size_t V) { return std::to_string(V); }

// The order of the eight texts is the contract: forward at 0 to 3, backward at 4 to 7. Head alone
// needs only $1, a bound on the value adds $2, and the pair adds $3.
void Walks(PgTexts::KeyTexts& T, const std::string& Head, bool Dup) {
  // With duplicates, k alone would leave equal values in no fixed order, and a walk resumed after
  // (k, s) could skip or repeat entries.
  std::string Up = Dup ? " ORDER BY e.k, e.s LIMIT $1" : " ORDER BY e.k LIMIT $1";
  std::string Down = Dup ? " ORDER BY e.k DESC, e.s DESC LIMIT $1" : " ORDER BY e.k DESC LIMIT $1";
  // An entry is its value and sequence, also on a unique key (the place of a deleted
  // record lies before a later record of the same value). A unique key's index is on
  // k alone: the range on k leads, the pair only filters.
  std::string After =
      Dup ? " WHERE (e.k, e.s) > ($2, $3)" : " WHERE e.k >= $2 AND (e.k, e.s) > ($2, $3)";
  // Going back from value 5, sequence 9 on a unique key, k <= 5 bounds the index scan, and the
  // pair drops (5, 9) itself but keeps (5, 7).
  std::string Before =
      Dup ? " WHERE (e.k, e.s) < ($2, $3)" : " WHERE e.k <= $2 AND (e.k, e.s) < ($2, $3)";
  T.Walks = {Head + Up,
             Head + " WHERE e.k >= $2" + Up,
             Head + " WHERE e.k > $2" + Up,
             Head + After + Up,
             Head + Down,
             Head + " WHERE e.k <= $2" + Down,
             Head + " WHERE e.k < $2" + Down,
             Head + Before + Down};
}

}  // namespace

// The tag fills the top 16 bits and the id the low 48, so id 3 gives 0x5246000000000003. An id of
// 2^48 or more would spill into the tag.
int64_t FileLockKey(int64_t LockId) { return (int64_t{0x5246} << 48) | LockId; }
int64_t WriteLockKey(int64_t LockId) { return (int64_t{0x5257} << 48) | LockId; }
// Kind is added to the tag, so it must stay from 0 to 18: 19 would give 0x5243, the catalog's tag.
int64_t SharedLockKey(int64_t FileLock, int Kind) {
  return ((int64_t{0x5230} + Kind) << 48) | FileLock;
}
int64_t CatalogLockKey() { return int64_t{0x5243} << 48; }

std::string PgCatalog(const PgServer& Srv) { return PgTable(Srv, "recmgr_files"); }
std::string PgFileTable(const PgServer& Srv, int64_t Id, const std::string& Part) {
  return PgTable(Srv, "f" + std::to_string(Id) + "_" + Part);
}

// The primary key decides what counts as a duplicate: k alone refuses a second entry of a value,
// while (k, s) admits it under another sequence.
std::string PgKeyTableDdl(const PgServer& Srv, int64_t Id, std::size_t K, bool Dup) {
  return "CREATE TABLE " + PgFileTable(Srv, Id, "key" + N(K)) +
         (Dup ? "(k bytea NOT NULL, s bigint NOT NULL, pos bigint NOT NULL, PRIMARY KEY (k, s))"
              : "(k bytea PRIMARY KEY, s bigint NOT NULL, pos bigint NOT NULL)");
}

PgTexts MakePgTexts(const PgServer& Srv, int64_t Id, const FileDef& Def) {
  PgTexts T;
  std::string F = PgCatalog(Srv), R = PgFileTable(Srv, Id, "records");
  // PgMetaFrom reads these columns by number, so their order must change in both places together.
  T.ReadMeta =
      "SELECT spec, next_pos, next_seq, extension, owner, owner_mode FROM " + F + " WHERE id = $1";
  T.ReadCounters = "SELECT next_pos, next_seq FROM " + F + " WHERE id = $1";
  T.ReadStamp = "SELECT xmin::text FROM " + F + " WHERE id = $1";
  // Setting a column to itself still writes a new row version, which moves xmin to this
  // transaction and leaves the counters as they were.
  T.Touch = "UPDATE " + F + " SET next_pos = next_pos WHERE id = $1";
  T.WriteCounters = "UPDATE " + F + " SET next_pos = $2, next_seq = $3 WHERE id = $1";
  T.WriteExtension = "UPDATE " + F + " SET extension = $2 WHERE id = $1";
  T.WriteOwner = "UPDATE " + F + " SET owner = $2, owner_mode = $3 WHERE id = $1";
  T.InsertRecord = "INSERT INTO " + R + "(pos, data, sum";
  T.UpdateRecord = "UPDATE " + R + " SET data = $2, sum = $3";
  T.ReadRecord = "SELECT data, sum";
  T.Count = "SELECT (SELECT count(*) FROM " + R + ")";
  for (std::size_t K = 0; K < Def.Keys.size(); ++K) {
    T.InsertRecord += ", s" + N(K);
    // $1 to $3 are position, data and checksum, so key 0 takes $4 and key 2 takes $6.
    T.UpdateRecord += ", s" + N(K) + " = $" + N(4 + K);
    T.ReadRecord += ", s" + N(K);
  }
  // The text stops at VALUES and cannot run until rows of parameters are appended.
  T.InsertRecord += ") VALUES ";
  T.UpdateRecord += " WHERE pos = $1";
  T.ReadRecord += " FROM " + R + " WHERE pos = $1";
  T.DeleteRecord = "DELETE FROM " + R + " WHERE pos = $1";
  // The NULL and 0 stand in for k and s, giving these rows the same five columns as the key walks.
  std::string PosHead = "SELECT pos, NULL::bytea, 0::bigint, data, sum FROM " + R;
  T.Positions = {PosHead + " WHERE pos > $2 ORDER BY pos LIMIT $1",
                 PosHead + " WHERE pos < $2 ORDER BY pos DESC LIMIT $1"};
  for (std::size_t K = 0; K < Def.Keys.size(); ++K) {
    PgTexts::KeyTexts KT;
    std::string E = PgFileTable(Srv, Id, "key" + N(K));
    bool Dup = Def.Keys[K].Dup();
    KT.InsertEntry = "INSERT INTO " + E + "(k, s, pos) VALUES ";
    KT.AddEntry = "INSERT INTO " + E + "(k, s, pos) VALUES ($1, $2, $3)";
    // A taken value then shows as no row inserted, not as an error that would abort the
    // transaction.
    KT.AddUnique = KT.AddEntry + " ON CONFLICT DO NOTHING";
    KT.DeleteEntry = "DELETE FROM " + E + " WHERE k = $1 AND s = $2";
    KT.DeleteOwnEntry = "DELETE FROM " + E + " WHERE k = $1 AND s = $2 AND pos = $3";
    KT.Probe = "SELECT 1 FROM " + E + " WHERE k = $1";
    KT.Highest = "SELECT k FROM " + E + " ORDER BY k DESC LIMIT 1";
    KT.Values = "SELECT k FROM " + E + " LIMIT $1";
    Walks(
        KT,
        "SELECT e.pos, e.k, e.s, r.data, r.sum FROM " + E + " e JOIN " + R + " r ON r.pos = e.pos",
        Dup);
    // Values A, A, B count as 2 on a duplicate key. On a unique key each row is already a distinct
    // value.
    T.Count +=
        Dup ? ", (SELECT count(DISTINCT k) FROM " + E + ")" : ", (SELECT count(*) FROM " + E + ")";
    T.Keys.push_back(std::move(KT));
  }
  return T;
}

int16_t PgMetaFrom(const PGresult* R, FileMeta& Meta) {
  if (PQntuples(R) != 1) return StNotRecordFile;
  Meta.Spec.assign(PgGetBytes(R, 0, 0));
  Meta.NextPos = PgGetInt8(R, 0, 1);
  Meta.NextSeq = PgGetInt8(R, 0, 2);
  Meta.Extension = PgIsNull(R, 0, 3) ? "" : std::string(PgGetBytes(R, 0, 3));
  Meta.OwnerHash = PgIsNull(R, 0, 4) ? "" : std::string(PgGetBytes(R, 0, 4));
  Meta.OwnerMode = PgIsNull(R, 0, 5) ? 0 : PgGetInt4(R, 0, 5);
  // Both counters hold the next number to give out and start at 1; PgVerifyFile uses them as
  // exclusive upper bounds.
  if (Meta.NextPos < 1 || Meta.NextSeq < 1) return StNotRecordFile;
  return StOk;
}

int16_t PgReadMeta(PgServer& Srv, const PgTexts& T, int64_t Id, FileMeta& Meta) {
  std::vector<PgResult> R;
  int16_t St = PgExchange(Srv, {{T.ReadMeta, {PgInt8(Id)}}}, R);
  // After a failure R[0] may be null, so the status has to be checked before the row is read.
  if (St != StOk) return St;
  return PgMetaFrom(R[0].get(), Meta);
}

// Every record against its length, checksum, position and entries; no entry without
// its record.
int16_t PgVerifyFile(PgServer& Srv, const PgTexts& T, const FileDef& Def, int64_t Id) {
  FileMeta Meta;
  int16_t St = PgReadMeta(Srv, T, Id, Meta);
  if (St != StOk) return St;
  std::vector<PgResult> R;
  std::string Rt = PgFileTable(Srv, Id, "records");
  std::string Sql = "SELECT r.pos, r.data, r.sum";
  std::string From = " FROM " + Rt + " r";
  for (std::size_t K = 0; K < Def.Keys.size(); ++K) {
    std::string A = "e" + N(K);
    Sql += ", r.s" + N(K) + ", " + A + ".k, " + A + ".s";
    // The left join keeps a record whose entry is missing, with nulls in the entry's columns, so
    // that the loop can notice it.
    From +=
        " LEFT JOIN " + PgFileTable(Srv, Id, "key" + N(K)) + " " + A + " ON " + A + ".pos = r.pos";
  }
  int64_t After = 0;
  std::vector<int64_t> InKey(Def.Keys.size(), 0);
  std::string Encoded;
  for (;;) {
    St = PgExchange(
        Srv, {{Sql + From + " WHERE r.pos > $1 ORDER BY r.pos LIMIT 1000", {PgInt8(After)}, false}},
        R);
    if (St != StOk) return St;
    const PGresult* Q = R[0].get();
    int Rows = PQntuples(Q);
    if (Rows == 0) break;
    for (int I = 0; I < Rows; ++I) {
      int64_t Pos = PgGetInt8(Q, I, 0);
      // If the batch limit falls between the two rows, the next batch skips the second, and the
      // entry count at the end differs instead.
      if (Pos == After) return StNotRecordFile;  // an entry twice
      After = Pos;
      std::string_view Data = PgGetBytes(Q, I, 1);
      if (Pos < 1 || Pos >= Meta.NextPos) return StNotRecordFile;
      // This must come before the keys are encoded, since EncodeRecordKey gets a bare pointer
      // without a length.
      if (Def.Variable() ? Data.size() < Def.RecLen : Data.size() != Def.RecLen)
        return StNotRecordFile;
      if (PgGetInt8(Q, I, 2) != static_cast<int64_t>(RecordChecksum(Pos, Data)))
        return StNotRecordFile;
      for (std::size_t K = 0; K < Def.Keys.size(); ++K) {
        // Each key adds three columns after the first three: key 1 has the record's sequence at 6,
        // the entry's value at 7 and its sequence at 8.
        int Col = 3 + 3 * static_cast<int>(K);
        bool In = EncodeRecordKey(Def, Def.Keys[K], reinterpret_cast<const uint8_t*>(Data.data()),
                                  Encoded);
        // A record outside the key must have neither a sequence nor an entry, and one inside it
        // must have both.
        if (In != !PgIsNull(Q, I, Col) || In != !PgIsNull(Q, I, Col + 1)) return StNotRecordFile;
        if (!In) continue;
        int64_t Seq = PgGetInt8(Q, I, Col);
        if (Seq < 1 || Seq >= Meta.NextSeq || PgGetInt8(Q, I, Col + 2) != Seq ||
            PgGetBytes(Q, I, Col + 1) != Encoded)
          return StNotRecordFile;
        ++InKey[K];
      }
    }
  }
  // The join cannot show entries whose record is gone, so the totals are compared: 6 entries
  // against 5 matched ones means a stray. The last flag allows the count the longer answer time.
  for (std::size_t K = 0; K < Def.Keys.size(); ++K) {
    St = PgExchange(
        Srv, {{"SELECT count(*) FROM " + PgFileTable(Srv, Id, "key" + N(K)), {}, false, true}}, R);
    if (St != StOk) return St;
    if (PgGetInt8(R[0].get(), 0, 0) != InKey[K]) return StNotRecordFile;
  }
  return StOk;
}

}  // namespace recmgr::engine
