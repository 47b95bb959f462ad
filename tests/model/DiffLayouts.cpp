/*
 * Builds three record layouts, each as a binary create specification together with a parsed
 * description of the same keys and the pools that records are filled from. A LayoutBuilder carries
 * the growing Layout: its constructor writes the file part, Seg calls append key parts in
 * key-number order, and Values calls attach field pools. Seg writes to both descriptions at once,
 * so the bytes given to Create and the keys used by KeyOf agree.
 */
#include "tests/model/DiffLayouts.h"

#include <limits>
#include <stdexcept>
#include <tuple>

namespace model {
namespace {

// Low byte first, with higher bits dropped: 245 becomes F5 00 and 1024 becomes 00 04.
std::string U16(int V) {
  return std::string{static_cast<char>(V & 0xFF), static_cast<char>((V >> 8) & 0xFF)};
}

// Sixteen bytes, followed directly by one 16-byte block per key segment.
std::string FileSpecBytes(int RecLen, int PageSize, int Keys, int FileFlags) {
  return U16(RecLen) + U16(PageSize) + U16(Keys) + std::string(4, '\0') + U16(FileFlags) +
         std::string(4, '\0');
}

std::string KeySpecBytes(int Pos, int Len, int Flags, int Type, int Null) {
  return U16(Pos) + U16(Len) + U16(Flags) + std::string(4, '\0') + static_cast<char>(Type) +
         static_cast<char>(Null) + std::string(4, '\0');
}

struct LayoutBuilder {
  Layout L;
  bool Continues = false;

  // Keys goes into the specification before any segment exists and is not checked against the Seg
  // calls. It counts keys, not segments: TypedLayout passes 11 for 15 segments. MaxLen 0 means
  // fixed-length records.
  LayoutBuilder(std::string Name, int RecLen, int Keys, int FileFlags = 0, int MaxLen = 0) {
    L.Name = std::move(Name);
    L.Spec = FileSpecBytes(RecLen, 1024, Keys, FileFlags);
    L.RecLen = static_cast<std::size_t>(RecLen);
    L.MaxLen = MaxLen ? static_cast<std::size_t>(MaxLen) : L.RecLen;
  }
  LayoutBuilder& Seg(int Pos, int Len, int Flags, int Type = 0, int Null = 0) {
    L.Spec += KeySpecBytes(Pos, Len, Flags, Type, Null);
    // Flag 16 on the previous segment means this one extends the same key, so no new KeyDesc is
    // started.
    if (!Continues) L.Keys.emplace_back();
    KeyDesc& K = L.Keys.back();
    // Positions count from 1 in the specification but from 0 in KeyDesc.
    K.Segs.emplace_back(static_cast<std::size_t>(Pos - 1), static_cast<std::size_t>(Len));
    K.Len += static_cast<std::size_t>(Len);
    // The last segment's flag decides for the whole key, so segments of one key should agree on
    // it.
    K.Modifiable = Flags & 2;
    Continues = Flags & 16;
    return *this;
  }
  // SetField takes the width from the first value, so a pool needs at least one value and equal
  // widths. The bound is RecLen rather than MaxLen, which keeps fields inside even the shortest
  // variable-length record.
  LayoutBuilder& Values(int Pos, std::vector<std::string> Pool, int RandomPercent = 0) {
    for (const std::string& V : Pool)
      if (V.size() != Pool.front().size() || Pos - 1 + V.size() > L.RecLen)
        throw std::logic_error("values of one field differ in width or overrun the record");
    L.Fields.push_back(Field{static_cast<std::size_t>(Pos - 1), std::move(Pool), RandomPercent});
    return *this;
  }
};

std::vector<std::string> Texts(std::initializer_list<std::string> Words, std::size_t Width,
                               char Fill = ' ') {
  std::vector<std::string> Out;
  for (const std::string& W : Words) Out.push_back(Pad(W, Width, Fill));
  return Out;
}

}  // namespace

Layout HistoryLayout() {
  LayoutBuilder B("HIST.DAT", 245, 4);
  // The last key spans bytes 1 to 16, so it covers the first key plus the four bytes after it;
  // changing the first field moves both.
  B.Seg(1, 12, 3).Seg(17, 30, 3).Seg(47, 30, 3).Seg(1, 16, 2);
  B.Values(1,
           Texts({"SMITH", "smith", "JONES", "Jones", "ADAMS", "", "Z", "\xe9T\xe9", "ADAMS X",
                  std::string("B\0C", 3)},
                 12),
           10);
  // This suffix settles whether the unique key clashes: it is blank in about 27% of draws (40%
  // from the pool, four of six blank), and otherwise mostly random.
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

Layout TypedLayout() {
  LayoutBuilder B("TYPED.DAT", 68, 11);
  B.Seg(1, 6, 1 | 2 | 16 | 1024).Seg(7, 2, 1 | 2 | 64 | 256, 1);         // key 0
  B.Seg(9, 4, 2 | 4);                                                    // key 1: unique binary
  B.Seg(13, 8, 1 | 2 | 256, 2);                                          // key 2: float
  B.Seg(21, 4, 1 | 2 | 16 | 256, 3).Seg(25, 4, 1 | 2 | 256, 4);          // key 3: date, time
  B.Seg(29, 8, 1 | 2 | 256 | 1024, 11);                                  // key 4: zero-terminated
  B.Seg(37, 8, 1 | 2 | 8 | 256, 10, 0);                                  // key 5: null key
  B.Seg(45, 2, 1 | 256, 7);                                              // key 6: not modifiable
  B.Seg(47, 8, 2 | 512 | 256 | 64, 1, 0xFF);                             // key 7: manual, unique
  B.Seg(55, 4, 2 | 256, 15);                                             // key 8: autoincrement
  B.Seg(59, 4, 1 | 2 | 16 | 512, 0, ' ').Seg(63, 2, 1 | 2 | 512, 0, 0);  // key 9: manual
  B.Seg(65, 2, 1 | 2 | 16 | 8, 0, 0).Seg(67, 2, 1 | 2 | 8, 0, '-');      // key 10: null
  B.Values(1, Texts({"abc", "ABC", "Abd", "xyz", "", "a", "ABC\x01"}, 6));
  B.Values(7, Ints16({0, 1, -1, 32767, -32768, 5}));
  std::vector<std::string> Bin;
  for (uint32_t V : {0u, 1u, 255u, 256u, 0xFFFFFFFFu, 0x80000000u, 0x01000000u})
    Bin.push_back(LE(V));
  // Random values let most inserts pass the unique key, while the remaining 30% share seven values
  // and collide.
  B.Values(9, Bin, 70);
  std::vector<std::string> Floats;
  for (double D : {0.0, -0.0, 1.5, -1.5, 1e300, -1e-300, std::numeric_limits<double>::infinity(),
                   -std::numeric_limits<double>::infinity()})
    Floats.push_back(LE(D));
  // NaNs are given as integer bit patterns because passing a signalling NaN through a double may
  // change its bits.
  for (uint64_t U :
       {0x7FF8000000000000ull, 0xFFF8000000000000ull, 0x7FF0000000000001ull, 0xFFF0000000000002ull})
    Floats.push_back(LE(U));
  B.Values(13, Floats);
  std::vector<std::string> Dates, Times;
  // Stored as day, month, year, so plain byte order would put 1 February 2000 before 2 January
  // 2000.
  for (auto [D, M, Y] : {std::tuple{1, 1, 2000},
                         {31, 12, 1999},
                         {2, 1, 2000},
                         {1, 2, 2000},
                         {15, 6, 65535},
                         {0, 0, 0}})
    Dates.push_back(std::string{static_cast<char>(D), static_cast<char>(M)} +
                    LE(static_cast<uint16_t>(Y)));
  // Stored smallest unit first: 1:00:00 is 00 00 00 01 and 0:00:01 is 00 01 00 00, so byte order
  // differs from time order.
  for (auto [H, Mi, S, C] :
       {std::tuple{0, 0, 0, 0}, {23, 59, 59, 99}, {12, 0, 0, 1}, {0, 0, 1, 0}, {1, 0, 0, 0}})
    Times.push_back(std::string{static_cast<char>(C), static_cast<char>(S), static_cast<char>(Mi),
                                static_cast<char>(H)});
  B.Values(21, Dates).Values(25, Times);
  // Some values match up to the zero byte and differ after it, and two have no terminator at all.
  // The explicit lengths keep the embedded zeros.
  B.Values(29, {std::string("ab\0xxxxx", 8), std::string("AB\0yyyyy", 8), Pad("abc", 8, '\0'),
                Pad("ab", 8, '\0'), std::string(8, '\0'), "bbbbbbbb", "abcdefgh"});
  // The first byte counts the text bytes. Two values differ only beyond their count of 3, and one
  // claims 9 where 7 follow. The literals are split because a hex escape would otherwise swallow
  // the letters a to f.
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
  // Eight FF bytes match the key's null byte throughout. They are also the integer -1, which is
  // why the numbers below skip it.
  std::vector<std::string> Manual = {std::string(8, '\xff'), std::string(8, '\xff')};
  for (int64_t V : {int64_t{0}, int64_t{1}, int64_t{-2}, std::numeric_limits<int64_t>::min(),
                    std::numeric_limits<int64_t>::max()})
    Manual.push_back(LE(V));
  B.Values(47, Manual, 60);
  // Five of eight values are zero, which asks an autoincrement key for the next number; the others
  // supply their own.
  std::vector<std::string> Auto(5, LE(int32_t{0}));
  for (int32_t V : {7, 100, -3}) Auto.push_back(LE(V));
  B.Values(55, Auto);
  // Blank here and zero in the next field match each segment's own null byte. Drawn independently,
  // they give keys with both, one or neither segment null.
  B.Values(59, Texts({"", "", "ab", "AB", "    x"}, 4));
  auto Two = [](char Lo, char Hi) { return std::string{Lo, Hi}; };
  B.Values(63, {Two(0, 0), Two(0, 0), Two(1, 0), Two(0, 1)});
  B.Values(65, {Two(0, 0), Two(0, 0), Two(1, 0), "zz"});
  B.Values(67, {"--", "--", "-x", Two(0, 0)});
  return B.L;
}

Layout VariableLayout() {
  LayoutBuilder B("SUB\\VAR.DAT", 16, 3, 1, 120);
  B.Seg(1, 8, 1 | 2).Seg(9, 4, 2 | 256, 1).Seg(13, 4, 1 | 2 | 32);
  std::string Acs =
      "\xac"
      "REVERSE ";
  for (int C = 0; C < 256; ++C) Acs += static_cast<char>(255 - C);
  // Must follow the last Seg call, since Seg appends to the same string. The table is 265 bytes: a
  // signature, an eight-byte name and 256 weights. Weight 255 - C reverses the order: 'a' gets 158
  // and 'b' 157, so "b" sorts before "ab".
  B.L.Spec += Acs;
  B.Values(1, Texts({"alpha", "beta", "ALPHA", "", "gamma"}, 8));
  std::vector<std::string> Ints;
  for (int32_t V : {0, 1, -1, 1000, std::numeric_limits<int32_t>::min()}) Ints.push_back(LE(V));
  B.Values(9, Ints, 70);
  B.Values(13, Texts({"ab", "AB", "zz", "", "b"}, 4));
  return B.L;
}
}  // namespace model
