// The extended operations' descriptor, filter and extractor as pure functions: what a
// descriptor's bytes say, which records a filter lets through, what goes into the
// answer.
#include <gtest/gtest.h>

#include <cstring>

#include "recmgr/RecMgrCodes.h"
#include "recmgr/engine/ops/ExtDescriptor.h"
#include "tests/support/ExtBytes.h"

namespace {

using namespace recmgr::engine;

// The span only points into S and owns nothing, so a caller that keeps it past one statement needs
// a named string that stays alive and unchanged in size, as the refusal loop does with its Area.
std::span<const uint8_t> Bytes(const std::string& S) {
  return {reinterpret_cast<const uint8_t*>(S.data()), S.size()};
}

TEST(ExtDescriptorTest, ReadsHeaderFilterAndExtractor) {
  ExtDesc B;
  B.Tag = ExtStartCurrent;
  B.MaxRejects = 7;
  // The arguments run type, length, offset, comparison, value, connector. CmpNoCase is a flag
  // added to the comparison code; the parser splits it off again, so Cmp reads back as plain
  // CmpGreater with NoCase set beside it.
  B.Term(KtInteger, 2, 4, CmpGreater | CmpNoCase, std::string("\x05\x00", 2), ConOr);
  // A field term has the offset of a second field where a plain term has its value: three bytes at
  // 0 against three bytes at 10.
  B.FieldTerm(KtString, 3, 0, CmpEqual, 10, ConLast);
  B.Wanted = 12;
  // Field takes the length first, then the offset. ExtractLen is the sum of the lengths, here 4 +
  // 2 = 6.
  B.Field(4, 1).Field(2, 8);
  std::string Bytes_ = B.Bytes();
  ExtDescriptor D;
  ASSERT_EQ(ParseExtDescriptor(Bytes(Bytes_), D), StOk);
  EXPECT_TRUE(D.FromCurrent);
  EXPECT_EQ(D.MaxRejects, 7);
  ASSERT_EQ(D.Terms.size(), 2u);
  EXPECT_EQ(D.Terms[0].Cmp, CmpGreater);
  EXPECT_TRUE(D.Terms[0].NoCase);
  EXPECT_EQ(D.Terms[0].Value, std::string("\x05\x00", 2));
  EXPECT_TRUE(D.Terms[1].OtherField);
  EXPECT_EQ(D.Terms[1].Other, 10);
  EXPECT_EQ(D.Wanted, 12);
  EXPECT_EQ(D.ExtractLen, 6u);

  B.MaxRejects = 0;  // a default of ours
  Bytes_ = B.Bytes();
  // D still holds the 7 of the first parse, so this also shows that a second parse into the same
  // object replaces it.
  ASSERT_EQ(ParseExtDescriptor(Bytes(Bytes_), D), StOk);
  EXPECT_EQ(D.MaxRejects, DefaultMaxRejects);
}

// Each case breaks one rule and keeps the rest consistent, so that the refusal comes from the rule
// it names. A new case should do the same, since every failure gives the same StBadDescriptor.
TEST(ExtDescriptorTest, DescriptorsThatDoNotAddUpAreRefused) {
  auto Base = [] {
    ExtDesc B;
    B.Term(KtString, 2, 0, CmpEqual, "ab", ConLast);
    B.Field(2, 0);
    return B;
  };
  struct Case {
    const char* Name;
    std::string Bytes;
    std::size_t Area;  // 0: the descriptor's own size
  } Cases[] = {
      {"length one short",
       [&] {
         auto S = Base().Bytes();
         // The descriptor begins with its own length, low byte first, and these are small enough
         // for S[0] alone to carry it.
         S[0]--;
         return S;
       }(),
       0},
      {"length one long",
       [&] {
         auto S = Base().Bytes();
         S[0]++;
         // The added byte keeps the area as long as the stated length. What is wrong is then the
         // one byte that belongs to no term or field, not an area that is too short.
         S += '\0';
         return S;
       }(),
       0},
      {"length past the area", Base().Bytes(), 6},
      {"unknown tag",
       [&] {
         auto B = Base();
         B.Tag = "XX";
         return B.Bytes();
       }(),
       0},
      {"unknown type",
       [&] {
         auto B = ExtDesc();
         B.Term(5, 2, 0, CmpEqual, "ab", ConLast);
         B.Field(2, 0);
         return B.Bytes();
       }(),
       0},
      {"integer of three bytes",
       [&] {
         auto B = ExtDesc();
         // The value has three bytes too, so the term's length and its data agree and only the
         // integer's size is at fault.
         B.Term(KtInteger, 3, 0, CmpEqual, "abc", ConLast);
         B.Field(2, 0);
         return B.Bytes();
       }(),
       0},
      {"comparison 0",
       [&] {
         auto B = ExtDesc();
         B.Term(KtString, 2, 0, 0, "ab", ConLast);
         B.Field(2, 0);
         return B.Bytes();
       }(),
       0},
      {"comparison 7",
       [&] {
         auto B = ExtDesc();
         B.Term(KtString, 2, 0, 7, "ab", ConLast);
         B.Field(2, 0);
         return B.Bytes();
       }(),
       0},
      {"connector 3",
       [&] {
         auto B = ExtDesc();
         B.Term(KtString, 2, 0, CmpEqual, "ab", 3);
         B.Field(2, 0);
         return B.Bytes();
       }(),
       0},
      {"last term joins another",
       [&] {
         auto B = ExtDesc();
         // ConAnd promises a further term, and none follows.
         B.Term(KtString, 2, 0, CmpEqual, "ab", ConAnd);
         B.Field(2, 0);
         return B.Bytes();
       }(),
       0},
      {"a term ends the filter early",
       [&] {
         auto B = ExtDesc();
         // The reverse of the case before: this term says it is the last, yet a second one
         // follows.
         B.Term(KtString, 2, 0, CmpEqual, "ab", ConLast);
         B.Term(KtString, 2, 0, CmpEqual, "ab", ConLast);
         B.Field(2, 0);
         return B.Bytes();
       }(),
       0},
      {"field of length 0",
       [&] {
         auto B = ExtDesc();
         B.Field(0, 0);
         return B.Bytes();
       }(),
       0},
      {"no record wanted",
       [&] {
         auto B = Base();
         B.Wanted = 0;
         return B.Bytes();
       }(),
       0},
      {"cut in the middle of a term", Base().Bytes().substr(0, 12), 0},
  };
  for (const Case& C : Cases) {
    SCOPED_TRACE(C.Name);
    std::string S = C.Bytes;
    // The cut leaves 12 bytes, so the length is set to 12 as well. Otherwise the mismatch of
    // length and area would already refuse it, and the term that runs out of bytes would not be
    // tested.
    if (C.Name == std::string("cut in the middle of a term")) S[0] = static_cast<char>(S.size());
    std::span<const uint8_t> Area = Bytes(S);
    if (C.Area) Area = Area.first(C.Area);
    ExtDescriptor D;
    EXPECT_EQ(ParseExtDescriptor(Area, D), StBadDescriptor);
  }
}

TEST(ExtDescriptorTest, FieldsPastTheRecordAreFound) {
  ExtDesc B;
  // The compared field covers bytes 8 and 9, so it needs a record of 10 bytes; the extracted field
  // ends at 8 and fits either way. Parsing succeeds regardless, because the record length is known
  // only to CheckExtFields.
  B.FieldTerm(KtString, 2, 0, CmpEqual, 8, ConLast);
  B.Field(4, 4);
  std::string S = B.Bytes();
  ExtDescriptor D;
  ASSERT_EQ(ParseExtDescriptor(Bytes(S), D), StOk);
  EXPECT_EQ(CheckExtFields(D, 10), StOk);
  EXPECT_EQ(CheckExtFields(D, 9), StBadFieldOffset);  // the other field
  // Field appends, so the old entry has to go first. The new one covers bytes 7 to 10 and needs 11
  // bytes, one more than the record has.
  B.Fields.clear();
  B.Field(4, 7);
  S = B.Bytes();
  ASSERT_EQ(ParseExtDescriptor(Bytes(S), D), StOk);
  EXPECT_EQ(CheckExtFields(D, 10), StBadFieldOffset);  // the extracted field
}

// Filters of one term on a record; each value compares as its type orders values.
TEST(ExtDescriptorTest, EachTypeComparesAsItsKeyOrder) {
  struct Case {
    const char* Name;
    uint8_t Type;
    // Field is the left side and Value the right, and both must have the same size, since one
    // length serves for the two. For example, 0x8000 is greater than 1 only when read as unsigned;
    // a signed reading makes it -32768.
    std::string Field, Value;
    uint8_t Cmp;
    bool Passes;
  } Cases[] = {
      {"string equal", KtString, "abc", "abc", CmpEqual, true},
      {"string bytes unsigned", KtString, "\xE0xx", "zzz", CmpGreater, true},
      {"string case matters", KtString, "abc", "ABC", CmpEqual, false},
      {"string without case", KtString, "abc", "ABC", CmpEqual | CmpNoCase, true},
      {"string without case, less", KtString, "abc", "ABD", CmpLess | CmpNoCase, true},
      {"integer negative is less", KtInteger, LE16(-2), LE16(1), CmpLess, true},
      {"integer little-endian", KtInteger, LE16(256), LE16(255), CmpGreater, true},
      {"integer not equal", KtInteger, LE16(7), LE16(7), CmpNotEqual, false},
      {"unsigned high bit is large", KtUnsigned, LE16(0x8000), LE16(1), CmpGreater, true},
      {"autoincrement is signed", KtAutoInc, LE16(-1), LE16(0), CmpLess, true},
      {"logical", KtLogical, std::string(1, '\1'), std::string(1, '\0'), CmpGreaterOrEqual, true},
      {"float negative", KtFloat, F32(-1.5f), F32(0.25f), CmpLess, true},
      {"float minus zero before zero", KtFloat, F32(-0.0f), F32(0.0f), CmpLess, true},
      {"float equal", KtFloat, F32(2.0f), F32(2.0f), CmpLessOrEqual, true},
      {"date by year first", KtDate, Date(31, 12, 1999), Date(1, 1, 2000), CmpLess, true},
      {"date by month", KtDate, Date(1, 2, 2000), Date(31, 1, 2000), CmpGreater, true},
      {"time by hour first", KtTime, Time(23, 0, 0, 0), Time(0, 59, 59, 99), CmpGreater, true},
      {"length-prefixed ignores the rest", KtLString,
       "\x02"
       "abX",
       "\x02"
       "abY",
       CmpEqual, true},
      {"length-prefixed shorter first", KtLString,
       "\x01"
       "ab",
       "\x02"
       "ab",
       CmpLess, true},
      {"zero-terminated ignores the rest", KtZString, std::string("ab\0X", 4),
       std::string("ab\0Y", 4), CmpEqual, true},
      {"zero-terminated without case", KtZString, std::string("AB\0\0", 4),
       std::string("ab\0\0", 4), CmpEqual | CmpNoCase, true},
      {"without case only for text", KtUnsigned, "a", "A", CmpEqual | CmpNoCase, false},
  };
  for (const Case& C : Cases) {
    SCOPED_TRACE(C.Name);
    ExtDesc B;
    uint16_t Len = static_cast<uint16_t>(C.Field.size());
    // Offset 2 skips the two dashes put before the field in Rec; the dashes after it show that the
    // comparison stops at Len.
    B.Term(C.Type, Len, 2, C.Cmp, C.Value, ConLast);
    B.Field(1, 0);
    std::string S = B.Bytes();
    ExtDescriptor D;
    ASSERT_EQ(ParseExtDescriptor(Bytes(S), D), StOk);
    std::string Rec = "--" + C.Field + "--";
    EXPECT_EQ(ExtPasses(D, Rec), C.Passes);
    // The same comparison of a field with another field of the record.
    ExtDesc F;
    // The other field starts where Rec ends, and C.Value is appended there below. With "abc" the
    // record "--abc--" has 7 bytes, so the value lies at offset 7.
    F.FieldTerm(C.Type, Len, 2, C.Cmp, static_cast<uint16_t>(Rec.size()), ConLast);
    F.Field(1, 0);
    S = F.Bytes();
    ASSERT_EQ(ParseExtDescriptor(Bytes(S), D), StOk);
    EXPECT_EQ(ExtPasses(D, Rec + C.Value), C.Passes);
  }
}

TEST(ExtDescriptorTest, AndBindsBeforeOr) {
  // a AND b OR c AND d, on four one-byte fields that are 'y' or 'n'.
  ExtDesc B;
  // A connector joins its term to the next one, giving AND, OR, AND, last. The record "yynn" tells
  // the precedence apart: (a AND b) OR (c AND d) is true, while working strictly from left to
  // right would end with AND d and give false.
  for (uint16_t I = 0; I < 4; ++I)
    B.Term(KtString, 1, I, CmpEqual, "y", I == 3 ? ConLast : (I == 1 ? ConOr : ConAnd));
  B.Field(1, 0);
  std::string S = B.Bytes();
  ExtDescriptor D;
  ASSERT_EQ(ParseExtDescriptor(Bytes(S), D), StOk);
  struct Case {
    const char* Rec;
    bool Passes;
  } Cases[] = {{"yynn", true}, {"nnyy", true},  {"ynyn", false}, {"nyny", false},
               {"yyyy", true}, {"nnnn", false}, {"ynny", false}, {"nyyn", false}};
  for (const Case& C : Cases) {
    SCOPED_TRACE(C.Rec);
    EXPECT_EQ(ExtPasses(D, C.Rec), C.Passes);
  }
  // A descriptor without terms has no filter, so any record passes.
  ExtDesc None;
  None.Field(1, 0);
  S = None.Bytes();
  ASSERT_EQ(ParseExtDescriptor(Bytes(S), D), StOk);
  EXPECT_TRUE(ExtPasses(D, "anything"));
}

TEST(ExtDescriptorTest, AnswerHoldsWhatFitsTheArea) {
  ExtDesc B;
  B.Field(2, 3).Field(1, 0);
  std::string S = B.Bytes();
  ExtDescriptor D;
  ASSERT_EQ(ParseExtDescriptor(Bytes(S), D), StOk);
  // The answer is a 2-byte count, then for each record a 2-byte length, a 4-byte position and 3
  // extracted bytes, 9 in all. Two records end at 20, and the 8 bytes left are one too few for a
  // third.
  std::vector<uint8_t> Area(2 + 2 * 9 + 8, 0xEE);
  ExtAnswer A(Area);
  EXPECT_TRUE(A.Add(D, 7, "abcdef"));
  // Four different bytes in the position make its order visible: it is stored as 04 03 02 01.
  EXPECT_TRUE(A.Add(D, 0x01020304, "uvwxyz"));
  EXPECT_FALSE(A.Add(D, 9, "ghijkl"));
  EXPECT_EQ(A.Finish(), 20u);
  std::string Got(Area.begin(), Area.begin() + 20);
  // The extracted bytes follow the order of the descriptor's fields, not that of the record: "de"
  // from offset 3, then "a" from offset 0. The explicit lengths keep the zero bytes in the
  // literals.
  EXPECT_EQ(Got, std::string("\x02\x00", 2) + std::string("\x03\x00\x07\x00\x00\x00", 6) + "dea" +
                     std::string("\x03\x00\x04\x03\x02\x01", 6) + "xyu");
  EXPECT_EQ(Area[20], 0xEE);  // nothing of the record that did not fit
}

TEST(ExtDescriptorTest, InsertExtendedRecordsAddUp) {
  std::vector<std::string_view> Recs;
  // A 2-byte count, then each record behind its own 2-byte length: 2 + 2 + 3 + 2 + 1 = 10 bytes.
  std::string Good = std::string("\x02\x00\x03\x00", 4) + "abc" + std::string("\x01\x00", 2) + "d";
  ASSERT_EQ(ParseExtRecords(Bytes(Good), Recs), StOk);
  ASSERT_EQ(Recs.size(), 2u);
  EXPECT_EQ(Recs[0], "abc");
  EXPECT_EQ(Recs[1], "d");
  // The cuts leave no count, half a count, half of the first record's length, and a last record
  // that lacks its only byte.
  for (std::size_t Cut : {std::size_t{0}, std::size_t{1}, std::size_t{3}, Good.size() - 1}) {
    SCOPED_TRACE(Cut);
    EXPECT_EQ(ParseExtRecords(Bytes(Good).first(Cut), Recs), StBadDescriptor);
  }
}

}  // namespace
