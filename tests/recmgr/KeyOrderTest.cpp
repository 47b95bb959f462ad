// Every key type compares as its type; descending, case folding, the collating table,
// segments, null keys, autoincrement and variable-length records.
#include <cmath>
#include <cstring>
#include <limits>
#include <random>

#include "tests/recmgr/RmTest.h"

using namespace std::string_literals;

namespace {

// Copies the value's bytes as they lie in memory, so the result is low byte first only on a
// little-endian host. The type fixes the length: LE<int16_t>(256) gives the two bytes 00 01, while
// a plain int would give four and no longer fit a 2-byte key.
template <typename T>
std::string LE(T V) {
  std::string S(sizeof(T), '\0');
  std::memcpy(S.data(), &V, sizeof(T));
  return S;
}

// Takes a double as its bit pattern, so that the sign and payload of a NaN reach the key without
// passing through floating-point code.
std::string Bits64(uint64_t U) { return LE(U); }

// Day and month come before the year, so comparing the bytes from the left would be wrong: 1
// February 2000 (01 02 ...) would come before 2 January 2000 (02 01 ...). The date case holds both
// values to tell the two orders apart.
std::string Date(int Day, int Month, int Year) {
  return std::string{static_cast<char>(Day), static_cast<char>(Month)} +
         LE(static_cast<uint16_t>(Year));
}

// The least significant part comes first. Time(0, 0, 0, 99) starts with byte 99 and Time(0, 0, 1,
// 0) with byte 0, yet the former must sort first.
std::string Time(int H, int M, int S, int Hundredths) {
  return std::string{static_cast<char>(Hundredths), static_cast<char>(S), static_cast<char>(M),
                     static_cast<char>(H)};
}

// 265 bytes: one leading byte, an 8-byte name and 256 weights, the weight of byte C at 9 + C.
// Lower-case letters weigh in reverse ('a' as 'z', 'b' as 'y'); other bytes weigh as themselves.
// So "z\0" sorts before "za", and both before "y\0".
std::string Collation() {
  std::string T(265, '\0');
  T[0] = static_cast<char>(0xAC);
  T.replace(1, 8, "REVERSED");
  for (int C = 0; C < 256; ++C) T[9 + static_cast<std::size_t>(C)] = static_cast<char>(C);
  for (int C = 'a'; C <= 'z'; ++C)
    T[9 + static_cast<std::size_t>(C)] = static_cast<char>('z' - (C - 'a'));
  return T;
}

// One key type with its sample values. Flags leaves out 64 and 256, which the test adds itself.
// The values must differ under the key's own comparison, not just in their bytes, because the keys
// are unique and an equal one would be refused on insert.
struct OrderCase {
  const char* Name;
  int Len, Flags, Type;
  std::vector<std::string> Ascending;  // key values, each Len bytes, in key order
};

}  // namespace

class KeyOrder : public RmTest, public ::testing::WithParamInterface<OrderCase> {};

// Runs each case twice, ascending and descending. The second pass creates order.dat again under
// the same name, so the handle has to be closed at the end of the first.
TEST_P(KeyOrder, RecordsComeBackInTheTypesOrder) {
  const OrderCase& C = GetParam();
  for (bool Descending : {false, true}) {
    SCOPED_TRACE(Descending ? "descending" : "ascending");
    // 64 makes the key descending and 256 makes the type number count. A 2-byte integer gets 256
    // and then 320; type 0 goes without 256 and stays a plain key.
    int Flags = C.Flags | (Descending ? 64 : 0) | (C.Type ? 256 : 0);
    // The key plus two bytes for the rank, but at least 4: the 1-byte integer needs only 3, and
    // the resize below fills the last byte with zero.
    int RecLen = std::max(C.Len + 2, 4);
    std::string Spec = FileSpecBytes(RecLen, 512, 1) + KeySpecBytes(1, C.Len, Flags, C.Type);
    // The collating table follows the key specification directly and is present only when flag 32
    // asks for it.
    if (Flags & 32) Spec += Collation();
    ASSERT_EQ(RmCreate("order.dat", Spec), StOk);
    RmFile F;
    ASSERT_EQ(F.Open("order.dat"), StOk);
    // Insert in a scrambled order; the two bytes after the key keep each record's rank.
    std::size_t N = C.Ascending.size();
    std::vector<std::size_t> Ranks(N);
    for (std::size_t I = 0; I < N; ++I) Ranks[I] = I;
    std::shuffle(Ranks.begin(), Ranks.end(), std::mt19937(7));
    for (std::size_t Rank : Ranks) {
      // Catches a sample whose literal was cut at an embedded zero byte; otherwise the rank would
      // slip into the key's bytes.
      ASSERT_EQ(C.Ascending[Rank].size(), static_cast<std::size_t>(C.Len));
      std::string Record = C.Ascending[Rank] + LE(static_cast<uint16_t>(Rank));
      Record.resize(static_cast<std::size_t>(RecLen), '\0');
      ASSERT_EQ(F.Insert(Record), StOk) << Rank;
    }
    std::vector<std::string> Got = Scan(F, 0, C.Len);
    ASSERT_EQ(Got.size(), N);
    for (std::size_t I = 0; I < N; ++I) {
      // With five values, place 0 holds rank 0 ascending and rank 4 descending.
      std::size_t Want = Descending ? N - 1 - I : I;
      EXPECT_EQ(Got[I].substr(static_cast<std::size_t>(C.Len), 2), LE(static_cast<uint16_t>(Want)))
          << "place " << I;
    }
    // Get Equal finds each value by itself.
    for (std::size_t I = 0; I < N; ++I) {
      // A fresh copy for each call, since Get writes the key of the record it found back into the
      // buffer.
      std::string Key = C.Ascending[I], R;
      ASSERT_EQ(F.Get(OpGetEqual, 0, Key, R), StOk);
      EXPECT_EQ(R.substr(static_cast<std::size_t>(C.Len), 2), LE(static_cast<uint16_t>(I)));
    }
    ASSERT_EQ(F.Close(), StOk);
  }
}

// The lists hold neighbours that a simpler comparison would swap. Byte 0x80 comes after letters in
// a string but first as a 1-byte integer. Without case, "b" comes before "[", which holds when
// folding to upper case (0x42 before 0x5B) but not to lower. Negative zero is a key of its own
// before zero, and NaNs of either sign follow positive infinity. An lstring whose length byte says
// 9 in a 4-byte key sorts by the three bytes that are there.
INSTANTIATE_TEST_SUITE_P(
    Types, KeyOrder,
    ::testing::Values(
        OrderCase{"string", 3, 0, 0, {"ABC"s, "ABD"s, "B\x01\x01"s, "a\0\0"s, "\x80\0\0"s}},
        OrderCase{"string_nocase", 3, 1024, 0, {"a\0\0"s, "AB\0"s, "abc"s, "b\0\0"s, "[\0\0"s}},
        OrderCase{"string_collated", 2, 32, 0, {"z\0"s, "za"s, "y\0"s, "b\0"s, "a\0"s}},
        OrderCase{"int1", 1, 0, 1, {"\x80"s, "\xff"s, std::string(1, '\0'), "\x01"s, "\x7f"s}},
        OrderCase{"int2",
                  2,
                  0,
                  1,
                  {LE<int16_t>(-32768), LE<int16_t>(-256), LE<int16_t>(-1), LE<int16_t>(0),
                   LE<int16_t>(255), LE<int16_t>(256), LE<int16_t>(32767)}},
        OrderCase{"int8",
                  8,
                  0,
                  1,
                  {LE(std::numeric_limits<int64_t>::min()), LE<int64_t>(-1), LE<int64_t>(0),
                   LE<int64_t>(1), LE(std::numeric_limits<int64_t>::max())}},
        OrderCase{"unsigned2",
                  2,
                  0,
                  14,
                  {LE<uint16_t>(0), LE<uint16_t>(1), LE<uint16_t>(255), LE<uint16_t>(256),
                   LE<uint16_t>(65535)}},
        OrderCase{"binary_flag",
                  2,
                  4,
                  0,
                  {LE<uint16_t>(0), LE<uint16_t>(255), LE<uint16_t>(256), LE<uint16_t>(0x8000)}},
        OrderCase{"logical2", 2, 0, 7, {LE<uint16_t>(0), LE<uint16_t>(1), LE<uint16_t>(0x100)}},
        OrderCase{"float8",
                  8,
                  0,
                  2,
                  {LE(-std::numeric_limits<double>::infinity()), LE(-1e300), LE(-1.5), LE(-1e-300),
                   LE(-0.0), LE(0.0), LE(1e-300), LE(1.5), LE(1e300),
                   LE(std::numeric_limits<double>::infinity()), Bits64(0x7FF0000000000001ull),
                   Bits64(0x7FF8000000000000ull), Bits64(0xFFF0000000000002ull),
                   Bits64(0xFFF8000000000000ull)}},
        OrderCase{"float4",
                  4,
                  0,
                  2,
                  {LE(-std::numeric_limits<float>::infinity()), LE(-2.5f), LE(-0.0f), LE(0.0f),
                   LE(1e-30f), LE(3.0f), LE(std::numeric_limits<float>::infinity()),
                   LE(std::numeric_limits<float>::quiet_NaN())}},
        OrderCase{"date",
                  4,
                  0,
                  3,
                  {Date(31, 12, 1999), Date(1, 1, 2000), Date(2, 1, 2000), Date(1, 2, 2000),
                   Date(1, 1, 2001), Date(1, 1, 2300)}},
        OrderCase{"time",
                  4,
                  0,
                  4,
                  {Time(0, 0, 0, 99), Time(0, 0, 1, 0), Time(0, 1, 0, 0), Time(1, 0, 0, 0),
                   Time(23, 59, 59, 99)}},
        OrderCase{"lstring",
                  4,
                  0,
                  10,
                  {std::string(4, '\0'),
                   std::string("\x01"
                               "a\0\0",
                               4),
                   std::string("\x02"
                               "a\0\0",
                               4),
                   std::string("\x02"
                               "aa\0",
                               4),
                   std::string("\x09"
                               "aab",
                               4),
                   std::string("\x01"
                               "b\0\0",
                               4)}},
        OrderCase{"zstring",
                  4,
                  0,
                  11,
                  {std::string(4, '\0'), std::string("a\0zz", 4), std::string("aa\0\0", 4),
                   std::string("aaaa", 4), std::string("ab\0\0", 4), std::string("b\0\0\0", 4)}},
        OrderCase{"zstring_nocase",
                  3,
                  1024,
                  11,
                  {std::string("a\0\0", 3), std::string("AB\0", 3), std::string("b\0\0", 3)}},
        OrderCase{"autoinc4", 4, 0, 15, {LE<int32_t>(-5), LE<int32_t>(1), LE<int32_t>(1000)}}),
    [](const auto& Info) { return std::string(Info.param.Name); });

// Flag 16 on the first specification joins the next one to the same key, so the file counts one
// key. "aa" comes first; the three records equal to "ab" without case are then ordered by the
// descending integer 7, 1, -3, which gives the tags b, c, d.
TEST_F(RmTest, SegmentsCompareInTurnEachByItsOwnRules) {
  // Key: 2 string bytes (case-insensitive), then a descending 2-byte integer.
  std::string Spec =
      FileSpecBytes(6, 512, 1) + KeySpecBytes(1, 2, 16 | 1024) + KeySpecBytes(3, 2, 64 | 256, 1);
  ASSERT_EQ(RmCreate("seg.dat", Spec), StOk);
  RmFile F;
  ASSERT_EQ(F.Open("seg.dat"), StOk);
  auto R = [](const char* S, int16_t N, char Tag) {
    return std::string(S, 2) + LE(N) + Tag + '\0';
  };
  for (auto Rec : {R("ab", 1, 'c'), R("AB", 7, 'b'), R("aa", -1, 'a'), R("ab", -3, 'd')})
    ASSERT_EQ(F.Insert(Rec), StOk);
  std::string Tags;
  for (const std::string& Rec : Scan(F, 0, 4)) Tags += Rec[4];
  EXPECT_EQ(Tags, "abcd");
  std::string Key = std::string("AB", 2) + LE<int16_t>(1), Got;
  ASSERT_EQ(F.Get(OpGetEqual, 0, Key, Got), StOk);
  EXPECT_EQ(Got[4], 'c');
  EXPECT_EQ(Key, std::string("ab", 2) + LE<int16_t>(1));  // the record's own bytes
  ASSERT_EQ(F.Close(), StOk);
}

TEST_F(RmTest, NullKeysLeaveRecordsOut) {
  // Key 0: flag 8 over two segments, null byte ' '; key 1: flag 512 over the same
  // bytes, null byte ' '; key 2 holds every record.
  std::string Spec = FileSpecBytes(6, 512, 3) + KeySpecBytes(1, 2, 8 | 16 | 1, 0, ' ') +
                     KeySpecBytes(3, 2, 8 | 1, 0, ' ') + KeySpecBytes(1, 2, 512 | 16 | 1, 0, ' ') +
                     KeySpecBytes(3, 2, 512 | 1, 0, ' ') + KeySpecBytes(5, 2, 0);
  ASSERT_EQ(RmCreate("null.dat", Spec), StOk);
  RmFile F;
  ASSERT_EQ(F.Open("null.dat"), StOk);
  for (const char* Rec : {"    01", "ab  02", "  cd03", "abcd04"})
    ASSERT_EQ(F.Insert(Rec, 2), StOk);
  auto Tags = [&](int16_t Key) {
    std::string Out;
    for (const std::string& Rec : Scan(F, Key, 4)) Out += Rec.substr(4);
    return Out;
  };
  // A space sorts before 'a', so "  cd" (03) precedes "ab  " (02), and "abcd" (04) is last.
  EXPECT_EQ(Tags(0), "030204");  // all segments null: 01 left out
  EXPECT_EQ(Tags(1), "04");      // any segment null: left out
  std::string S;
  ASSERT_EQ(F.Stat(S), StOk);
  // The record count is at offset 6. The 16-byte key blocks start at 16, one for each segment,
  // with the count of distinct values at offset 6 of each; key 1 therefore starts at 16 + 2 * 16 =
  // 48.
  EXPECT_EQ(S.substr(6, 4), std::string("\x04\0\0\0", 4));
  EXPECT_EQ(S.substr(16 + 6, 4), std::string("\x03\0\0\0", 4));
  EXPECT_EQ(S.substr(48 + 6, 4), std::string("\x01\0\0\0", 4));

  // Read directly along key 1, a record it leaves out has no place there.
  std::string Pos = std::string("\x02\0\0\0", 4) + "  ", Key(4, ' '), Got;
  ASSERT_EQ(F.Call(OpGetDirect, Pos, Key, 1), StOk);
  EXPECT_EQ(F.Get(OpGetNext, 1, Key, Got), StBadPositioning);
  // Inserting along a key that leaves the record out: no path either.
  std::string Rec = "    05", K(4, ' ');
  ASSERT_EQ(F.Call(OpInsert, Rec, K, 0), StOk);
  EXPECT_EQ(F.Get(OpGetPrevious, 0, K, Got), StBadPositioning);
  // The insert still made the fifth record current; only its place along key 0 is lacking.
  EXPECT_EQ(F.Position(), 5u);
  ASSERT_EQ(F.Close(), StOk);
}

TEST_F(RmTest, AutoincrementGivesZeroTheHighestPlusOne) {
  std::string Spec = FileSpecBytes(8, 512, 1) + KeySpecBytes(1, 2, 256, 15);
  ASSERT_EQ(RmCreate("auto.dat", Spec), StOk);
  RmFile F;
  ASSERT_EQ(F.Open("auto.dat"), StOk);
  // Data is the caller's buffer, so After shows what the call left in it, also on failure. The key
  // buffer is compared only on success. Tags must have six characters, to fill the 8-byte record.
  auto Insert = [&](int16_t V, const char* Tag, int16_t& After) {
    std::string Data = LE(V) + std::string(Tag, 6), Key(2, ' ');
    int16_t St = F.Call(OpInsert, Data, Key, 0);
    std::memcpy(&After, Data.data(), 2);
    if (St == 0) {
      EXPECT_EQ(Key, Data.substr(0, 2));
    }
    return St;
  };
  int16_t Got = 0;
  EXPECT_EQ(Insert(0, "first ", Got), StOk);
  EXPECT_EQ(Got, 1);  // written back into the caller's record
  EXPECT_EQ(Insert(0, "second", Got), StOk);
  EXPECT_EQ(Got, 2);
  EXPECT_EQ(Insert(40, "given ", Got), StOk);
  EXPECT_EQ(Got, 40);
  EXPECT_EQ(Insert(0, "third ", Got), StOk);
  EXPECT_EQ(Got, 41);
  EXPECT_EQ(Insert(2, "again ", Got), StDuplicate);  // unique without flag 1
  EXPECT_EQ(Insert(32767, "top   ", Got), StOk);
  EXPECT_EQ(Insert(0, "over  ", Got), StDuplicate);  // no higher value left
  EXPECT_EQ(Got, 0);                                 // and the caller's record is left alone
  // The values 1, 2, 40, 41 and 32767; neither refused insert left a record behind.
  EXPECT_EQ(Scan(F, 0, 2).size(), 5u);
  ASSERT_EQ(F.Close(), StOk);
}

// The last argument of FileSpecBytes allows variable length, and 8 becomes the least a record must
// have.
TEST_F(RmTest, VariableLengthRecords) {
  std::string Spec = FileSpecBytes(8, 512, 1, 1) + KeySpecBytes(1, 4, 2);
  ASSERT_EQ(RmCreate("var.dat", Spec), StOk);
  RmFile F;
  ASSERT_EQ(F.Open("var.dat"), StOk);
  std::string Long = "bbbb" + std::string(1000, 'L');
  EXPECT_EQ(F.Insert("aaaa1234"), StOk);
  EXPECT_EQ(F.Insert(Long), StOk);
  EXPECT_EQ(F.Insert("cccc123"), StDataLength);  // under the fixed part
  std::string Key(4, ' '), Got;
  ASSERT_EQ(F.Get(OpGetFirst, 0, Key, Got, 2000), StOk);
  EXPECT_EQ(Got, "aaaa1234");
  ASSERT_EQ(F.Get(OpGetNext, 0, Key, Got, 2000), StOk);
  EXPECT_EQ(Got, Long);
  EXPECT_EQ(F.DataLen, 1004);
  // Key still holds "bbbb" from the Get Next. The short area gets the first 100 bytes along with
  // the error status, and the update that follows still applies to this record, shrinking it from
  // 1004 bytes to 9.
  EXPECT_EQ(F.Get(OpGetEqual, 0, Key, Got, 100), StDataLength);  // cut to the area
  EXPECT_EQ(Got, Long.substr(0, 100));
  EXPECT_EQ(F.Update("bbbbshort"), StOk);
  ASSERT_EQ(F.Get(OpGetEqual, 0, Key = "bbbb", Got, 2000), StOk);
  EXPECT_EQ(Got, "bbbbshort");
  ASSERT_EQ(F.Close(), StOk);
}
