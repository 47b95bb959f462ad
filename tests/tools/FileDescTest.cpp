// File descriptions: key segments from options, JSON descriptions, the checks that the
// library's call values impose, and descriptions rebuilt from Stat's bytes.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/tools/TestHelpers.h"
#include "tools/recfile/FileDesc.h"
#include "tools/recfile/ToolError.h"

namespace {

using namespace recfile;

// Checks key segments and file descriptions built from option text, JSON and raw bytes, and the
// rules that refuse bad ones with UsageError. PutWord and PutLong pack little-endian numbers into
// a buffer that is already large enough, and StatBytes uses them to lay out one sample answer. Two
// tests start from that sample: one turns it into a description, then JSON and back, the other
// cuts it short. In the remaining tests ParseKeyOption often supplies the segments, so its own
// test is the one to look at first when several fail.
void PutWord(std::vector<uint8_t>& B, size_t At, int V) {
  B[At] = static_cast<uint8_t>(V & 0xFF);
  B[At + 1] = static_cast<uint8_t>((V >> 8) & 0xFF);
}

// The low byte goes first, so 7 at offset 6 fills bytes 6 to 9 with 07 00 00 00. V is unsigned,
// which keeps the shift by 24 well defined for large values.
void PutLong(std::vector<uint8_t>& B, size_t At, uint32_t V) {
  for (int I = 0; I < 4; ++I) B[At + I] = static_cast<uint8_t>(V >> (8 * I));
}

// Stat's answer for a file of 245-byte records, three keys, the second in two segments,
// with 7 records.
std::vector<uint8_t> StatBytes() {
  // 16 header bytes plus 16 for each of four segments make 80. The zero fill matters, because the
  // bytes that no Put call reaches must have a fixed value.
  std::vector<uint8_t> B(16 + 4 * 16, 0);
  PutWord(B, 0, 245);
  PutWord(B, 2, 1024);
  // This counts keys, not segments: three keys here, though four entries follow.
  PutWord(B, 4, 3);
  PutLong(B, 6, 7);
  PutWord(B, 10, 1);
  // 0x13 is 16 + 3, and the 16 joins the second entry to the third. The third has no 16, so it
  // ends that key.
  struct {
    int Pos, Len, Flags, Type, Null;
    uint32_t Distinct;
  } Segs[] = {{1, 12, 3, 0, 0, 5},
              {17, 30, 0x13, 0, 0, 6},
              {47, 4, 0x100, 1, 0, 6},
              {1, 16, 0x10A, 11, 32, 7}};
  for (size_t I = 0; I < 4; ++I) {
    // The fourth entry starts at 16 + 3 * 16 = 64 and ends with the buffer at 80.
    size_t At = 16 + I * 16;
    PutWord(B, At, Segs[I].Pos);
    PutWord(B, At + 2, Segs[I].Len);
    PutWord(B, At + 4, Segs[I].Flags);
    // The count takes four bytes, at 6 to 9 of the entry, which is why the type follows at 10.
    PutLong(B, At + 6, Segs[I].Distinct);
    B[At + 10] = static_cast<uint8_t>(Segs[I].Type);
    B[At + 11] = static_cast<uint8_t>(Segs[I].Null);
  }
  return B;
}

TEST(FileDescTest, KeyOptionsGiveSegments) {
  KeySegment S = ParseKeyOption("17:30:3");
  EXPECT_EQ(S.Position, 17);
  EXPECT_EQ(S.Length, 30);
  EXPECT_EQ(S.Flags, 3);
  EXPECT_EQ(S.Type, 0);
  // A type, by name or number, sets the extended-type flag; numbers may be hex.
  S = ParseKeyOption("1:4:0x11:integer:0x20");
  // 0x11 as given, plus 0x100 for the type. Without a type, as in the first option above, the
  // flags stay as written.
  EXPECT_EQ(S.Flags, 0x111);
  EXPECT_EQ(S.Type, 1);
  EXPECT_EQ(S.Null, 32);
  EXPECT_EQ(ParseKeyOption("1:4:0:14").Type, 14);
  EXPECT_EQ(ParseKeyOption("1:4:0:zstring").Type, 11);
  // Too few and too many parts, a position that is no number, an unknown type, a type and a null
  // value over one byte, a length over 16 bits, a negative position and an empty length.
  for (const char* Bad : {"1:4", "1:4:0:1:0:9", "a:4:0", "1:4:0:nosuchtype", "1:4:0:256",
                          "1:4:0:1:256", "1:65536:0", "-1:4:0", "1::0"}) {
    SCOPED_TRACE(Bad);
    EXPECT_THROW(ParseKeyOption(Bad), UsageError);
  }
}

TEST(FileDescTest, FlagSixteenJoinsSegmentsIntoKeys) {
  std::vector<KeySegment> Segs = {ParseKeyOption("1:4:16"), ParseKeyOption("5:2:0"),
                                  ParseKeyOption("9:1:1")};
  // The 16 on the first segment pulls the second into its key; the second lacks it, so the third
  // starts a new key.
  std::vector<KeyDesc> Keys = GroupSegments(Segs);
  ASSERT_EQ(Keys.size(), 2u);
  EXPECT_EQ(Keys[0].size(), 2u);
  EXPECT_EQ(Keys[1].size(), 1u);
  // 4 + 2, the sum of the segment lengths.
  EXPECT_EQ(KeyLength(Keys[0]), 6);
  // The last segment promises another one that never comes, so the list is refused.
  EXPECT_THROW(GroupSegments({ParseKeyOption("1:4:0"), ParseKeyOption("5:2:16")}), UsageError);
}

TEST(FileDescTest, JsonDescriptionInItsForms) {
  // The three keys use the three accepted shapes: a lone segment object, an object with a segments
  // list, and a bare array of segments. Flags come as names in the first and as numbers in the
  // others.
  nlohmann::json Json = nlohmann::json::parse(R"({
    "record_length": 100, "page_size": 512, "file_flags": ["variable"],
    "keys": [
      {"position": 1, "length": 4, "flags": ["duplicates", "modifiable"]},
      {"segments": [{"position": 5, "length": 2, "type": "integer", "flags": 16},
                    {"position": 7, "length": 3, "flags": 16, "null": 32}]},
      [{"position": 10, "length": 1, "flags": 1024}]
    ],
    "fields": [{"name": "id", "position": 1, "length": 4}]
  })");
  FileDesc D = DescFromJson(Json);
  EXPECT_EQ(D.RecordLength, 100);
  EXPECT_EQ(D.PageSize, 512);
  EXPECT_EQ(D.FileFlags, 1);
  ASSERT_EQ(D.Keys.size(), 3u);
  EXPECT_EQ(D.Keys[0][0].Flags, 3);
  // The segments' order, not their flags, says which join: 16 on all but a key's last.
  ASSERT_EQ(D.Keys[1].size(), 2u);
  // 16 because another segment follows, 256 because a type was named.
  EXPECT_EQ(D.Keys[1][0].Flags, 16 | 256);
  EXPECT_EQ(D.Keys[1][0].Type, 1);
  EXPECT_EQ(D.Keys[1][1].Flags, 0);
  EXPECT_EQ(D.Keys[1][1].Null, 32);
  EXPECT_EQ(D.Keys[2][0].Flags, 1024);
  ASSERT_EQ(D.Fields.size(), 1u);
  EXPECT_EQ(D.Fields[0].Name, "id");
}

TEST(FileDescTest, BadJsonDescriptionsAreRefused) {
  // Among the mistakes are a misspelt member, a number over 16 bits, a missing length, unknown
  // names, an empty segment list, a collating sequence of two bytes and a field name used twice.
  const char* Cases[] = {
      R"([])",
      R"({"record_length": 10, "keys": [{"position": 1, "length": 4}], "pagesize": 512})",
      R"({"record_length": 70000, "keys": []})",
      R"({"record_length": 10, "keys": [{"position": 1}]})",
      R"({"record_length": 10, "keys": [{"position": 1, "length": 4, "flags": ["dups"]}]})",
      R"({"record_length": 10, "keys": [{"position": 1, "length": 4, "type": "money"}]})",
      R"({"record_length": 10, "keys": [{"position": 1, "length": 4, "null": 256}]})",
      R"({"record_length": 10, "keys": [{"segments": []}]})",
      R"({"record_length": 10, "keys": [], "collating_sequence": {"hex": "ac00"}})",
      R"({"record_length": 10, "keys": [], "file_flags": ["compressed"]})",
      R"({"record_length": 10, "keys": [], "fields": [{"name": "a", "position": 1, "length": 1},
                                                      {"name": "a", "position": 2, "length": 1}]})",
  };
  for (const char* Text : Cases) {
    SCOPED_TRACE(Text);
    // Each text must be well-formed JSON: a parse error is an exception of another type and would
    // fail the test.
    EXPECT_THROW(DescFromJson(nlohmann::json::parse(Text)), UsageError);
  }
}

TEST(FileDescTest, ChecksWhatTheCallValuesCanCarry) {
  // A layout for dump needs no record length, but Create does.
  FileDesc Layout =
      DescFromJson(nlohmann::json::parse(R"({"keys": [{"position": 1, "length": 4}]})"));
  EXPECT_THROW(CheckDesc(Layout), UsageError);
  FileDesc D;
  D.RecordLength = 245;
  EXPECT_THROW(CheckDesc(D), UsageError);  // no key
  D.Keys = {{ParseKeyOption("1:12:3")}};
  CheckDesc(D);
  // No page size was set above, so this is the default, the same as DefaultPageSize gives for
  // records up to 1016 bytes.
  EXPECT_EQ(D.PageSize, 1024);
  // The specification goes to Create in 768 bytes: 16, then 16 a segment, then 265.
  D.Keys.assign(47, {ParseKeyOption("1:1:1")});
  // 16 + 47 * 16 is exactly 768. The 265 bytes count only when there is a collating sequence, and
  // D has none.
  EXPECT_NO_THROW(CheckDesc(D));
  // A 48th segment brings the total to 784.
  D.Keys.push_back({ParseKeyOption("1:1:1")});
  EXPECT_THROW(CheckDesc(D), UsageError);
  // A collating sequence exactly when a key asks for one.
  FileDesc A;
  A.RecordLength = 10;
  A.Keys = {{ParseKeyOption("1:4:32")}};
  EXPECT_THROW(CheckDesc(A), UsageError);
  // With the sequence the total is 16 + 16 + 265 = 297, well within 768.
  A.Collating.assign(265, '\xAC');
  EXPECT_NO_THROW(CheckDesc(A));
  // The sequence stays while the key that asked for it goes, which is refused as well.
  A.Keys = {{ParseKeyOption("1:4:0")}};
  EXPECT_THROW(CheckDesc(A), UsageError);
}

TEST(FileDescTest, DefaultPageSizeHoldsTheRecord) {
  // The expected sizes fit the record plus 8 bytes, rounded up to a multiple of 512, at least 1024
  // and at most 4096: 1017 + 8 = 1025 gives 1536, while 9000 stops at the upper limit.
  EXPECT_EQ(DefaultPageSize(4), 1024);
  EXPECT_EQ(DefaultPageSize(1016), 1024);
  EXPECT_EQ(DefaultPageSize(1017), 1536);
  EXPECT_EQ(DefaultPageSize(4088), 4096);
  EXPECT_EQ(DefaultPageSize(9000), 4096);
}

TEST(FileDescTest, StatBytesGiveTheDescriptionBack) {
  std::vector<uint8_t> B = StatBytes();
  FileDesc D;
  std::string Error;
  ASSERT_TRUE(DescFromStat(B, D, Error)) << Error;
  EXPECT_EQ(D.RecordLength, 245);
  EXPECT_EQ(D.PageSize, 1024);
  EXPECT_EQ(D.FileFlags, 1);
  EXPECT_EQ(D.Records, 7u);
  ASSERT_EQ(D.Keys.size(), 3u);
  EXPECT_EQ(D.Keys[1].size(), 2u);
  EXPECT_EQ(D.Keys[1][1].Type, 1);
  EXPECT_EQ(D.Keys[2][0].Distinct, 7u);
  EXPECT_EQ(D.Keys[2][0].Null, 32);

  // As JSON and back: the same keys, as create would build them.
  FileDesc Back = DescFromJson(nlohmann::json::parse(DescToJson(D).dump()));
  // The sizes are asserted, not just expected, because the loops index both descriptions by D's
  // counts.
  ASSERT_EQ(Back.Keys.size(), D.Keys.size());
  for (size_t K = 0; K < D.Keys.size(); ++K) {
    ASSERT_EQ(Back.Keys[K].size(), D.Keys[K].size());
    for (size_t I = 0; I < D.Keys[K].size(); ++I) {
      EXPECT_EQ(Back.Keys[K][I].Position, D.Keys[K][I].Position);
      EXPECT_EQ(Back.Keys[K][I].Length, D.Keys[K][I].Length);
      // The 16 and 256 bits must come out the same although DescFromJson derives them again from
      // segment order and type.
      EXPECT_EQ(Back.Keys[K][I].Flags, D.Keys[K][I].Flags);
      EXPECT_EQ(Back.Keys[K][I].Type, D.Keys[K][I].Type);
      EXPECT_EQ(Back.Keys[K][I].Null, D.Keys[K][I].Null);
    }
  }
  EXPECT_EQ(Back.RecordLength, 245);
  EXPECT_EQ(Back.FileFlags, 1);

  std::string Words = DescInWords(D);
  EXPECT_TRUE(Contains(Words, "variable-length"));
  EXPECT_TRUE(Contains(Words, "zero-terminated string"));
  EXPECT_TRUE(Contains(Words, "duplicates allowed, modifiable"));
  EXPECT_TRUE(Contains(Words, "null value 32"));
}

TEST(FileDescTest, TruncatedStatBytesAreReportedNotRead) {
  std::vector<uint8_t> B = StatBytes();
  FileDesc D;
  std::string Error;
  // Nothing at all, one byte short of the header, a header without entries, one byte short of the
  // second entry, and one byte short of the last.
  for (size_t Cut : {size_t{0}, size_t{15}, size_t{16}, size_t{47}, B.size() - 1}) {
    SCOPED_TRACE(Cut);
    std::vector<uint8_t> Short(B.begin(), B.begin() + static_cast<long>(Cut));
    EXPECT_FALSE(DescFromStat(Short, D, Error));
    EXPECT_FALSE(Error.empty());
  }
  // A segmented last segment must not run on past the data either.
  B[16 + 3 * 16 + 4] |= 16;
  // The low flag byte of the fourth entry goes from 0x0A to 0x1A, so the third key would need a
  // fifth entry at offset 80, where the data ends.
  EXPECT_FALSE(DescFromStat(B, D, Error));
}

TEST(FileDescTest, KeyValueIsTheSegmentsInOrder) {
  KeyDesc Key = {ParseKeyOption("5:2:16"), ParseKeyOption("1:3:0")};
  // Positions count from 1: two bytes from position 5 are "ef", then three from position 1 are
  // "abc". The key's order decides, not the order in the record.
  EXPECT_EQ(KeyValueOf("abcdefg", Key), "efabc");
  EXPECT_EQ(KeyValueOf("abcde", Key), "");  // too short for the first segment
}

}  // namespace
