// Long random sequences of calls, run against the record manager and against the
// in-memory reference model, comparing every status, data area, data length and key
// buffer. Each side keeps its own position blocks; everything else is handed over in
// identical copies.
//
// MODELDIFF_SEED and MODELDIFF_STEPS choose another seed and a longer run.
#include <gtest/gtest.h>

#include <bit>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <iostream>
#include <limits>
#include <map>
#include <optional>
#include <random>
#include <sstream>

#include "tests/model/Model.h"
#include "tests/recmgr/RmTest.h"

namespace {

using Rng = std::mt19937_64;

std::size_t Pick(Rng& R, std::size_t N) {
  return std::uniform_int_distribution<std::size_t>(0, N - 1)(R);
}
bool Chance(Rng& R, int Percent) { return static_cast<int>(Pick(R, 100)) < Percent; }
int Range(Rng& R, int Lo, int Hi) { return std::uniform_int_distribution<int>(Lo, Hi)(R); }

std::string Bytes(Rng& R, std::size_t N) {
  std::string S(N, '\0');
  for (char& C : S) C = static_cast<char>(Pick(R, 256));
  return S;
}

std::string Pad(const std::string& S, std::size_t N, char Fill = ' ') {
  std::string Out = S.substr(0, N);
  Out.resize(N, Fill);
  return Out;
}

template <typename T>
std::string LE(T V) {
  std::string S(sizeof(T), '\0');
  std::memcpy(S.data(), &V, sizeof(T));
  return S;
}

std::string Hex(const std::string& S, std::size_t Max = 48) {
  static const char* Digits = "0123456789abcdef";
  std::string Out;
  for (std::size_t I = 0; I < S.size() && I < Max; ++I) {
    Out += Digits[static_cast<uint8_t>(S[I]) >> 4];
    Out += Digits[static_cast<uint8_t>(S[I]) & 15];
  }
  if (S.size() > Max) Out += "..(" + std::to_string(S.size()) + ")";
  return Out;
}

uint64_t EnvNumber(const char* Name, uint64_t Default) {
  const char* V = std::getenv(Name);
  return V && *V ? std::strtoull(V, nullptr, 0) : Default;
}

// ---- Layouts: a specification, its keys as the test sees them, and a record maker.

struct KeyDesc {
  std::vector<std::pair<std::size_t, std::size_t>> Segs;  // 0-based offset, length
  std::size_t Len = 0;
  bool Modifiable = true;
};

// One field of a record and the values it is drawn from.
struct Field {
  std::size_t Off;
  std::vector<std::string> Pool;  // each exactly the field's width
  int RandomPercent = 0;          // how often a random value replaces the pool
};

struct Layout {
  std::string Name;
  std::string Spec;
  std::size_t RecLen = 0;
  std::size_t MaxLen = 0;  // longer than RecLen for variable-length records
  std::vector<KeyDesc> Keys;
  std::vector<Field> Fields;

  std::string KeyOf(std::size_t K, const std::string& Rec) const {
    std::string V;
    for (auto [Off, Len] : Keys[K].Segs) V += Rec.substr(Off, Len);
    return V;
  }

  std::string SetField(Rng& R, std::string Rec, const Field& F) const {
    std::size_t W = F.Pool.front().size();
    std::string V = Chance(R, F.RandomPercent) ? Bytes(R, W) : F.Pool[Pick(R, F.Pool.size())];
    Rec.replace(F.Off, W, V);
    return Rec;
  }

  std::string MakeRecord(Rng& R) const {
    std::size_t Len =
        MaxLen > RecLen && Chance(R, 70) ? RecLen + Pick(R, MaxLen - RecLen + 1) : RecLen;
    std::string Rec = Bytes(R, Len);
    for (const Field& F : Fields) Rec = SetField(R, Rec, F);
    return Rec;
  }

  // A record with one or two of its fields drawn anew: keys move, most stay.
  std::string Mutate(Rng& R, std::string Rec) const {
    int N = Range(R, 1, 2);
    for (int I = 0; I < N; ++I) Rec = SetField(R, Rec, Fields[Pick(R, Fields.size())]);
    if (Chance(R, 20) && Rec.size() > RecLen) Rec[RecLen + Pick(R, Rec.size() - RecLen)] ^= 1;
    return Rec;
  }
};

struct LayoutBuilder {
  Layout L;
  bool Continues = false;

  LayoutBuilder(std::string Name, int RecLen, int Keys, int FileFlags = 0, int MaxLen = 0) {
    L.Name = std::move(Name);
    L.Spec = FileSpecBytes(RecLen, 1024, Keys, FileFlags);
    L.RecLen = static_cast<std::size_t>(RecLen);
    L.MaxLen = MaxLen ? static_cast<std::size_t>(MaxLen) : L.RecLen;
  }
  LayoutBuilder& Seg(int Pos, int Len, int Flags, int Type = 0, int Null = 0) {
    L.Spec += KeySpecBytes(Pos, Len, Flags, Type, Null);
    if (!Continues) L.Keys.emplace_back();
    KeyDesc& K = L.Keys.back();
    K.Segs.emplace_back(static_cast<std::size_t>(Pos - 1), static_cast<std::size_t>(Len));
    K.Len += static_cast<std::size_t>(Len);
    K.Modifiable = Flags & 2;
    Continues = Flags & 16;
    return *this;
  }
  LayoutBuilder& Values(int Pos, std::vector<std::string> Pool, int RandomPercent = 0) {
    L.Fields.push_back(Field{static_cast<std::size_t>(Pos - 1), std::move(Pool), RandomPercent});
    return *this;
  }
};

std::vector<std::string> Texts(std::initializer_list<const char*> Words, std::size_t Width,
                               char Fill = ' ') {
  std::vector<std::string> Out;
  for (const char* W : Words) Out.push_back(Pad(W, Width, Fill));
  return Out;
}

// The new history layout: 245 bytes, three string keys with duplicates and one unique.
Layout HistoryLayout() {
  LayoutBuilder B("HIST.DAT", 245, 4);
  B.Seg(1, 12, 3).Seg(17, 30, 3).Seg(47, 30, 3).Seg(1, 16, 2);
  B.Values(
      1,
      Texts({"SMITH", "smith", "JONES", "Jones", "ADAMS", "", "Z", "\xe9T\xe9", "ADAMS X", "B\0C"},
            12),
      10);
  B.Values(13, Texts({"", "", "", "", "X", "\x01"}, 4), 60);
  B.Values(17, Texts({"MAIN STREET", "Main Street", "", "HIGH ROAD", "\xff"}, 30), 5);
  B.Values(47, Texts({"LONDON", "PARIS", "", "london"}, 30));
  return B.L;
}

std::vector<std::string> Ints16(std::initializer_list<int16_t> Vs) {
  std::vector<std::string> Out;
  for (int16_t V : Vs) Out.push_back(LE(V));
  return Out;
}

// Keys of every type: segmented, descending, case-insensitive, null and manual keys,
// a key that may not change, and autoincrement.
Layout TypedLayout() {
  LayoutBuilder B("TYPED.DAT", 60, 9);
  B.Seg(1, 6, 1 | 2 | 16 | 1024).Seg(7, 2, 1 | 2 | 64 | 256, 1);  // key 0
  B.Seg(9, 4, 2 | 4);                                             // key 1: unique binary
  B.Seg(13, 8, 1 | 2 | 256, 2);                                   // key 2: float
  B.Seg(21, 4, 1 | 2 | 16 | 256, 3).Seg(25, 4, 1 | 2 | 256, 4);   // key 3: date, time
  B.Seg(29, 8, 1 | 2 | 256 | 1024, 11);                           // key 4: zero-terminated
  B.Seg(37, 8, 1 | 2 | 8 | 256, 10, 0);                           // key 5: null key
  B.Seg(45, 2, 1 | 256, 7);                                       // key 6: not modifiable
  B.Seg(47, 8, 2 | 512 | 256 | 64, 1, 0xFF);                      // key 7: manual, unique
  B.Seg(55, 4, 2 | 256, 15);                                      // key 8: autoincrement
  B.Values(1, Texts({"abc", "ABC", "Abd", "xyz", "", "a", "ABC\x01"}, 6));
  B.Values(7, Ints16({0, 1, -1, 32767, -32768, 5}));
  std::vector<std::string> Bin;
  for (uint32_t V : {0u, 1u, 255u, 256u, 0xFFFFFFFFu, 0x80000000u, 0x01000000u})
    Bin.push_back(LE(V));
  B.Values(9, Bin, 70);
  std::vector<std::string> Floats;
  for (double D : {0.0, -0.0, 1.5, -1.5, 1e300, -1e-300, std::numeric_limits<double>::infinity(),
                   -std::numeric_limits<double>::infinity()})
    Floats.push_back(LE(D));
  for (uint64_t U :
       {0x7FF8000000000000ull, 0xFFF8000000000000ull, 0x7FF0000000000001ull, 0xFFF0000000000002ull})
    Floats.push_back(LE(U));
  B.Values(13, Floats);
  std::vector<std::string> Dates, Times;
  for (auto [D, M, Y] : {std::tuple{1, 1, 2000},
                         {31, 12, 1999},
                         {2, 1, 2000},
                         {1, 2, 2000},
                         {15, 6, 65535},
                         {0, 0, 0}})
    Dates.push_back(std::string{static_cast<char>(D), static_cast<char>(M)} +
                    LE(static_cast<uint16_t>(Y)));
  for (auto [H, Mi, S, C] :
       {std::tuple{0, 0, 0, 0}, {23, 59, 59, 99}, {12, 0, 0, 1}, {0, 0, 1, 0}, {1, 0, 0, 0}})
    Times.push_back(std::string{static_cast<char>(C), static_cast<char>(S), static_cast<char>(Mi),
                                static_cast<char>(H)});
  B.Values(21, Dates).Values(25, Times);
  B.Values(29, {std::string("ab\0xxxxx", 8), std::string("AB\0yyyyy", 8), Pad("abc", 8, '\0'),
                Pad("ab", 8, '\0'), std::string(8, '\0'), "bbbbbbbb", "abcdefgh"});
  B.Values(37, {std::string("\x03"
                            "abcdefg",
                            8),
                std::string("\x03"
                            "abcXXXX",
                            8),
                std::string("\x02"
                            "ab\0\0\0\0\0",
                            8),
                std::string(8, '\0'),
                std::string("\x09"
                            "abcdefg",
                            8),
                std::string("\x00"
                            "zzzzzzz",
                            8),
                std::string("\x07"
                            "ABCDEFG",
                            8)});
  B.Values(45, Ints16({0, 1, -1, 256}));
  std::vector<std::string> Manual = {std::string(8, '\xff'), std::string(8, '\xff')};
  for (int64_t V : {int64_t{0}, int64_t{1}, int64_t{-2}, std::numeric_limits<int64_t>::min(),
                    std::numeric_limits<int64_t>::max()})
    Manual.push_back(LE(V));
  B.Values(47, Manual, 60);
  std::vector<std::string> Auto(5, LE(int32_t{0}));
  for (int32_t V : {7, 100, -3}) Auto.push_back(LE(V));
  B.Values(55, Auto);
  return B.L;
}

// Variable-length records, an integer key and a key through a collating table.
Layout VariableLayout() {
  LayoutBuilder B("SUB\\VAR.DAT", 16, 3, 1, 120);
  B.Seg(1, 8, 1 | 2).Seg(9, 4, 2 | 256, 1).Seg(13, 4, 1 | 2 | 32);
  std::string Acs =
      "\xac"
      "REVERSE ";
  for (int C = 0; C < 256; ++C) Acs += static_cast<char>(255 - C);
  B.L.Spec += Acs;
  B.Values(1, Texts({"alpha", "beta", "ALPHA", "", "gamma"}, 8));
  std::vector<std::string> Ints;
  for (int32_t V : {0, 1, -1, 1000, std::numeric_limits<int32_t>::min()}) Ints.push_back(LE(V));
  B.Values(9, Ints, 70);
  B.Values(13, Texts({"ab", "AB", "zz", "", "b"}, 4));
  return B.L;
}

// ---- One call, replayable on either side.

struct Call {
  int16_t Op = 0;
  int Handle = -1;  // index of the handle whose position block goes along; -1 a fresh one
  int Spoil = 0;    // 1 blanks, 2 every bit flipped, 3 one byte short, 4 the block at close
  std::string Data;
  int16_t DataLen = 0;
  std::string Key;
  int16_t KeyNum = 0;
  std::string Note;
};

struct Answer {
  int16_t Status = -1;
  std::string Data;
  int16_t DataLen = 0;
  std::string Key;
  bool operator==(const Answer&) const = default;
};

// One record manager and the position blocks it wrote.
struct Side {
  std::function<void()> Install;
  std::vector<std::string> Blocks;
  std::vector<std::string> Closed;

  Answer Run(const Call& C) {
    Install();
    if (C.Handle >= 0 && Blocks.size() <= static_cast<std::size_t>(C.Handle)) {
      Blocks.resize(static_cast<std::size_t>(C.Handle) + 1, std::string(PosBlockLen, ' '));
      Closed.resize(Blocks.size(), std::string(PosBlockLen, ' '));
    }
    std::string Fresh(PosBlockLen, ' ');
    std::string& Own = C.Handle >= 0 ? Blocks[static_cast<std::size_t>(C.Handle)] : Fresh;
    std::string Spoilt = Own;
    if (C.Spoil == 1) Spoilt.assign(PosBlockLen, ' ');
    if (C.Spoil == 2)
      for (char& B : Spoilt) B = static_cast<char>(~B);
    if (C.Spoil == 3) Spoilt.pop_back();
    if (C.Spoil == 4 && C.Handle >= 0) Spoilt = Closed[static_cast<std::size_t>(C.Handle)];
    std::string& Block = C.Spoil ? Spoilt : Own;
    Answer A;
    A.Data = C.Data;
    A.DataLen = C.DataLen;
    A.Key = C.Key;
    RecMgrCall(C.Op, A.Status, Block, reinterpret_cast<uint8_t*>(A.Data.data()), A.Data.size(),
               A.DataLen, A.Key, C.KeyNum);
    if (C.Op == 1 && A.Status == 0 && C.Handle >= 0 && !C.Spoil)
      Closed[static_cast<std::size_t>(C.Handle)] = Own;
    return A;
  }
};

std::string Describe(const Call& C, std::size_t Max = 40) {
  std::ostringstream S;
  S << "op " << C.Op << " handle " << C.Handle;
  if (C.Spoil) S << " spoilt " << C.Spoil;
  S << " keynum " << C.KeyNum << " datalen " << C.DataLen << " area " << C.Data.size() << " key["
    << C.Key.size() << "] " << Hex(C.Key, Max) << " data " << Hex(C.Data, Max);
  if (!C.Note.empty()) S << "  (" << C.Note << ")";
  return S.str();
}

std::string Describe(const Answer& A, std::size_t Max = 64) {
  std::ostringstream S;
  S << "status " << A.Status << " datalen " << A.DataLen << " key " << Hex(A.Key, Max) << " data "
    << Hex(A.Data, Max);
  return S.str();
}

// ---- Replaying a sequence of calls on fresh sides, and cutting it down.

// The current directory as every run starts in it: a subdirectory in mixed case, and
// drive Q: mapped to the directory itself.
void PrepareDirectory() {
  std::filesystem::create_directory("Sub");
  setenv("RECMGR_DRIVE_Q", std::filesystem::current_path().c_str(), 1);
  unsetenv("RECMGR_DRIVE_R");
}

Side EngineSide() {
  return Side{[] { RecMgrLoad(); }, {}, {}};
}
Side ModelSide() {
  return Side{[] { RecMgrInstall(ModelEntry); }, {}, {}};
}

// Closes what a replay left open, so that its handles do not outlive it.
void CloseAll(Side& S, const std::vector<Call>& Calls, const std::vector<Answer>& Answers) {
  std::vector<bool> Open;
  for (std::size_t I = 0; I < Answers.size(); ++I) {
    const Call& C = Calls[I];
    if (C.Handle < 0 || C.Spoil || Answers[I].Status != 0) continue;
    if (Open.size() <= static_cast<std::size_t>(C.Handle)) Open.resize(C.Handle + 1u, false);
    if (C.Op == 0) Open[static_cast<std::size_t>(C.Handle)] = true;
    if (C.Op == 1) Open[static_cast<std::size_t>(C.Handle)] = false;
  }
  for (std::size_t H = 0; H < Open.size(); ++H) {
    if (!Open[H]) continue;
    Call C;
    C.Op = 1;
    C.Handle = static_cast<int>(H);
    S.Run(C);
  }
}

// Runs Calls on both sides in a fresh directory; the step where they first differ.
std::optional<std::size_t> FirstDifference(const std::vector<Call>& Calls,
                                           std::vector<Answer>* EngineAnswers = nullptr,
                                           std::vector<Answer>* ModelAnswers = nullptr) {
  TempDir Fresh(true);
  PrepareDirectory();
  ModelReset();
  Side Engine = EngineSide(), Model = ModelSide();
  std::vector<Answer> E, M;
  std::optional<std::size_t> At;
  for (std::size_t I = 0; I < Calls.size() && !At; ++I) {
    E.push_back(Engine.Run(Calls[I]));
    M.push_back(Model.Run(Calls[I]));
    if (!(E.back() == M.back())) At = I;
  }
  CloseAll(Engine, Calls, E);
  RecMgrLoad();
  if (EngineAnswers) *EngineAnswers = E;
  if (ModelAnswers) *ModelAnswers = M;
  return At;
}

// Leaves out whatever the divergence does not need, within a time budget.
std::vector<Call> Shrink(std::vector<Call> Calls) {
  auto Start = std::chrono::steady_clock::now();
  auto Budget = std::chrono::seconds(EnvNumber("MODELDIFF_SHRINK_SECONDS", 20));
  for (std::size_t Chunk = Calls.size() / 2; Chunk >= 1; Chunk /= 2) {
    for (std::size_t I = 0; I + 1 < Calls.size();) {
      if (std::chrono::steady_clock::now() - Start > Budget) return Calls;
      std::vector<Call> Try(Calls.begin(), Calls.begin() + static_cast<std::ptrdiff_t>(I));
      std::size_t End = std::min(I + Chunk, Calls.size() - 1);  // the last call stays
      Try.insert(Try.end(), Calls.begin() + static_cast<std::ptrdiff_t>(End), Calls.end());
      std::optional<std::size_t> At = FirstDifference(Try);
      if (End > I && At) {
        Try.resize(*At + 1);
        Calls = std::move(Try);
      } else {
        I += Chunk;
      }
    }
  }
  return Calls;
}

std::string Report(const std::vector<Call>& Calls) {
  std::vector<Answer> E, M;
  std::optional<std::size_t> At = FirstDifference(Calls, &E, &M);
  std::ostringstream S;
  if (!At) return "a divergence that does not replay\n";
  S << "a shortest found sequence of " << *At + 1 << " calls:\n";
  for (std::size_t I = 0; I <= *At; ++I)
    S << "  #" << I << " " << Describe(Calls[I], 512) << "\n      -> " << Describe(M[I], 512)
      << "\n";
  S << "engine: " << Describe(E[*At], 512) << "\nmodel:  " << Describe(M[*At], 512) << "\n";
  return S.str();
}

// ---- The generator: what the test knows of files and handles.

struct HandleInfo {
  std::size_t File = 0;
  bool Open = false;
  std::optional<std::string> Last;  // the last whole record this handle read or wrote
  int16_t PathKey = 0;              // the key number of its last move along a key
  std::vector<uint32_t> Positions;
};

class Driver {
 public:
  Driver(uint64_t Seed, std::vector<Layout> Files) : R(Seed), Layouts(std::move(Files)) {
    for (std::size_t F = 0; F < Layouts.size(); ++F)
      for (int I = 0; I < 2; ++I) Handles.push_back(HandleInfo{F});
    Scratch = static_cast<int>(Handles.size());
  }

  // Runs Steps random calls; returns a description of the first divergence, if any.
  std::optional<std::string> RunAll(std::size_t Steps, Side& Engine, Side& Model) {
    for (std::size_t F = 0; F < Layouts.size(); ++F) {
      Exec(MakeCreate(F, 0), Engine, Model);
      for (std::size_t H = 0; H < Handles.size(); ++H)
        if (Handles[H].File == F) Exec(MakeOpen(static_cast<int>(H)), Engine, Model);
    }
    while (Log.size() < Steps && !Divergence) {
      for (const Call& C : Next()) {
        Exec(C, Engine, Model);
        if (Divergence) break;
      }
    }
    for (std::size_t H = 0; H < Handles.size(); ++H) {
      if (!Handles[H].Open) continue;
      Engine.Run(MakeClose(static_cast<int>(H)));
      Model.Run(MakeClose(static_cast<int>(H)));
    }
    return Divergence;
  }

 private:
  Rng R;
  std::vector<Layout> Layouts;
  std::vector<HandleInfo> Handles;
  int Scratch = 0;
  std::vector<Call> Log;
  std::optional<std::string> Divergence;

  void Exec(const Call& C, Side& Engine, Side& Model) {
    Log.push_back(C);
    Answer E = Engine.Run(C);
    Answer M = Model.Run(C);
    if (!(E == M)) {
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
    for (auto [K, N] : Tally) S << "op " << K.first << " status " << K.second << ": " << N << "\n";
    return S.str();
  }

 private:
  std::map<std::pair<int16_t, int16_t>, std::size_t> Tally;

  // What the answer tells the generator (both sides gave it).
  void Learn(const Call& C, const Answer& A) {
    if (C.Handle < 0 || C.Spoil || C.Handle >= static_cast<int>(Handles.size())) return;
    HandleInfo& H = Handles[static_cast<std::size_t>(C.Handle)];
    int Base = C.Op % 100;
    if (C.Op == 0 && A.Status == 0) H.Open = true;
    if (C.Op == 1 && A.Status == 0) H.Open = false;
    bool Reads =
        (Base >= 5 && Base <= 13) || Base == 23 || Base == 24 || (Base >= 33 && Base <= 35);
    bool AlongKey = (Base >= 5 && Base <= 13) || (Base >= 55 && Base <= 63) || Base == 23 ||
                    C.Op == 2 || C.Op == 3;
    if (AlongKey && (A.Status == 0 || A.Status == 22)) H.PathKey = C.KeyNum;
    if (A.Status == 0 && (Reads || C.Op == 2 || C.Op == 3))
      H.Last = A.Data.substr(
          0, Reads ? static_cast<uint16_t>(A.DataLen) : static_cast<uint16_t>(C.DataLen));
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
    C.Data = Pad(Layouts[F].Spec, 768);
    C.DataLen = static_cast<int16_t>(Layouts[F].Spec.size());
    C.Key = NameOf(F);
    C.KeyNum = KeyNum;
    return C;
  }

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
    static const int16_t Modes[] = {0, 0, 0, 0, 0, 0, -1, -2, -3, -4, 1, -5};
    Call C = MakeOpen(H, Modes[Pick(R, 12)]);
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
    if (Chance(R, 4)) C.DataLen = static_cast<int16_t>(Rec.size() + (Chance(R, 50) ? 1 : -1));
    if (Chance(R, 2)) C.Data.resize(Pick(R, Rec.size()));
    if (Chance(R, 2) && L.MaxLen > L.RecLen) C.DataLen = static_cast<int16_t>(L.RecLen - 1);
    if (Chance(R, 2)) C.DataLen = -1;  // as large as it gets: the area decides
  }

  int OpenHandle() {
    std::vector<int> Open;
    for (std::size_t H = 0; H < Handles.size(); ++H)
      if (Handles[H].Open && static_cast<int>(H) != Scratch) Open.push_back(static_cast<int>(H));
    return Open.empty() ? -1 : Open[Pick(R, Open.size())];
  }

  std::vector<Call> Next() {
    int H = OpenHandle();
    if (H < 0 || Chance(R, 2)) return Reopen();
    const Layout& L = LayoutOf(H);
    HandleInfo& Info = Handles[static_cast<std::size_t>(H)];
    Call C;
    C.Handle = H;
    int Dice = Range(R, 0, 999);
    if (Dice < 230) {
      std::string Rec = Info.Last && Chance(R, 40) ? L.Mutate(R, *Info.Last) : L.MakeRecord(R);
      C.Op = 2;
      C.KeyNum = KeyNumber(L);
      C.Key = KeyBuffer(L, C.KeyNum, Bytes(R, 255));
      WriteArea(C, L, Rec);
    } else if (Dice < 330) {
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
      bool Along = C.Op == 6 || C.Op == 7;
      if (Chance(R, 20)) C.Op = static_cast<int16_t>(C.Op + 50);
      if (Chance(R, 10)) C.Op = static_cast<int16_t>(C.Op + 100 * Range(R, 1, 4));
      C.KeyNum = Along && Chance(R, 85) ? Info.PathKey : KeyNumber(L);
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
      C.Data = Bytes(R, Chance(R, 5) ? Pick(R, 4) : 4 + Pick(R, 8));
      C.DataLen = static_cast<int16_t>(Chance(R, 10) ? 2 : C.Data.size());
    } else if (Dice < 920) {
      C.Op = Chance(R, 10) ? static_cast<int16_t>(123 + 100 * Range(R, 0, 3)) : int16_t{23};
      C.KeyNum = KeyNumber(L);
      C.Key = KeyBuffer(L, C.KeyNum, Bytes(R, 255));
      ReadArea(C, L);
      uint32_t P = !Info.Positions.empty() && Chance(R, 70)
                       ? Info.Positions[Pick(R, Info.Positions.size())]
                       : static_cast<uint32_t>(Pick(R, 12));
      if (Chance(R, 3)) P = 0xFFFFFFFFu;
      std::string PB = LE(P);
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
    bool AllClosed = true;
    for (const HandleInfo& O : Handles)
      if (O.File == Info.File && O.Open) AllClosed = false;
    if (AllClosed && Chance(R, 30)) Out.push_back(MakeCreate(Info.File, 0));
    Out.push_back(RandomOpen(H));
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
    std::string Spec = Layouts[F].Spec;
    int Faults = Range(R, 1, 2);
    for (int I = 0; I < Faults; ++I) Spoil(Spec);
    C.Data = Pad(Spec, 768);
    C.DataLen = static_cast<int16_t>(Spec.size());
    if (Chance(R, 10)) C.DataLen = static_cast<int16_t>(Pick(R, Spec.size()));
    if (Chance(R, 5)) C.Data.resize(Pick(R, Spec.size()));
    C.Note = "spoilt specification";
    std::vector<Call> Out = {C};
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
  void Spoil(std::string& Spec) {
    auto Put16 = [&](std::size_t Off, int V) {
      if (Off + 2 <= Spec.size()) Spec.replace(Off, 2, U16(V));
    };
    std::size_t Segs = (std::min<std::size_t>(Spec.size(), 16 + 24 * 16) - 16) / 16;
    std::size_t Seg = 16 + 16 * Pick(R, std::max<std::size_t>(Segs, 1));
    static const int RecLens[] = {0, 3, 4, 1016, 1017, 4000, 65535};
    static const int Pages[] = {0, 511, 512, 1000, 1536, 4096, 4608, 8192};
    static const int KeyCounts[] = {0, 1, 2, 24, 25, 40, 65535};
    static const int Positions[] = {0, 1, 2, 60, 240, 245, 246, 65535};
    static const int Lengths[] = {0, 1, 2, 3, 4, 5, 8, 255, 256};
    static const int Types[] = {0, 1, 2, 3, 4, 5, 7, 8, 10, 11, 12, 14, 15, 16, 255};
    static const int FlagBits[] = {1, 2, 4, 8, 16, 32, 64, 128, 256, 512, 1024};
    switch (Pick(R, 9)) {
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

struct Mix {
  const char* Name;
  std::vector<Layout> (*Files)();
  uint64_t Seed;
};

void PrintTo(const Mix& M, std::ostream* Out) { *Out << M.Name; }

class ModelDiffTest : public ::testing::TestWithParam<Mix> {
 protected:
  ModelDiffTest() : Dir(true) {}
  TempDir Dir;
};

TEST_P(ModelDiffTest, RandomCallsAgreeWithTheModel) {
  uint64_t Seed = EnvNumber("MODELDIFF_SEED", GetParam().Seed);
  std::size_t Steps = EnvNumber("MODELDIFF_STEPS", 6000);
  PrepareDirectory();
  ModelReset();
  Side Engine = EngineSide(), Model = ModelSide();
  Driver D(Seed, GetParam().Files());
  std::optional<std::string> Diff = D.RunAll(Steps, Engine, Model);
  RecMgrLoad();
  if (std::getenv("MODELDIFF_SUMMARY")) std::cout << D.Summary();
  EXPECT_FALSE(Diff) << "seed " << Seed << ", " << GetParam().Name << ": " << *Diff;
}

INSTANTIATE_TEST_SUITE_P(
    Layouts, ModelDiffTest,
    ::testing::Values(
        Mix{"history", [] { return std::vector<Layout>{HistoryLayout()}; }, 1},
        Mix{"typed", [] { return std::vector<Layout>{TypedLayout()}; }, 2},
        Mix{"variable", [] { return std::vector<Layout>{VariableLayout()}; }, 3},
        Mix{"all",
            [] {
              return std::vector<Layout>{HistoryLayout(), TypedLayout(), VariableLayout()};
            },
            4}),
    [](const ::testing::TestParamInfo<Mix>& I) { return std::string(I.param.Name); });

// ---- Sequences that once set the two apart, kept as they were found (cut down).

// Builds a sequence of calls by hand.
struct Script {
  std::vector<Call> Calls;

  Script& Create(const std::string& Spec) {
    Call C;
    C.Op = 14;
    C.Data = Pad(Spec, 768);
    C.DataLen = static_cast<int16_t>(Spec.size());
    C.Key = "CASE.DAT ";
    Calls.push_back(C);
    return *this;
  }
  Script& On(int H, int16_t Op, const std::string& Data, const std::string& Key, int16_t KeyNum = 0,
             int DataLen = -1) {
    Call C;
    C.Op = Op;
    C.Handle = H;
    C.Data = Data;
    C.DataLen = static_cast<int16_t>(DataLen < 0 ? static_cast<int>(Data.size()) : DataLen);
    C.Key = Key;
    C.KeyNum = KeyNum;
    Calls.push_back(C);
    return *this;
  }
  Script& Open(int H) { return On(H, 0, std::string(16, '\0'), "case.dat "); }
};

struct Case {
  const char* Name;
  Script (*Build)();
};

void PrintTo(const Case& C, std::ostream* Out) { *Out << C.Name; }

std::string Rec16(const std::string& Head) { return Pad(Head, 16, '\0'); }

const Case Cases[] = {
    {"UniqueKeyRecordInsertedAtTheDeletedPlaceComesNext",
     [] {
       // Handle 0 stands on "aaaa"; handle 1 deletes it and inserts another "aaaa".
       // Seen from the old place the new record lies ahead, as it would on a key with
       // duplicates; it must not be skipped by both Next and Previous.
       Script S;
       S.Create(FileSpecBytes(16, 512, 1) + KeySpecBytes(1, 4, 2)).Open(0).Open(1);
       S.On(0, 2, Rec16("aaaa1"), "    ").On(1, 5, std::string(16, ' '), "aaaa");
       S.On(1, 4, "", "").On(1, 2, Rec16("aaaa2"), "    ");
       S.On(0, 6, std::string(16, ' '), "    ").On(0, 7, std::string(16, ' '), "    ");
       return S;
     }},
    {"UpdateThatChangesOnlyLetterCaseMovesBehindItsDuplicates",
     [] {
       // A case-insensitive key with duplicates: "abcd" then "ABCD"; "abcd" becomes
       // "Abcd", a new key value, so it now comes after "ABCD".
       Script S;
       S.Create(FileSpecBytes(16, 512, 1) + KeySpecBytes(1, 4, 1 | 2 | 1024)).Open(0);
       S.On(0, 2, Rec16("abcd1"), "    ").On(0, 2, Rec16("ABCD2"), "    ");
       S.On(0, 5, std::string(16, ' '), "abcd").On(0, 3, Rec16("Abcd1"), "    ");
       S.On(0, 12, std::string(16, ' '), "    ").On(0, 6, std::string(16, ' '), "    ");
       return S;
     }},
    {"GetPositionNeedsFourBytesOfAreaNotOfDataLength",
     [] {
       Script S;
       S.Create(FileSpecBytes(16, 512, 1) + KeySpecBytes(1, 4, 3)).Open(0);
       S.On(0, 2, Rec16("aaaa"), "    ").On(0, 22, std::string(5, '-'), "", 0, 2);
       return S;
     }},
    {"RefusedInsertLeavesTheAutoincrementFieldAlone",
     [] {
       Script S;
       S.Create(FileSpecBytes(16, 512, 2) + KeySpecBytes(1, 4, 256, 15) + KeySpecBytes(5, 4, 0));
       S.Open(0).On(0, 2, Rec16(std::string(4, '\0') + "xxxx"), "    ");
       S.On(0, 2, Rec16(std::string(4, '\0') + "xxxx"), "    ");
       return S;
     }},
    {"CurrentRecordDeletedByAnotherHandleHasNoPosition",
     [] {
       Script S;
       S.Create(FileSpecBytes(16, 512, 1) + KeySpecBytes(1, 4, 3)).Open(0).Open(1);
       S.On(0, 2, Rec16("aaaa"), "    ").On(1, 12, std::string(16, ' '), "    ");
       S.On(1, 4, "", "").On(0, 22, std::string(4, '-'), "");
       S.On(0, 3, Rec16("aaab"), "    ").On(0, 4, "", "");
       return S;
     }},
    {"FloatNaNsComeAfterBothInfinities",
     [] {
       Script S;
       S.Create(FileSpecBytes(16, 512, 1) + KeySpecBytes(1, 8, 1 | 2 | 256, 2)).Open(0);
       for (uint64_t Bits : {0xFFF8000000000000ull, 0x7FF0000000000000ull, 0xFFF0000000000000ull,
                             0x7FF8000000000000ull, 0x8000000000000000ull, 0ull})
         S.On(0, 2, Rec16(LE(Bits)), std::string(8, ' '));
       S.On(0, 12, std::string(16, ' '), std::string(8, ' '));
       for (int I = 0; I < 6; ++I) S.On(0, 6, std::string(16, ' '), std::string(8, ' '));
       S.On(0, 10, std::string(16, ' '), LE(0xFFF0000000000000ull));
       return S;
     }},
};

class ModelDiffCase : public ::testing::TestWithParam<Case> {
 protected:
  ModelDiffCase() : Dir(true) {}
  TempDir Dir;
};

TEST_P(ModelDiffCase, AgreesWithTheModel) {
  PrepareDirectory();
  std::vector<Call> Calls = GetParam().Build().Calls;
  Calls.push_back(Call{1, 0, 0, "", 0, "", 0, ""});
  Calls.push_back(Call{1, 1, 0, "", 0, "", 0, ""});
  std::optional<std::size_t> At = FirstDifference(Calls);
  EXPECT_FALSE(At) << Report(Calls);
}

INSTANTIATE_TEST_SUITE_P(Found, ModelDiffCase, ::testing::ValuesIn(Cases),
                         [](const ::testing::TestParamInfo<Case>& I) {
                           return std::string(I.param.Name);
                         });

}  // namespace
