// Field layouts: how they are written, and how a record's bytes read through them.
#include <gtest/gtest.h>

#include <string>

#include "tests/tools/TestHelpers.h"

#include "tools/recfile/Fields.h"
#include "tools/recfile/ToolError.h"

namespace {

using namespace recfile;

struct ValueCase {
  const char* Layout;
  std::string Record;
  std::string Csv;
  nlohmann::json Json;  // null: as the CSV text (text fields), or null (past the end)
};

TEST(FieldsTest, ValuesReadAsTheirType) {
  const ValueCase Cases[] = {
      {"f:1:1:int", Bytes({0xFF}), "-1", -1},
      {"f:1:2:int", Bytes({0x00, 0x80}), "-32768", -32768},
      {"f:2:4:int", Bytes({9, 0x78, 0x56, 0x34, 0x12}), "305419896", 305419896},
      {"f:1:8:int", std::string(8, '\xFF'), "-1", -1},
      {"f:1:2:uint", Bytes({0xFF, 0xFF}), "65535", 65535},
      {"f:1:8:uint", std::string(8, '\xFF'), "18446744073709551615",
       nlohmann::json(18446744073709551615ULL)},
      {"f:1:4:float", Bytes({0x00, 0x00, 0xC0, 0x3F}), "1.5", 1.5},
      {"f:1:8:float", Bytes({0x9A, 0x99, 0x99, 0x99, 0x99, 0x99, 0xB9, 0x3F}), "0.1", 0.1},
      // JSON has no infinity: it goes out as text.
      {"f:1:4:float", Bytes({0x00, 0x00, 0x80, 0xFF}), "-inf", "-inf"},
      {"f:1:4:date", Bytes({31, 12, 0xC7, 0x07}), "1991-12-31", "1991-12-31"},
      {"f:1:4:time", Bytes({5, 59, 7, 23}), "23:07:59.05", "23:07:59.05"},
      {"f:1:2:logical", Bytes({0, 1}), "true", true},
      {"f:1:1:logical", Bytes({0}), "false", false},
      {"f:2:3:hex", Bytes({1, 0xAB, 0x00, 0x7F}), "ab007f", "ab007f"},
      // Text loses its trailing blanks and zero bytes, and nothing else.
      {"f:1:3:text", "   ", "", ""},
      // Bytes above 127 are Latin-1 in JSON, unchanged in CSV.
      {"f:1:2:text", Bytes({0xE9, 0x41}),
       "\xE9"
       "A",
       "\xC3\xA9"
       "A"},
      // A field past the record's end is empty.
      {"f:3:2:int", Bytes({1, 2, 3}), "", nullptr},
  };
  for (const ValueCase& C : Cases) {
    SCOPED_TRACE(C.Layout);
    Field F = ParseFieldOption(C.Layout);
    EXPECT_EQ(FieldText(C.Record, F), C.Csv);
    EXPECT_EQ(FieldJson(C.Record, F), C.Json);
  }
  // A text field with a zero byte inside keeps it, in both forms.
  Field Text = ParseFieldOption("f:1:8");
  EXPECT_EQ(FieldText(std::string(" ab\0c  \0", 8), Text), std::string(" ab\0c", 5));
  EXPECT_EQ(FieldJson(std::string(" ab\0c  \0", 8), Text), std::string(" ab\0c", 5));
}

TEST(FieldsTest, BadLayoutsAreRefused) {
  for (const char* Layout :
       {"f", "f:1", ":1:2", "f:0:2", "f:1:0", "f:x:2", "f:1:2:int:x", "f:1:3:int", "f:1:2:float",
        "f:1:2:date", "f:1:4:logical", "f:1:2:number", "f:-1:2"}) {
    SCOPED_TRACE(Layout);
    EXPECT_THROW(ParseFieldOption(Layout), UsageError);
  }
  EXPECT_THROW(CheckFields({ParseFieldOption("a:1:2"), ParseFieldOption("a:3:2")}), UsageError);
  EXPECT_NO_THROW(CheckFields({ParseFieldOption("a:1:2"), ParseFieldOption("b:1:2")}));
}

TEST(FieldsTest, JsonLayoutReadsBackWhatItWrites) {
  Field F = ParseFieldOption("amount:170:8:float");
  EXPECT_EQ(
      FieldToJson(F),
      (nlohmann::json{{"name", "amount"}, {"position", 170}, {"length", 8}, {"type", "float"}}));
  Field Back = FieldFromJson(FieldToJson(F));
  EXPECT_EQ(Back.Name, "amount");
  EXPECT_EQ(Back.Position, 170);
  EXPECT_EQ(Back.Length, 8);
  EXPECT_EQ(Back.Type, FieldType::Float);
  // The type may be left out; a bad member is named.
  EXPECT_EQ(FieldFromJson({{"name", "n"}, {"position", 1}, {"length", 4}}).Type, FieldType::Text);
  for (const nlohmann::json& Bad :
       {nlohmann::json{{"position", 1}, {"length", 4}},
        nlohmann::json{{"name", "n"}, {"position", 0}, {"length", 4}},
        nlohmann::json{{"name", "n"}, {"position", 1}, {"length", "4"}},
        nlohmann::json{{"name", "n"}, {"position", 1}, {"length", 3}, {"type", "int"}},
        nlohmann::json("n:1:4")}) {
    SCOPED_TRACE(Bad.dump());
    EXPECT_THROW(FieldFromJson(Bad), UsageError);
  }
}

TEST(FieldsTest, HexAndLatin1) {
  std::string All;
  for (int B = 0; B < 256; ++B) All.push_back(static_cast<char>(B));
  std::string Back;
  ASSERT_TRUE(BytesOfHex(HexOf(All), Back));
  EXPECT_EQ(Back, All);
  EXPECT_TRUE(BytesOfHex("ABcd", Back));
  EXPECT_EQ(Back, "\xAB\xCD");
  EXPECT_FALSE(BytesOfHex("abc", Back));
  EXPECT_FALSE(BytesOfHex("zz", Back));
  // Every byte becomes one character, and the whole is valid UTF-8 for JSON.
  EXPECT_NO_THROW(nlohmann::json(Latin1ToUtf8(All)).dump());
  EXPECT_EQ(nlohmann::json::parse(nlohmann::json(Latin1ToUtf8(All)).dump()).get<std::string>(),
            Latin1ToUtf8(All));
}

}  // namespace
