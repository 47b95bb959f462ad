// The order of key values that verify expects along a key, type by type: the record
// manager's own.
#include <gtest/gtest.h>

#include <string>

#include "tests/tools/TestHelpers.h"

#include "tools/recfile/FileDesc.h"

namespace {

using namespace recfile;

// Checks the order CompareKeys gives two key values, with each segment described by ParseKeyOption
// as on the command line. The result is -1, 0 or 1, or no value when the order cannot be told. The
// cases go from single segments to values that are equal despite different bytes, then to keys of
// two segments, and last to collating sequences and orders that are unknown. The last argument is
// the collating sequence, empty where a key does not need one.
struct OrderCase {
  const char* Segment;  // as --key takes it, at position 1
  std::string A, Z;     // A comes before Z
};

TEST(KeyOrderTest, EachTypeInItsOwnOrder) {
  const OrderCase Cases[] = {
      {"1:3:0", "abc", "abd"},
      {"1:3:0", "ABC", "abc"},                                      // bytes, upper case first
      {"1:3:0x400", "abc", "ABD"},                                  // case-insensitive
      {"1:3:64", "abd", "abc"},                                     // descending
      {"1:2:0:integer", Bytes({0xFF, 0xFF}), Bytes({0x00, 0x00})},  // -1 before 0
      {"1:2:0:integer", Bytes({0x00, 0x80}), Bytes({0xFF, 0x7F})},  // -32768 before 32767
      {"1:2:0:autoincrement", Bytes({0x01, 0x00}), Bytes({0x00, 0x01})},
      {"1:2:0:unsigned", Bytes({0xFF, 0x00}), Bytes({0x00, 0x01})},  // 255 before 256
      {"1:2:4", Bytes({0xFF, 0x00}), Bytes({0x00, 0x01})},           // binary flag, no type
      {"1:4:0:float", Bytes({0x00, 0x00, 0x80, 0xBF}), Bytes({0x00, 0x00, 0x00, 0x00})},  // -1, 0
      {"1:4:0:float", Bytes({0x00, 0x00, 0x00, 0x80}), Bytes({0x00, 0x00, 0x00, 0x00})},  // -0, +0
      {"1:4:0:float", Bytes({0x00, 0x00, 0xC0, 0x3F}),
       Bytes({0x00, 0x00, 0x80, 0x7F})},  // 1.5, inf
      {"1:4:0:float", Bytes({0x00, 0x00, 0x80, 0xFF}),
       Bytes({0x00, 0x00, 0x80, 0xBF})},  // -inf, -1
      {"1:8:0:float", Bytes({0, 0, 0, 0, 0, 0, 0xF0, 0x3F}), Bytes({0, 0, 0, 0, 0, 0, 0, 0x40})},
      {"1:4:0:date", Bytes({31, 12, 0xC6, 0x07}),
       Bytes({1, 1, 0xC7, 0x07})},  // 1990-12-31, 1991-01-01
      {"1:4:0:time", Bytes({99, 59, 59, 9}), Bytes({0, 0, 0, 10})},
      {"1:4:0:lstring", Bytes({2, 'a', 'b', 'z'}),
       Bytes({3, 'a', 'b', 'a'})},  // shorter prefix first
      {"1:4:0:zstring", Bytes({'a', 0, 'z', 'z'}), Bytes({'a', 'a', 0, 0})},
  };
  // Numbers are stored low byte first, so comparing bytes from the left would go wrong: 255 is FF
  // 00 and 256 is 00 01. Time has its hour in the last byte, so 09:59:59.99 comes before
  // 10:00:00.00 although its first byte is larger.
  for (const OrderCase& C : Cases) {
    SCOPED_TRACE(C.Segment);
    KeyDesc Key = {ParseKeyOption(C.Segment)};
    EXPECT_EQ(CompareKeys(C.A, C.Z, Key, {}), -1);
    // Swapping the values must turn the sign round, which catches a comparison that looks at one
    // side only.
    EXPECT_EQ(CompareKeys(C.Z, C.A, Key, {}), 1);
    EXPECT_EQ(CompareKeys(C.A, C.A, Key, {}), 0);
  }
}

TEST(KeyOrderTest, ValuesThatCompareEqualThoughTheirBytesDiffer) {
  struct {
    const char* Segment;
    std::string A, Z;
  } Cases[] = {
      {"1:3:0x400", "abc", "ABC"},
      {"1:4:0:lstring", Bytes({2, 'a', 'b', 'x'}), Bytes({2, 'a', 'b', 'y'})},
      {"1:4:0:zstring", Bytes({'a', 0, 'x', 'x'}), Bytes({'a', 0, 'y', 'y'})},
  };
  // An lstring ends after the count in its first byte and a zstring at its first zero, so the x
  // and y beyond that point do not take part.
  for (const auto& C : Cases) {
    SCOPED_TRACE(C.Segment);
    EXPECT_EQ(CompareKeys(C.A, C.Z, {ParseKeyOption(C.Segment)}, {}), 0);
  }
}

TEST(KeyOrderTest, SegmentsCompareInTurn) {
  // The first segment descending, the second ascending.
  KeyDesc Key = {ParseKeyOption("1:1:0x50"), ParseKeyOption("2:1:0")};
  // 0x50 is 0x40 for descending plus 0x10 for another segment to follow. Descending puts b before
  // a, which settles it before the second segment is reached.
  EXPECT_EQ(CompareKeys("ba", "ab", Key, {}), -1);
  // The first bytes are equal, so the second segment decides, in ascending order.
  EXPECT_EQ(CompareKeys("aa", "ab", Key, {}), -1);
}

TEST(KeyOrderTest, CollatingSequenceAndUnknownOrders) {
  // A sequence that sorts 'z' first.
  std::string Sequence(265, '\0');
  Sequence[0] = '\xAC';
  for (int I = 0; I < 256; ++I)
    Sequence[9 + I] = static_cast<char>(I == 'z' ? 0 : I + 1 > 255 ? 255 : I + 1);
  KeyDesc Alt = {ParseKeyOption("1:1:32")};
  EXPECT_EQ(CompareKeys("z", "a", Alt, Sequence), -1);
  EXPECT_EQ(CompareKeys("z", "a", Alt, {}), std::nullopt);  // no sequence to go by
  EXPECT_EQ(CompareKeys("ab", "ab", {ParseKeyOption("1:2:0:5")}, {}), std::nullopt);  // type 5
  // A NaN comes after every number, +inf included, as the record manager stores it.
  KeyDesc Float = {ParseKeyOption("1:4:0:float")};
  EXPECT_EQ(CompareKeys(Bytes({0, 0, 0xC0, 0x7F}), Bytes({0, 0, 0x80, 0x7F}), Float, {}), 1);
  EXPECT_EQ(CompareKeys("a", "ab", {ParseKeyOption("1:2:0")}, {}), std::nullopt);  // too short
}

}  // namespace
