/*
 * Makes up record manager calls from a seed and runs each on the engine and the model until an
 * answer differs or enough steps are done. The driver first creates and opens its files, then
 * draws batches of calls, mostly well formed and partly faulty on purpose. From the answers it
 * learns which handles are open, what they last read or wrote and which keys a file has, and the
 * next draws build on that. A difference ends the run: the log so far is shrunk and reported.
 */
#include "tests/model/DiffDriver.h"

#include <algorithm>
#include <cctype>
#include <map>
#include <sstream>

#include "recmgr/Operations.h"
#include "recmgr/RecMgrCall.h"
#include "recmgr/RecordManager.h"
#include "tests/model/DiffCalls.h"
#include "tests/model/Model.h"

namespace model {
namespace {

// Low byte first, higher bits dropped: 300 gives the bytes 2C 01, and -1 gives FF FF.
std::string U16(int V) {
  return std::string{static_cast<char>(V & 0xFF), static_cast<char>((V >> 8) & 0xFF)};
}

// What the generator knows of a handle.
struct HandleInfo {
  // Index into the driver's Layouts; two handles share each file.
  std::size_t File = 0;
  bool Open = false;
  std::optional<std::string> Last;  // the last whole record this handle read or wrote
  int16_t PathKey = 0;              // the key number of its last move along a key
  // Record positions from the answers of operations 22 and 40, handed back later in operation 23.
  std::vector<uint32_t> Positions;
};

class Driver {
 public:
  Driver(uint64_t Seed, std::vector<Layout> Files) : R(Seed), Layouts(std::move(Files)) {
    for (const Layout& L : Layouts) CreateKeys.push_back(L.Keys);
    // With three files, handles 0 and 1 belong to file 0, handles 4 and 5 to file 2, and Scratch
    // is 6. Scratch is thus one past the list and has no HandleInfo.
    for (std::size_t F = 0; F < Layouts.size(); ++F)
      for (int I = 0; I < 2; ++I) Handles.push_back(HandleInfo{F});
    Scratch = static_cast<int>(Handles.size());
  }

  // Runs Steps random calls; returns a description of the first divergence, if any.
  std::optional<std::string> RunAll(std::size_t Steps, Side& Engine, Side& Model) {
    // These creates and opens are logged and count as steps: two files use up six of them.
    for (std::size_t F = 0; F < Layouts.size(); ++F) {
      Exec(MakeCreate(F, 0), Engine, Model);
      for (std::size_t H = 0; H < Handles.size(); ++H)
        if (Handles[H].File == F) Exec(MakeOpen(static_cast<int>(H)), Engine, Model);
    }
    // The count is checked between batches, so a run along a key may go a few calls past Steps.
    while (Log.size() < Steps && !Divergence) {
      for (const Call& C : Next()) {
        Exec(C, Engine, Model);
        if (Divergence) break;
      }
    }
    // These closes bypass Exec: they are neither logged nor compared, and just keep the handles
    // from outliving the run.
    for (std::size_t H = 0; H < Handles.size(); ++H) {
      if (!Handles[H].Open) continue;
      Engine.Run(MakeClose(static_cast<int>(H)));
      Model.Run(MakeClose(static_cast<int>(H)));
    }
    return Divergence;
  }

 private:
  Rng R;
  std::vector<Layout> Layouts;                   // their keys as the files have them now
  std::vector<std::vector<KeyDesc>> CreateKeys;  // ... and as Create made them
  std::vector<HandleInfo> Handles;
  int Scratch = 0;
  std::vector<Call> Log;
  std::optional<std::string> Divergence;

  void Exec(const Call& C, Side& Engine, Side& Model) {
    // Logged before it runs, so that a differing call is the last one in the log, the one Shrink
    // keeps.
    Log.push_back(C);
    Answer E = Engine.Run(C);
    Answer M = Model.Run(C);
    if (!(E == M)) {
      // Shrink and Report replay in their own directory and reset the model, so the random run
      // cannot go on after this.
      Divergence = "first divergence at step " + std::to_string(Log.size() - 1) + " (" +
                   Describe(C) + ")\n" + Report(Shrink(Log));
      return;
    }
    Learn(C, M);
    ++Tally[{C.Op, M.Status}];
  }

 public:
  // How often each operation code answered each status.
  std::string Summary() const {
    std::ostringstream S;
    for (auto [K, N] : Tally)
      S << "op " << K.first << " (" << recmgr::ops::NameOf(K.first) << ") status " << K.second
        << ": " << N << "\n";
    return S.str();
  }

 private:
  // Counts by operation code, as sent, and status; a step whose answers differ is not counted.
  std::map<std::pair<int16_t, int16_t>, std::size_t> Tally;

  // What the answer tells the generator (both sides gave it).
  void Learn(const Call& C, const Answer& A) {
    // A file made anew has the keys of its Create again, so added or dropped keys are forgotten.
    // File is -1 for the scratch file, which has no layout.
    if (C.Op == 14 && C.File >= 0 && A.Status == 0)
      Layouts[static_cast<std::size_t>(C.File)].Keys = CreateKeys[static_cast<std::size_t>(C.File)];
    // A spoilt block says nothing about the handle itself, and the bound also keeps out Scratch,
    // which has no entry in Handles.
    if (C.Handle < 0 || C.Spoil || C.Handle >= static_cast<int>(Handles.size())) return;
    HandleInfo& H = Handles[static_cast<std::size_t>(C.Handle)];
    if (C.Handle != Scratch && A.Status == 0) LearnKeys(C, Layouts[H.File]);
    // Takes off the hundreds that some calls carry: 206 is treated as 6.
    int Base = C.Op % 100;
    if (C.Op == 0 && A.Status == 0) H.Open = true;
    if (C.Op == 1 && A.Status == 0) H.Open = false;
    // The operations whose answer is kept as a whole record. The forms 55 to 63 are left out here,
    // though below they count as moves along a key.
    bool Reads =
        (Base >= 5 && Base <= 13) || Base == 23 || Base == 24 || (Base >= 33 && Base <= 35);
    bool AlongKey = (Base >= 5 && Base <= 13) || (Base >= 55 && Base <= 63) || Base == 23 ||
                    C.Op == 2 || C.Op == 3;
    // Status 22 sets the path key just as 0 does, whereas Last below needs status 0.
    if (AlongKey && (A.Status == 0 || A.Status == 22)) H.PathKey = C.KeyNum;
    // A read takes the length from the answer, a write the length it was given. As unsigned, -1
    // becomes 65535, and substr then stops at the end of the data.
    if (A.Status == 0 && (Reads || C.Op == 2 || C.Op == 3))
      H.Last = A.Data.substr(
          0, Reads ? static_cast<uint16_t>(A.DataLen) : static_cast<uint16_t>(C.DataLen));
    // The answer's shape decides here, not its status: a count, then four bytes per position.
    // Three records must give a length of 2 + 4 * 3 = 14, or the data is not taken for positions.
    if (C.Op == 40 && A.Data.size() >= 2) {
      std::size_t N = static_cast<uint8_t>(A.Data[0]) | (static_cast<uint8_t>(A.Data[1]) << 8);
      if (N > 0 && static_cast<std::size_t>(A.DataLen) == 2 + 4 * N &&
          A.Data.size() >= 2 + 4 * N) {
        H.PathKey = C.KeyNum;
        for (std::size_t I = 0; I < N; ++I) {
          uint32_t P;
          std::memcpy(&P, A.Data.data() + 2 + 4 * I, 4);
          H.Positions.push_back(P);
        }
      }
    }
    if (C.Op == 22 && A.Status == 0) {
      uint32_t P;
      std::memcpy(&P, A.Data.data(), 4);
      H.Positions.push_back(P);
    }
  }

  const Layout& LayoutOf(int H) { return Layouts[Handles[static_cast<std::size_t>(H)].File]; }

  // A name for the file in some letter case, with either separator, sometimes through
  // a drive.
  std::string NameOf(std::size_t F) {
    // Both sides must find the same file whatever the letter case or separator. Q: leads to the
    // current directory through PrepareDirectory, and the name ends in a blank or a null byte.
    std::string N = Layouts[F].Name;
    for (char& C : N) {
      if (Chance(R, 50)) C = static_cast<char>(std::tolower(static_cast<unsigned char>(C)));
      if (C == '\\' && Chance(R, 50)) C = '/';
    }
    if (Chance(R, 15)) N = (Chance(R, 50) ? "Q:" : "q:\\") + N;
    return N + (Chance(R, 10) ? std::string(1, '\0') : std::string(" "));
  }

  Call MakeCreate(std::size_t F, int16_t KeyNum) {
    Call C;
    C.Op = 14;
    // The area is padded to 768 bytes, while DataLen gives the specification's true length.
    C.Data = Pad(Layouts[F].Spec, 768);
    C.DataLen = static_cast<int16_t>(Layouts[F].Spec.size());
    C.Key = NameOf(F);
    C.KeyNum = KeyNum;
    // Tells Learn whose keys to restore when the Create succeeds.
    C.File = static_cast<int>(F);
    return C;
  }

  // A supplemental key added or dropped: the generator's picture of the file follows.
  static void LearnKeys(const Call& C, Layout& L) {
    // The keys behind a dropped one move down: without key 1, the former key 2 answers to number
    // 1.
    if (C.Op == 32 && C.KeyNum >= 0 && static_cast<std::size_t>(C.KeyNum) < L.Keys.size())
      L.Keys.erase(L.Keys.begin() + C.KeyNum);
    if (C.Op != 31) return;
    KeyDesc K;
    // A segment takes 16 bytes, its numbers low byte first: position from 1, length, flags.
    // Position 9 with length 8 becomes offset 8, length 8.
    for (std::size_t At = 0; At + 16 <= C.Data.size(); At += 16) {
      auto Get = [&](std::size_t Off) {
        return static_cast<std::size_t>(static_cast<uint8_t>(C.Data[At + Off]) |
                                        (static_cast<uint8_t>(C.Data[At + Off + 1]) << 8));
      };
      K.Segs.emplace_back(Get(0) - 1, Get(2));
      K.Len += Get(2);
      K.Modifiable = Get(4) & 2;
      // Bit 16 says that another segment of the same key follows. Stopping at the first one
      // without it keeps a collating table behind the segments from being read as keys.
      if (!(Get(4) & 16)) break;
    }
    // The new key takes the next free number: a file with keys 0 to 2 gets key 3.
    L.Keys.push_back(K);
  }

  // The segment specifications of key K as the layout's Create gave them.
  std::string KeySpecsOf(std::size_t F, std::size_t K) {
    // Counts by CreateKeys, since Spec stays as it was while the layout's Keys follow each index
    // call. If key 0 has two segments, key 1 starts at 16 + 32 = 48.
    const std::string& Spec = Layouts[F].Spec;
    std::size_t At = 16;
    for (std::size_t I = 0; I < K; ++I) At += 16 * CreateKeys[F][I].Segs.size();
    return Spec.substr(At, 16 * CreateKeys[F][K].Segs.size());
  }

  // Create Supplemental Index with one key: one of Create's keys with other flags, or a
  // string key on a field; now and then spoilt. Drop Supplemental Index of a key.
  std::vector<Call> IndexCase(int H) {
    std::size_t F = Handles[static_cast<std::size_t>(H)].File;
    const Layout& L = Layouts[F];
    Call C;
    C.Handle = H;
    C.Key = Bytes(R, 4);
    if (Chance(R, 40)) {
      C.Op = 32;
      // Numbers from Made on are taken to be added keys, and a drop mostly picks one of them. With
      // two keys from Create and four now, that is key 2 or 3.
      std::size_t Made = CreateKeys[F].size();
      C.KeyNum = L.Keys.size() > Made && Chance(R, 80)
                     ? static_cast<int16_t>(Made + Pick(R, L.Keys.size() - Made))
                     : KeyNumber(L);
      C.Data = Bytes(R, 4);
      C.DataLen = 4;
      return {C};
    }
    C.Op = 31;
    C.KeyNum = 0;
    std::string Segs;
    if (Chance(R, 40)) {
      const Field& Fl = L.Fields[Pick(R, L.Fields.size())];
      // One segment of 16 bytes with no flags. A field at offset 8 and 4 bytes wide starts with 9
      // 0 4 0, as positions count from 1.
      Segs = std::string{static_cast<char>((Fl.Off + 1) & 0xFF),
                         static_cast<char>((Fl.Off + 1) >> 8),
                         static_cast<char>(Fl.Pool.front().size()),
                         0,
                         0,
                         0} +
             std::string(10, '\0');
    } else {
      Segs = KeySpecsOf(F, Pick(R, CreateKeys[F].size()));
    }
    // Flags that all segments share, and some of the first one's own.
    static const int Shared[] = {1, 2, 8, 512};
    static const int Own[] = {64, 1024, 128};
    // Toggle is applied by exclusive or, so it clears a flag that was set. Using the same value on
    // each segment keeps flags equal that were equal across the key.
    int Toggle = 0;
    for (int Bit : Shared)
      if (Chance(R, 30)) Toggle |= Bit;
    for (std::size_t At = 0; At < Segs.size(); At += 16) {
      int Flags = static_cast<uint8_t>(Segs[At + 4]) | (static_cast<uint8_t>(Segs[At + 5]) << 8);
      Flags ^= Toggle;
      if (At == 0)
        for (int Bit : Own)
          if (Chance(R, 15)) Flags ^= Bit;
      Segs[At + 4] = static_cast<char>(Flags & 0xFF);
      Segs[At + 5] = static_cast<char>(Flags >> 8);
    }
    // Segs starts with a segment and has no file part in front, hence the key-only form.
    if (Chance(R, 8)) Spoil(Segs, true);
    C.Data = Segs;
    // A collating table along: the file's own, or another.
    if (L.Spec.size() > 16 + 265 && Chance(R, 30)) {
      std::string Table = L.Spec.substr(L.Spec.size() - 265);
      if (Chance(R, 30)) Table[100] = static_cast<char>(Table[100] ^ 1);
      C.Data += Table;
    }
    C.DataLen = static_cast<int16_t>(C.Data.size());
    // DataLen may cut the description short, and the bytes added next lie beyond it.
    if (Chance(R, 5)) C.DataLen = static_cast<int16_t>(Pick(R, C.Data.size()));
    if (Chance(R, 20)) C.Data += Bytes(R, Pick(R, 20));
    return {C};
  }

  // The type of the segment at this place of Create's keys, or 0.
  uint8_t TypeAt(std::size_t F, std::size_t Off, std::size_t Len) {
    const std::string& Spec = Layouts[F].Spec;
    // The first segment with this place and width decides. With flag 256 the type is byte 10 of
    // the segment; without it, flag 4 gives 14, and neither gives 0.
    for (std::size_t At = 16; At + 16 <= Spec.size() && At < 16 + 16 * 40; At += 16) {
      std::size_t Pos = static_cast<uint8_t>(Spec[At]) | (static_cast<uint8_t>(Spec[At + 1]) << 8);
      std::size_t SLen = static_cast<uint8_t>(Spec[At + 2]);
      if (Pos != Off + 1 || SLen != Len) continue;
      int Flags = static_cast<uint8_t>(Spec[At + 4]) | (static_cast<uint8_t>(Spec[At + 5]) << 8);
      return (Flags & 256) ? static_cast<uint8_t>(Spec[At + 10]) : (Flags & 4) ? 14 : 0;
    }
    return 0;
  }

  // An extended Get or Step: a descriptor with a filter over the layout's fields and an
  // extractor of a few of them, in an area of some size.
  std::vector<Call> Extended(int H) {
    std::size_t F = Handles[static_cast<std::size_t>(H)].File;
    const Layout& L = Layouts[F];
    HandleInfo& Info = Handles[static_cast<std::size_t>(H)];
    Call C;
    C.Handle = H;
    C.Op = static_cast<int16_t>(Range(R, 36, 39));
    bool AlongKey = C.Op <= 37;
    // Operations 36 and 37 move along a key, so they mostly take the key the handle last moved on.
    C.KeyNum = AlongKey && Chance(R, 80) ? Info.PathKey : KeyNumber(L);
    C.Key = KeyBuffer(L, C.KeyNum, Bytes(R, 255));
    std::string From = Info.Last && Chance(R, 50) ? *Info.Last : L.MakeRecord(R);
    // Padded to the longest record, so that taking a field's bytes out of it below stays within
    // the string.
    From.resize(std::max(From.size(), L.MaxLen), ' ');
    // The descriptor opens with two letters, a number from 0 to 6 and the count of filter terms,
    // two bytes each.
    std::string Body = Chance(R, 70) ? "EG" : "UC";
    if (Chance(R, 2)) Body = "XY";
    Body += U16(Chance(R, 50) ? 0 : Range(R, 1, 6));
    int Terms = Range(R, 0, 3);
    Body += U16(Terms);
    for (int T = 0; T < Terms; ++T) {
      const Field& Fl = L.Fields[Pick(R, L.Fields.size())];
      std::size_t W = Fl.Pool.front().size();
      uint8_t Type = TypeAt(F, Fl.Off, W);
      if (Chance(R, 3)) Type = static_cast<uint8_t>(Chance(R, 50) ? 5 : 14);
      // Comparisons 1 to 6 are the usual ones, with 32 as an extra bit; 0 and 7 lie just outside
      // that range.
      int Cmp = Range(R, 1, 6) | (Chance(R, 20) ? 32 : 0);
      if (Chance(R, 2)) Cmp = Chance(R, 50) ? 0 : 7;
      bool Other = Chance(R, 15);
      // The last term ends the filter with 0, the others join the next by 1 or 2. A 3 replaces
      // either now and then.
      int Next = T + 1 == Terms ? 0 : (Chance(R, 50) ? 1 : 2);
      if (Chance(R, 2)) Next = 3;
      std::size_t Off = Fl.Off;
      // For a longest record of 100 and a width of 4 this gives offsets 96 to 99: the first just
      // fits, the last runs three bytes over.
      if (Chance(R, 3)) Off = L.MaxLen - W + Pick(R, 4);  // near or past the end
      // Seven bytes head each term: type, width, offset, comparison, connector. A second offset or
      // a constant of W bytes follows, so a 4-byte field takes 9 or 11 bytes in all.
      Body += std::string(1, static_cast<char>(Type)) + U16(static_cast<int>(W)) +
              U16(static_cast<int>(Off)) + static_cast<char>(Cmp | (Other ? 64 : 0)) +
              static_cast<char>(Next);
      if (Other) {
        const Field& O = L.Fields[Pick(R, L.Fields.size())];
        // The other field must have the same width; if it has not, the field is compared with
        // itself.
        Body += U16(static_cast<int>(O.Pool.front().size() == W ? O.Off : Fl.Off));
      } else {
        Body += Chance(R, 70) ? Fl.Pool[Pick(R, Fl.Pool.size())] : From.substr(Fl.Off, W);
      }
    }
    // The extractor: how many records at most, how many fields, then four bytes per field for its
    // width and offset.
    Body += U16(Chance(R, 3) ? 0 : Range(R, 1, 12));
    int Fields = Range(R, 0, 3);
    Body += U16(Fields);
    for (int I = 0; I < Fields; ++I) {
      const Field& Fl = L.Fields[Pick(R, L.Fields.size())];
      std::size_t W = Fl.Pool.front().size(), Off = Fl.Off;
      if (Chance(R, 10)) {
        W = L.RecLen;
        Off = 0;
      }
      if (Chance(R, 3)) W = Chance(R, 50) ? 0 : L.MaxLen;
      Body += U16(static_cast<int>(W)) + U16(static_cast<int>(Off));
    }
    // The length at the front counts its own two bytes. No terms and one field make a body of 6 +
    // 4 + 4 = 14 bytes and a length of 16.
    int Length = static_cast<int>(Body.size()) + 2;
    if (Chance(R, 3)) Length += Chance(R, 50) ? 1 : -1;
    C.Data = U16(Length) + Body;
    // The same area carries the descriptor in and the records out. It mostly has room to spare,
    // sometimes little or none for the answer, and now and then cuts the descriptor itself.
    std::size_t Area = C.Data.size() + Pick(R, 400);
    if (Chance(R, 20)) Area = std::max<std::size_t>(C.Data.size(), Pick(R, 60));
    if (Chance(R, 3)) Area = Pick(R, C.Data.size());
    C.Data.resize(Area, '\0');
    C.DataLen = static_cast<int16_t>(Chance(R, 50) ? L.RecLen : Area);
    return {C};
  }

  // Insert Extended: a few records (some clash, some have a wrong length), and now and
  // then a buffer whose count or lengths run past the data.
  std::vector<Call> InsertMany(int H) {
    const Layout& L = LayoutOf(H);
    HandleInfo& Info = Handles[static_cast<std::size_t>(H)];
    Call C;
    C.Handle = H;
    C.Op = 40;
    C.KeyNum = KeyNumber(L);
    C.Key = KeyBuffer(L, C.KeyNum, Bytes(R, 255));
    int N = Chance(R, 5) ? 0 : Range(R, 1, 6);
    std::string Body;
    for (int I = 0; I < N; ++I) {
      // A changed copy of a record already in the file may keep its keys, which is where the
      // clashes come from.
      std::string Rec = Info.Last && Chance(R, 30) ? L.Mutate(R, *Info.Last) : L.MakeRecord(R);
      // One byte less than the fixed part, or one more than the longest record.
      if (Chance(R, 4)) Rec.resize(Chance(R, 50) ? L.RecLen - 1 : L.MaxLen + 1, 'x');
      int Len = static_cast<int>(Rec.size());
      // A stated length that is 3 off also shifts the place where the next record is looked for.
      if (Chance(R, 2)) Len += Chance(R, 50) ? 3 : -3;
      // Two bytes of length precede each record: two records of 24 bytes make 2 + 2 * 26 = 54
      // bytes with the count.
      Body += U16(Len) + Rec;
    }
    int Count = N;
    // Claims more records than the buffer holds, by one or by far.
    if (Chance(R, 3)) Count += Chance(R, 50) ? 1 : 300;
    C.Data = U16(Count) + Body;
    if (Chance(R, 3)) C.Data.resize(Pick(R, C.Data.size()));
    C.DataLen = static_cast<int16_t>(C.Data.size());
    if (Chance(R, 5)) C.DataLen = static_cast<int16_t>(Pick(R, C.Data.size() + 1));
    if (Chance(R, 5)) C.DataLen = -1;
    if (Chance(R, 10)) C.Data += Bytes(R, 1 + Pick(R, 10));
    return {C};
  }

  // The open mode travels as the key number. Scratch has no HandleInfo to look up, so its name is
  // fixed here.
  Call MakeOpen(int H, int16_t Mode = 0) {
    Call C;
    C.Op = 0;
    C.Handle = H;
    C.Data = std::string(16, '\0');
    C.Key = H == Scratch ? "SCRATCH.DAT " : NameOf(Handles[static_cast<std::size_t>(H)].File);
    C.KeyNum = Mode;
    return C;
  }

  // Normal mostly; accelerated, read-only, verify and exclusive now and then; rarely a
  // mode that does not exist, or a drive that is not mapped.
  Call RandomOpen(int H) {
    // Repeats are weights: six of the twelve entries are the normal mode.
    static const int16_t Modes[] = {0, 0, 0, 0, 0, 0, -1, -2, -3, -4, 1, -5};
    Call C = MakeOpen(H, Modes[Pick(R, 12)]);
    // PrepareDirectory leaves R: without a mapping.
    if (Chance(R, 3)) C.Key = "R:" + C.Key;
    return C;
  }

  Call MakeClose(int H) {
    Call C;
    C.Op = 1;
    C.Handle = H;
    C.Key = std::string(8, ' ');
    return C;
  }

  // A bad number is either the count of keys, the first one past the end, or one from the list; a
  // file with three keys gives 3.
  int16_t KeyNumber(const Layout& L) {
    if (Chance(R, 4)) {
      static const int16_t Bad[] = {-1, 24, 50, 127};
      return Chance(R, 50) ? static_cast<int16_t>(L.Keys.size()) : Bad[Pick(R, 4)];
    }
    return static_cast<int16_t>(Pick(R, L.Keys.size()));
  }

  // A key buffer for key K: usually its exact length, sometimes longer (bytes beyond the
  // key must stay as they are), sometimes too short.
  std::string KeyBuffer(const Layout& L, int16_t K, const std::string& Value) {
    // A key number the layout does not have gets a buffer of 16 bytes. For a key of 8 bytes the
    // result is mostly 8 long, sometimes 9 to 28, and when cut 0 to 7.
    std::size_t Len = K >= 0 && static_cast<std::size_t>(K) < L.Keys.size()
                          ? L.Keys[static_cast<std::size_t>(K)].Len
                          : 16;
    std::string B = Value.substr(0, Len);
    B.resize(Len, ' ');
    if (Chance(R, 15)) B += Bytes(R, 1 + Pick(R, 20));
    if (Chance(R, 4) && Len > 0) B.resize(Pick(R, Len));
    return B;
  }

  // A data area for reading a record of this layout and the data length handed over.
  void ReadArea(Call& C, const Layout& L) {
    // Area and stated length are spoilt independently, so the length may be larger or smaller than
    // the area. The random filling shows up any byte that one side writes and the other does not.
    std::size_t Area = L.MaxLen + Pick(R, 8);
    if (Chance(R, 8)) Area = Pick(R, L.MaxLen + 1);
    C.Data = Bytes(R, Area);
    C.DataLen = static_cast<int16_t>(Area);
    if (Chance(R, 8)) C.DataLen = static_cast<int16_t>(Pick(R, L.MaxLen + 1));
    if (Chance(R, 3)) C.DataLen = -1;
  }

  // The data of a write: the record, in an area as long as it or longer, with the data
  // length mostly right.
  void WriteArea(Call& C, const Layout& L, const std::string& Rec) {
    C.Data = Rec + (Chance(R, 20) ? Bytes(R, 1 + Pick(R, 8)) : "");
    C.DataLen = static_cast<int16_t>(Rec.size());
    // The later faults override the earlier ones. They make the length one off, the area shorter
    // than the length, or the length one less than the fixed part where records may be longer than
    // that.
    if (Chance(R, 4)) C.DataLen = static_cast<int16_t>(Rec.size() + (Chance(R, 50) ? 1 : -1));
    if (Chance(R, 2)) C.Data.resize(Pick(R, Rec.size()));
    if (Chance(R, 2) && L.MaxLen > L.RecLen) C.DataLen = static_cast<int16_t>(L.RecLen - 1);
    if (Chance(R, 2)) C.DataLen = -1;  // as large as it gets: the area decides
  }

  // Gives -1 when no handle is open, and Next then turns to Reopen.
  int OpenHandle() {
    std::vector<int> Open;
    for (std::size_t H = 0; H < Handles.size(); ++H)
      if (Handles[H].Open && static_cast<int>(H) != Scratch) Open.push_back(static_cast<int>(H));
    return Open.empty() ? -1 : Open[Pick(R, Open.size())];
  }

  // Returns a batch, since some cases make sense just as a sequence. It is built in full before
  // its first call runs, so later calls in it cannot depend on earlier answers.
  std::vector<Call> Next() {
    int H = OpenHandle();
    if (H < 0 || Chance(R, 2)) return Reopen();
    const Layout& L = LayoutOf(H);
    HandleInfo& Info = Handles[static_cast<std::size_t>(H)];
    Call C;
    C.Handle = H;
    if (Chance(R, 6)) return Extended(H);
    if (Chance(R, 3)) return InsertMany(H);
    if (Chance(R, 2)) return IndexCase(H);
    // The bounds are shares of a thousand: 230 for operation 2, 100 for 3, 50 for 4, 320 for Gets,
    // 40 for runs along a key, 80 for Steps, and so on down to 32 for Create cases.
    int Dice = Range(R, 0, 999);
    if (Dice < 230) {
      std::string Rec = Info.Last && Chance(R, 40) ? L.Mutate(R, *Info.Last) : L.MakeRecord(R);
      C.Op = 2;
      C.KeyNum = KeyNumber(L);
      C.Key = KeyBuffer(L, C.KeyNum, Bytes(R, 255));
      WriteArea(C, L, Rec);
    } else if (Dice < 330) {
      // Starts from the handle's last record, so that some fields and keys stay the same; now and
      // then the record goes back unchanged.
      std::string Rec = Info.Last ? L.Mutate(R, *Info.Last) : L.MakeRecord(R);
      if (Info.Last && Chance(R, 10)) Rec = *Info.Last;
      C.Op = 3;
      C.KeyNum = KeyNumber(L);
      C.Key = KeyBuffer(L, C.KeyNum, Bytes(R, 255));
      WriteArea(C, L, Rec);
    } else if (Dice < 380) {
      C.Op = 4;
      C.KeyNum = KeyNumber(L);
      C.Key = std::string(4, 'k');
      C.Data = Bytes(R, 8);
      C.DataLen = 8;
    } else if (Dice < 700) {
      C.Op = static_cast<int16_t>(Range(R, 5, 13));
      if (Chance(R, 30)) C.Op = static_cast<int16_t>(Chance(R, 50) ? 6 : 7);
      // Settled before the code is raised, so that a Next sent as 6 + 50 + 200 = 256 still follows
      // the handle's path key.
      bool Along = C.Op == 6 || C.Op == 7;
      if (Chance(R, 20)) C.Op = static_cast<int16_t>(C.Op + 50);
      if (Chance(R, 10)) C.Op = static_cast<int16_t>(C.Op + 100 * Range(R, 1, 4));
      C.KeyNum = Along && Chance(R, 85) ? Info.PathKey : KeyNumber(L);
      // Key values come from the last record or a newly made one, so that lookups hit as well as
      // miss.
      std::string From = Info.Last && Chance(R, 50) ? *Info.Last : L.MakeRecord(R);
      std::string Value = C.KeyNum >= 0 && static_cast<std::size_t>(C.KeyNum) < L.Keys.size()
                              ? L.KeyOf(static_cast<std::size_t>(C.KeyNum), From)
                              : Bytes(R, 16);
      C.Key = KeyBuffer(L, C.KeyNum, Value);
      ReadArea(C, L);
    } else if (Dice < 740) {
      return Scan(H);
    } else if (Dice < 820) {
      static const int16_t Steps[] = {24, 24, 35, 35, 33, 34};
      C.Op = Steps[Pick(R, 6)];
      if (Chance(R, 10)) C.Op = static_cast<int16_t>(C.Op + 100 * Range(R, 1, 4));
      C.KeyNum = static_cast<int16_t>(Pick(R, L.Keys.size()));
      C.Key = Bytes(R, 1 + Pick(R, 8));
      ReadArea(C, L);
    } else if (Dice < 860) {
      C.Op = 22;
      C.KeyNum = KeyNumber(L);
      C.Key = Bytes(R, 4);
      // A position needs four bytes; some areas are smaller, and some calls state a length of 2.
      C.Data = Bytes(R, Chance(R, 5) ? Pick(R, 4) : 4 + Pick(R, 8));
      C.DataLen = static_cast<int16_t>(Chance(R, 10) ? 2 : C.Data.size());
    } else if (Dice < 920) {
      C.Op = Chance(R, 10) ? static_cast<int16_t>(123 + 100 * Range(R, 0, 3)) : int16_t{23};
      C.KeyNum = KeyNumber(L);
      C.Key = KeyBuffer(L, C.KeyNum, Bytes(R, 255));
      ReadArea(C, L);
      // Mostly a position the file gave out, otherwise a small number that may or may not be one.
      uint32_t P = !Info.Positions.empty() && Chance(R, 70)
                       ? Info.Positions[Pick(R, Info.Positions.size())]
                       : static_cast<uint32_t>(Pick(R, 12));
      if (Chance(R, 3)) P = 0xFFFFFFFFu;
      std::string PB = LE(P);
      // ReadArea may have made the area shorter than the position that goes in front; DataLen
      // keeps its value.
      if (C.Data.size() < 4) C.Data.resize(4);
      C.Data.replace(0, 4, PB);
      if (Chance(R, 5)) C.DataLen = static_cast<int16_t>(Pick(R, 4));
    } else if (Dice < 950) {
      C.Op = 15;
      C.KeyNum = 0;
      C.Key = Bytes(R, Chance(R, 50) ? 64 : 8);
      C.Data = Bytes(R, Chance(R, 20) ? Pick(R, L.Spec.size() + 1) : 768);
      C.DataLen = static_cast<int16_t>(C.Data.size());
      if (Chance(R, 10)) C.DataLen = static_cast<int16_t>(Pick(R, L.Spec.size()));
    } else if (Dice < 960) {
      return BadBlock(H);
    } else if (Dice < 968) {
      // None of these codes comes from the cases above.
      static const int16_t Odd[] = {1023, 99, -5, 41, 64, 73, 150, 515};
      C.Op = Odd[Pick(R, 8)];
      C.Key = Bytes(R, 8);
      C.Data = Bytes(R, 16);
      C.DataLen = 16;
    } else {
      return CreateCase();
    }
    return {C};
  }

  // A run along one key: Get First or Last (or a Step), then Next or Previous calls.
  std::vector<Call> Scan(int H) {
    const Layout& L = LayoutOf(H);
    std::vector<Call> Out;
    Call C;
    C.Handle = H;
    C.KeyNum = static_cast<int16_t>(Pick(R, L.Keys.size()));
    bool Forward = Chance(R, 50);
    C.Op = Forward ? int16_t{12} : int16_t{13};
    if (Chance(R, 10)) C.Op = Forward ? int16_t{33} : int16_t{34};
    C.Key = KeyBuffer(L, C.KeyNum, Bytes(R, 255));
    ReadArea(C, L);
    Out.push_back(C);
    int N = Range(R, 2, 12);
    for (int I = 0; I < N; ++I) {
      // Each call goes on from the one before: 12 leads to 6, 13 to 7, 33 to 24 and 34 to 35. A
      // code raised to 56 falls back to 6 in the next round.
      C.Op = C.Op == 33 || C.Op == 24   ? int16_t{24}
             : C.Op == 34 || C.Op == 35 ? int16_t{35}
                                        : (Forward ? int16_t{6} : int16_t{7});
      if (Chance(R, 10) && C.Op < 24) C.Op = static_cast<int16_t>(C.Op + 50);
      ReadArea(C, L);
      Out.push_back(C);
    }
    return Out;
  }

  // Calls with a position block that holds no live token.
  std::vector<Call> BadBlock(int H) {
    Call C;
    C.Handle = H;
    // The rest of the call is well formed, so the block is what the answer should turn on. Learn
    // skips such calls.
    C.Spoil = Range(R, 1, 4);
    static const int16_t Ops[] = {1, 2, 3, 4, 5, 6, 12, 15, 22, 23, 24, 33, 55};
    C.Op = Ops[Pick(R, 13)];
    const Layout& L = LayoutOf(H);
    C.Key = std::string(L.Keys[0].Len, 'a');
    C.Data = L.MakeRecord(R);
    C.DataLen = static_cast<int16_t>(C.Data.size());
    return {C};
  }

  // Closes a handle (or opens a closed one); now and then a file with no open handle
  // is created anew, which empties it.
  std::vector<Call> Reopen() {
    int H = static_cast<int>(Pick(R, Handles.size()));
    if (H == Scratch) return {};
    HandleInfo& Info = Handles[static_cast<std::size_t>(H)];
    if (Info.Open) return {MakeClose(H)};
    std::vector<Call> Out;
    // Create is drawn just when both handles of the file are closed.
    bool AllClosed = true;
    for (const HandleInfo& O : Handles)
      if (O.File == Info.File && O.Open) AllClosed = false;
    if (AllClosed && Chance(R, 30)) Out.push_back(MakeCreate(Info.File, 0));
    Out.push_back(RandomOpen(H));
    // The file may have been made anew since, so old records and positions no longer count. Its
    // other handle drops its own when it is reopened.
    Info.Last.reset();
    Info.Positions.clear();
    return Out;
  }

  // Create on names that exist, and on a scratch name with a spoilt specification;
  // when that succeeds, the new file is opened, examined with Stat and closed.
  std::vector<Call> CreateCase() {
    std::size_t F = Pick(R, Layouts.size());
    if (Chance(R, 30)) return {MakeCreate(F, static_cast<int16_t>(Chance(R, 50) ? -1 : 0))};
    Call C = MakeCreate(F, static_cast<int16_t>(Chance(R, 20) ? -1 : 0));
    C.Key = Chance(R, 5) ? std::string(" SCRATCH.DAT") : std::string("scratch.dat");
    // Without this, a successful Create of the scratch file would reset the keys of the layout
    // whose specification was borrowed.
    C.File = -1;
    std::string Spec = Layouts[F].Spec;
    // Two faults may hit the same field, and the second then overrides or undoes the first.
    int Faults = Range(R, 1, 2);
    for (int I = 0; I < Faults; ++I) Spoil(Spec);
    C.Data = Pad(Spec, 768);
    C.DataLen = static_cast<int16_t>(Spec.size());
    if (Chance(R, 10)) C.DataLen = static_cast<int16_t>(Pick(R, Spec.size()));
    if (Chance(R, 5)) C.Data.resize(Pick(R, Spec.size()));
    C.Note = "spoilt specification";
    std::vector<Call> Out = {C};
    // Open, Stat and close go into the batch up front, so they also run after a failed Create, and
    // both sides must then answer alike.
    Call O = MakeOpen(Scratch);
    Out.push_back(O);
    Call S;
    S.Op = 15;
    S.Handle = Scratch;
    S.Key = std::string(64, '-');
    S.Data = std::string(768, '\0');
    S.DataLen = 768;
    Out.push_back(S);
    Out.push_back(MakeClose(Scratch));
    return Out;
  }

  // One fault in a specification: a field of the file specification or of a key
  // segment set to a value from a list of troublemakers.
  void Spoil(std::string& Spec, bool KeyOnly = false) {
    // A write past the end is skipped, so a fault in a short specification may change nothing.
    auto Put16 = [&](std::size_t Off, int V) {
      if (Off + 2 <= Spec.size()) Spec.replace(Off, 2, U16(V));
    };
    std::size_t First = KeyOnly ? 0 : 16;
    // Counts the 16-byte pieces after the file part, 24 at most: 64 bytes hold (64 - 16) / 16 = 3,
    // and Seg is then 16, 32 or 48. At least one is assumed, so that Pick has something to choose
    // from.
    std::size_t Segs = (std::min<std::size_t>(Spec.size(), First + 24 * 16) - First) / 16;
    std::size_t Seg = First + 16 * Pick(R, std::max<std::size_t>(Segs, 1));
    static const int RecLens[] = {0, 3, 4, 1016, 1017, 4000, 65535};
    static const int Pages[] = {0, 511, 512, 1000, 1536, 4096, 4608, 8192};
    static const int KeyCounts[] = {0, 1, 2, 24, 25, 40, 65535};
    static const int Positions[] = {0, 1, 2, 60, 240, 245, 246, 65535};
    static const int Lengths[] = {0, 1, 2, 3, 4, 5, 8, 255, 256};
    static const int Types[] = {0, 1, 2, 3, 4, 5, 7, 8, 10, 11, 12, 14, 15, 16, 255};
    // One of these bits is flipped, so a set one is cleared: flags 18 with 16 picked become 2, and
    // the key ends at that segment.
    static const int FlagBits[] = {1, 2, 4, 8, 16, 32, 64, 128, 256, 512, 1024};
    // Cases 4 to 7 touch a key segment and suit both forms; the others need the file part or a
    // collating table.
    switch (KeyOnly ? 4 + Pick(R, 4) : Pick(R, 9)) {
      case 0:
        Put16(0, RecLens[Pick(R, 7)]);
        break;
      case 1:
        Put16(2, Pages[Pick(R, 8)]);
        break;
      case 2:
        Put16(4, KeyCounts[Pick(R, 7)]);
        break;
      case 3:
        Put16(10, Chance(R, 50) ? 1 : Range(R, 0, 0xFFFF));
        break;
      case 4:
        Put16(Seg, Positions[Pick(R, 8)]);
        break;
      case 5:
        Put16(Seg + 2, Lengths[Pick(R, 9)]);
        break;
      case 6:
        if (Seg + 2 <= Spec.size()) {
          int Flags =
              static_cast<uint8_t>(Spec[Seg + 4]) | (static_cast<uint8_t>(Spec[Seg + 5]) << 8);
          Put16(Seg + 4, Flags ^ FlagBits[Pick(R, 11)]);
        }
        break;
      case 7:
        if (Seg + 11 < Spec.size()) Spec[Seg + 10] = static_cast<char>(Types[Pick(R, 15)]);
        break;
      case 8:
        if (Spec.size() > 16 + 265) Spec[Spec.size() - 265] = static_cast<char>(Pick(R, 256));
        break;
    }
  }
};

}  // namespace

// Uses the current directory as it stands; unlike FirstDifference it does not call
// PrepareDirectory, so the Q: names rely on the caller for that. An empty result means no
// difference within Steps. Summary is filled in either case, and the engine is installed again at
// the end.
std::optional<std::string> RunRandomCalls(uint64_t Seed, std::vector<Layout> Files,
                                          std::size_t Steps, std::string* Summary) {
  ModelReset();
  Side Engine = EngineSide(), Model = ModelSide();
  Driver D(Seed, std::move(Files));
  std::optional<std::string> Diff = D.RunAll(Steps, Engine, Model);
  RecMgrLoad();
  if (Summary) *Summary = D.Summary();
  return Diff;
}
}  // namespace model
