// recfile verify: the record manager's own checks (SQLite's integrity check and its
// consistency checks, run by an open in verify mode), then ours: every record reachable
// along every key, in the key's order, each key value as the record holds it, and the
// counts as Stat gives them.
#include <algorithm>
#include <cstdio>
#include <functional>

#include "dos/Interrupts.h"
#include "protr/PROTR.h"
#include "recmgr/StatusText.h"
#include "tools/recfile/Commands.h"
#include "tools/recfile/FileDesc.h"
#include "tools/recfile/FileErrors.h"
#include "tools/recfile/KeyWords.h"
#include "tools/recfile/Output.h"
#include "tools/recfile/OutputGuard.h"
#include "tools/recfile/Progress.h"
#include "tools/recfile/RecFile.h"
#include "tools/recfile/ToolError.h"

namespace recfile {

namespace {

// An order-independent digest of a set of records: two sets with the same count and
// digest hold the same records, as far as a 128-bit hash can tell.
struct RecordSet {
  uint64_t Count = 0;
  // Both sums wrap modulo 2^64. Addition gives the same result in whatever order the records come,
  // and equal records add up, where an exclusive or would cancel them in pairs.
  uint64_t Sum = 0;
  uint64_t MixSum = 0;
};

// Scrambles the bits so that MixSum does not simply follow from Sum. Each step can be reversed, so
// two different inputs never give the same result.
uint64_t Mix(uint64_t X) {
  X += 0x9e3779b97f4a7c15ULL;
  X = (X ^ (X >> 30)) * 0xbf58476d1ce4e5b9ULL;
  X = (X ^ (X >> 27)) * 0x94d049bb133111ebULL;
  return X ^ (X >> 31);
}

// std::hash need only be stable within one run of the program, which is enough here: the sets
// compared are both built in the same run and never stored.
void Add(RecordSet& Set, std::string_view Record) {
  uint64_t H = std::hash<std::string_view>{}(Record);
  ++Set.Count;
  Set.Sum += H;
  Set.MixSum += Mix(H ^ Record.size());
}

bool Same(const RecordSet& A, const RecordSet& B) {
  return A.Count == B.Count && A.Sum == B.Sum && A.MixSum == B.MixSum;
}

// Empty input gives true, so a segment that lies wholly past the end of the record counts as null.
// The cast makes byte 0xFF compare as 255 and not as a negative number.
bool AllNull(std::string_view Bytes, int Null) {
  for (char C : Bytes)
    if (static_cast<uint8_t>(C) != Null) return false;
  return true;
}

// Whether a key leaves the record out: flag 8 when every segment holds only its null
// value, flag 512 when any does.
bool LeftOut(std::string_view Record, const KeyDesc& Key) {
  // The flags are read from the first segment only; they hold for the key as a whole.
  bool NullKey = Key.front().Flags & KfNullAll;
  bool Manual = Key.front().Flags & KfNullAny;
  if (!NullKey && !Manual) return false;
  bool All = true, Any = false;
  for (const KeySegment& S : Key) {
    // Positions count from 1. A segment at position 5 of length 4 covers offsets 4 to 7; in a
    // 6-byte record only offsets 4 and 5 are there and tested. The check of Start is needed
    // because substr throws when it starts past the end.
    size_t Start = static_cast<size_t>(S.Position - 1);
    std::string_view Bytes =
        Start < Record.size() ? Record.substr(Start, static_cast<size_t>(S.Length)) : "";
    bool Null = AllNull(Bytes, S.Null);
    All = All && Null;
    Any = Any || Null;
  }
  // If both flags are set, the manual rule decides. With one null segment out of two, a manual key
  // leaves the record out, while a key with flag 8 alone keeps it.
  return Manual ? Any : All;
}

// The report's lines, written when every check has run: the first, the record
// manager's own checks, says what the later ones found wrong.
struct Report {
  int Failed = 0;
  std::vector<uint32_t> Damaged;  // positions of the records that read as damaged
  std::vector<std::string> Lines;
  void Check(bool Holds, const std::string& What) {
    Lines.push_back(std::string(Holds ? "ok    " : "FAILED") + " " + What);
    if (!Holds) ++Failed;
  }
  void Skip(const std::string& What) { Lines.push_back("--     " + What); }
  void Write() const {
    for (const std::string& Line : Lines) std::fprintf(Output(), "%s\n", Line.c_str());
  }
};

const char* const OwnChecks = "the record manager's integrity and consistency checks";

// The first line when the record manager's checks fail: the damaged records that the
// walks found, or that the damage lies elsewhere than in a record's bytes.
std::string OwnChecksFailed(int16_t Status, const std::vector<uint32_t>& Damaged) {
  std::string Text = std::string(OwnChecks) + ": ";
  if (Damaged.empty())
    return Text + StatusText(Status) +
           ": SQLite's integrity check or the record manager's consistency checks fail, "
           "though every record reads; the lines below say what the walks found";
  if (Damaged.size() == 1) return Text + DamagedRecordText(Damaged.front());
  return Text + std::to_string(Damaged.size()) + " damaged records, at position " +
         PositionList(Damaged) + " (" + StatusText(StIoError) +
         ": their bytes do not match their checksum)";
}

std::string Count(uint64_t N) { return std::to_string(N); }

// Walks the physical order: the records as they are stored, and for each key the set
// of records it should reach.
bool WalkPhysical(const FileDesc& Desc, RecordSet& All, std::vector<RecordSet>& PerKey,
                  Report& Out) {
  ReadOrder Order;
  Order.Physical = true;
  std::string_view Record;
  ProgressStart("verifying physical order", Desc.Records, "records");
  int16_t Status = ReadPastDamage(Order, true, Record, Out.Damaged);
  while (Status == StOk) {
    Add(All, Record);
    for (size_t K = 0; K < Desc.Keys.size(); ++K)
      if (!LeftOut(Record, Desc.Keys[K])) Add(PerKey[K], Record);
    ProgressTick(All.Count);
    if (dos::Interrupted()) throw DataError("verify interrupted");
    Status = ReadPastDamage(Order, false, Record, Out.Damaged);
  }
  ProgressEnd();
  for (uint32_t Position : Out.Damaged)
    Out.Check(false, "physical order: " + DamagedRecordText(Position));
  if (Status != StEndOfFile) {
    Out.Check(false, "physical order: reading on after record " +
                         Count(All.Count + Out.Damaged.size()) + " gives " + StatusText(Status) +
                         "; the records after it were not checked");
    return false;
  }
  uint64_t Read = All.Count + Out.Damaged.size();
  Out.Check(Read == Desc.Records,
            "physical order: " + Count(Read) + " records" +
                (Out.Damaged.empty() ? "" : " (" + Count(Out.Damaged.size()) + " damaged)") +
                "; Stat counts " + Count(Desc.Records));
  return true;
}

void WalkKey(const FileDesc& Desc, size_t K, const RecordSet& Expected, bool PhysicalRead,
             Report& Out) {
  uint64_t Unread = Out.Damaged.size();  // records whose key values cannot be known
  const KeyDesc& Key = Desc.Keys[K];
  size_t KeyLen = static_cast<size_t>(KeyLength(Key));
  ReadOrder Order;
  Order.Key = static_cast<int16_t>(K);
  RecordSet Seen;
  uint64_t Distinct = 0, BadValues = 0, OutOfOrder = 0, Repeated = 0;
  bool Comparable = true;
  bool Unique = !(Key.front().Flags & KfDuplicates);
  std::string Previous;
  std::string_view Record;
  std::string Name = "key " + std::to_string(K);
  ProgressStart(("verifying " + Name).c_str(), Expected.Count, "records");
  std::vector<uint32_t> Damaged;
  int16_t Status = ReadPastDamage(Order, true, Record, Damaged);
  while (Status == StOk) {
    Add(Seen, Record);
    std::string Value = KeyValueOf(Record, Key);
    if (Value.size() != KeyLen || LastKeyBuffer().substr(0, KeyLen) != Value) ++BadValues;
    if (Seen.Count == 1) {
      Distinct = 1;
    } else if (Comparable) {
      std::optional<int> Cmp = CompareKeys(Previous, Value, Key, Desc.Collating);
      Comparable = Cmp.has_value();
      if (Cmp && *Cmp != 0) ++Distinct;
      if (Cmp && *Cmp > 0) ++OutOfOrder;
      if (Cmp && *Cmp == 0 && Unique) ++Repeated;
    }
    Previous = std::move(Value);
    ProgressTick(Seen.Count);
    if (dos::Interrupted()) throw DataError("verify interrupted");
    Status = ReadPastDamage(Order, false, Record, Damaged);
  }
  ProgressEnd();
  if (Status != StEndOfFile) {
    Out.Check(false, Name + ": reading record " + Count(Seen.Count + 1) + " along it gives " +
                         StatusText(Status));
    return;
  }
  if (PhysicalRead)
    Out.Check(Same(Seen, Expected), Name + ": " + Count(Seen.Count) + " records along it, " +
                                        Count(Expected.Count) + " expected" +
                                        (Seen.Count == Expected.Count && !Same(Seen, Expected)
                                             ? ", but not the same records"
                                             : ""));
  Out.Check(BadValues == 0, Name + ": " + Count(BadValues) +
                                " records whose key value differs from the record's bytes");
  if (!Comparable) {
    Out.Skip(Name +
             ": order and distinct values not checked (a type or value whose order "
             "is not known here)");
    return;
  }
  Out.Check(OutOfOrder == 0, Name + ": " + Count(OutOfOrder) + " records out of the key's order");
  if (Unique)
    Out.Check(Repeated == 0,
              Name + ": " + Count(Repeated) + " records repeating a value of this unique key");
  uint64_t Counted = Key.front().Distinct;
  if (Distinct < Counted && Counted - Distinct <= Unread)
    Out.Skip(Name + ": " + Count(Distinct) + " distinct values; Stat counts " + Count(Counted) +
             ": the damaged records' values are not known");
  else
    Out.Check(Distinct == Counted,
              Name + ": " + Count(Distinct) + " distinct values; Stat counts " + Count(Counted));
}

}  // namespace

int RunVerify(const std::string& File, const std::string& OutPath) {
  OpenOutput(OutPath);
  CheckOutputSpares(RecordFileAndDesc(File));
  Report Out;
  int16_t OwnStatus = StOk;
  try {
    OpenRecordFile(File, OpenVerify);
  } catch (const DataError&) {
    int16_t Status = OwnStatus = BtrStatus;
    if (Status != StNotRecordFile && Status != StIoError) throw;
    // Its checks fail; a plain open may still read the file and find what is damaged.
    try {
      OpenRecordFile(File, OpenReadOnly);
    } catch (const DataError&) {
      std::string Why = WhyNotOpened(File, Status);
      Out.Check(false, std::string(OwnChecks) + ": the file cannot be opened to read it: " +
                           Why.substr(0, Why.find('\n')));
      Out.Write();
      CommitOutput();
      SayError(File + ": verify FAILED: cannot open it: " + Why);
      return ExitDataError;
    }
  }
  // Said first, once the walks below know what is wrong.
  Out.Check(OwnStatus == StOk, OwnChecks);
  FileDesc Desc = StatRecordFile();
  RecordSet All;
  std::vector<RecordSet> PerKey(Desc.Keys.size());
  bool PhysicalRead = WalkPhysical(Desc, All, PerKey, Out);
  for (size_t K = 0; K < Desc.Keys.size(); ++K) WalkKey(Desc, K, PerKey[K], PhysicalRead, Out);
  CloseRecordFile();
  if (OwnStatus != StOk) Out.Lines.front() = "FAILED " + OwnChecksFailed(OwnStatus, Out.Damaged);
  if (!Out.Failed) Out.Lines.push_back(File + ": all checks hold");
  Out.Write();
  CommitOutput();
  if (Out.Failed) {
    std::string Found = Out.Damaged.empty() ? ""
                                            : ": " + Count(Out.Damaged.size()) + " damaged " +
                                                  (Out.Damaged.size() == 1 ? "record" : "records") +
                                                  " at position " + PositionList(Out.Damaged);
    std::fprintf(stderr, "recfile: %s: verify FAILED%s (%d %s; see the lines marked FAILED)\n",
                 File.c_str(), Found.c_str(), Out.Failed,
                 Out.Failed == 1 ? "check fails" : "checks fail");
    if (!Out.Damaged.empty())
      std::fprintf(stderr,
                   "recfile: the other records can be saved: `recfile copy %s NEW` copies "
                   "every record that reads\n",
                   File.c_str());
    return ExitDataError;
  }
  return ExitOk;
}

}  // namespace recfile
