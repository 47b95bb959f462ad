// recfile's text formats run as a user runs them: CSV and JSON lines out and back in,
// DOS code pages, key ranges and limits.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <cstdlib>
#include <string>
#include <vector>

#include "tests/tools/Sample.h"
#include "tests/tools/TestHelpers.h"

namespace {

#ifdef RECFILE_PATH

TEST_F(RecfileTool, CsvAndJsonLinesRoundTripAFile) {
  MakeSample();
  // The description written here is what the copies are created from, so the test also covers
  // stat's JSON as input to create.
  ToolRun Desc = Run("stat sample.dat --json -o desc.json");
  ASSERT_EQ(Desc.Exit, 0) << Desc.Err;
  // The sample's bytes above 127 are outside every key; with latin1 every byte is text.
  for (const char* Format : {"csv", "json"}) {
    SCOPED_TRACE(Format);
    std::string F = Format;
    ToolRun Dump = Run("dump sample.dat --physical --format " + F + " -o out." + F);
    ASSERT_EQ(Dump.Exit, 0) << Dump.Err;
    // The format is part of the name, so the second pass makes back.json.dat and does not meet the
    // first pass's back.csv.dat.
    ASSERT_EQ(Run("create back." + F + ".dat --desc desc.json").Exit, 0);
    ToolRun Load = Run("load back." + F + ".dat out." + F + " --format " + F);
    ASSERT_EQ(Load.Exit, 0) << Load.Err;
    EXPECT_TRUE(Contains(Load.Out, "loaded 4 records"));
    ExpectSameFiles("sample.dat", "back." + F + ".dat", 3);
  }
  // Without a layout, the columns are the key fields and the whole record.
  EXPECT_EQ(ReadFileBytes(Dir / "out.csv").substr(0, 26), "key0,key1,key2,record\nsmit");
}

TEST_F(RecfileTool, CsvRoundTripThroughPythonsCsvModule) {
  ASSERT_EQ(std::system("python3 -c 'import csv' >/dev/null 2>&1"), 0)
      << "python3 with its csv module is needed (scripts/setup installs it)";
  ASSERT_EQ(Run("create q.dat --record-length 40 --key 1:12:1 --key 13:4:1:integer").Exit, 0);
  // Text that needs quoting: commas, quotes, a line end, an outer blank; and a negative.
  std::vector<std::string> In;
  int N = 7;
  for (const std::string& Name : {std::string("a,b"), std::string("say \"hi\""),
                                  std::string("two\nlines"), std::string(" lead")}) {
    std::string R = Name;
    R.resize(12, ' ');
    for (int I = 0; I < 4; ++I) R.push_back(static_cast<char>((N >> (8 * I)) & 0xFF));
    R.resize(40, '\0');
    In.push_back(R);
    N -= 5;
  }
  WriteFileBytes(Dir / "q.unl", UnloadOf(In));
  ASSERT_EQ(Run("load q.dat q.unl").Exit, 0);
  ASSERT_EQ(Run("dump q.dat --physical --format csv --fields name:1:12,n:13:4:int -o q.csv").Exit,
            0);
  // Python reads the dump, and writes it back its own way: every value quoted, CR LF
  // line ends, the columns the other way round.
  std::string Script =
      "import csv, json, sys\n"
      "rows = list(csv.reader(open(sys.argv[1], newline='', encoding='utf-8')))\n"
      "print(json.dumps(rows))\n"
      "with open(sys.argv[2], 'w', newline='', encoding='utf-8') as out:\n"
      "    csv.writer(out, quoting=csv.QUOTE_ALL).writerows([r[::-1] for r in rows])\n";
  WriteFileBytes(Dir / "read.py", Script);
  std::string Cmd =
      "cd '" + Dir.Path().string() + "' && python3 read.py q.csv back.csv > rows.json";
  ASSERT_EQ(std::system(Cmd.c_str()), 0);
  nlohmann::json Rows = nlohmann::json::parse(ReadFileBytes(Dir / "rows.json"));
  EXPECT_EQ(Rows, nlohmann::json::parse(R"([["name","n"],["a,b","7"],["say \"hi\"","2"],
                                             ["two\nlines","-3"],[" lead","-8"]])"));
  EXPECT_TRUE(Contains(ReadFileBytes(Dir / "back.csv"), "\"n\",\"name\"\r\n\"7\",\"a,b\"\r\n"));
  ASSERT_EQ(Run("create back.dat --record-length 40 --key 1:12:1 --key 13:4:1:integer").Exit, 0);
  ToolRun Load = Run("load back.dat back.csv --format csv --fields name:1:12,n:13:4:int");
  ASSERT_EQ(Load.Exit, 0) << Load.Err;
  EXPECT_TRUE(Contains(Load.Out, "loaded 4 records into back.dat, refused 0"));
  ExpectSameFiles("q.dat", "back.dat", 2);
}

// Text in each code page out as UTF-8 and back, byte for byte, in CSV and JSON alike;
// and the same text loaded or dumped without --encoding, which must not guess it.
TEST_F(RecfileTool, EncodingsRoundTripByteForByteAndAreNeverGuessed) {
  struct Case {
    const char* Encoding;  // "": none given
    std::string Bytes;     // in the record
    std::string Utf8;      // in the CSV and JSON
  } Cases[] = {
      {"cp437", "\xC9\xCD\xBB\xBA\xB0\xDB", "╔═╗║░█"},
      // (Octal escapes, which end after three digits: "\xE1e" would be one byte.)
      {"cp850", "M\201ller Stra\341e \240", "Müller Straße á"},
      {"latin1", "caf\351 Stra\337e", "café Straße"},
      {"utf-8", "Gr\303\274\303\237e \342\202\254", "Grüße €"},
      {"", "plain ASCII ~", "plain ASCII ~"},
  };
  const std::string Rule =
      "without --encoding, text fields hold ASCII alone; give --encoding with the code page of "
      "the records' text (utf-8, cp437, cp850 or latin1) for any other\n";
  for (const Case& C : Cases)
    for (std::string F : {"csv", "json"}) {
      std::string E = *C.Encoding ? C.Encoding : "none";
      SCOPED_TRACE(E + " " + F);
      std::string Enc = *C.Encoding ? std::string(" --encoding ") + C.Encoding : "";
      std::string Layout = " --format " + F + " --fields t:1:20";
      std::string R = C.Bytes;
      R.resize(20, ' ');
      ASSERT_EQ(Run("create a.dat --record-length 20 --key 1:20:0 --replace").Exit, 0);
      WriteFileBytes(Dir / "in.unl", UnloadOf({R}));
      ASSERT_EQ(Run("load a.dat in.unl").Exit, 0);
      ToolRun Dump = Run("dump a.dat" + Layout + Enc + " -o out.txt");
      ASSERT_EQ(Dump.Exit, 0) << Dump.Err;
      std::string Text = ReadFileBytes(Dir / "out.txt");
      EXPECT_EQ(F == "csv" ? Text : nlohmann::json::parse(Text)["t"].get<std::string>(),
                F == "csv" ? "t\n" + C.Utf8 + "\n" : C.Utf8);
      // Back into a new file: the same bytes.
      ASSERT_EQ(Run("create b.dat --record-length 20 --key 1:20:0 --replace").Exit, 0);
      ToolRun Load = Run("load b.dat out.txt" + Layout + Enc);
      ASSERT_EQ(Load.Exit, 0) << Load.Err;
      EXPECT_EQ(Run("dump b.dat --format unload").Out, UnloadOf({R}));
      if (!*C.Encoding) continue;
      // Without --encoding the text is refused, not changed: the first line says what to
      // give, the next names the record.
      ASSERT_EQ(Run("create c.dat --record-length 20 --key 1:20:0 --replace").Exit, 0);
      ToolRun Guess = Run("load c.dat out.txt" + Layout);
      EXPECT_EQ(Guess.Exit, 1);
      EXPECT_EQ(Guess.Err.substr(0, Guess.Err.find('\n') + 1), "recfile: out.txt: " + Rule);
      EXPECT_TRUE(Contains(Guess.Err, std::string("out.txt: record 1 (line ") +
                                          (F == "csv" ? "2" : "1") + ") refused: "));
      EXPECT_TRUE(Contains(Guess.Err, "is not ASCII"));
      EXPECT_TRUE(Contains(Run("stat c.dat").Out, "records:         0"));
      // And a dump without it leaves the record out, and the file of -o as it was.
      WriteFileBytes(Dir / "out.txt", "kept\n");
      ToolRun Out = Run("dump a.dat" + Layout + " -o out.txt");
      EXPECT_EQ(Out.Exit, 1);
      EXPECT_EQ(Out.Err.substr(0, Out.Err.find('\n') + 1), "recfile: a.dat: " + Rule);
      EXPECT_TRUE(Contains(Out.Err, "a.dat: record 1 (position 1), field t: byte 0x"));
      EXPECT_TRUE(Contains(Out.Err,
                           "a.dat: 1 of 1 records left out: their text is not ASCII; "
                           "nothing was written to out.txt"));
      EXPECT_EQ(ReadFileBytes(Dir / "out.txt"), "kept\n");
    }
}

// A cp850 key dumped in the default layout (the key fields and the record in hex) and
// loaded again without --encoding: the record is refused, its bytes never re-encoded.
TEST_F(RecfileTool, ALoadWithoutTheCodePageNeverReencodesAKey) {
  ASSERT_EQ(Run("create p.dat --record-length 12 --key 1:8:0").Exit, 0);
  WriteFileBytes(Dir / "in.unl", UnloadOf({std::string("M\x81ller  ABCD")}));
  ASSERT_EQ(Run("load p.dat in.unl").Exit, 0);
  ASSERT_EQ(Run("dump p.dat --format csv --encoding cp850 -o p.csv").Exit, 0);
  EXPECT_TRUE(Contains(ReadFileBytes(Dir / "p.csv"), "Müller,"));
  ASSERT_EQ(Run("create q.dat --record-length 12 --key 1:8:0").Exit, 0);
  ToolRun Load = Run("load q.dat p.csv --format csv");
  EXPECT_EQ(Load.Exit, 1);
  EXPECT_TRUE(Contains(Load.Err,
                       "record 1 (line 2) refused: line 2, field key0: the character "
                       "U+00FC (ü) is not ASCII"));
  EXPECT_TRUE(Contains(Run("stat q.dat").Out, "records:         0"));
  ASSERT_EQ(Run("load q.dat p.csv --format csv --encoding cp850").Exit, 0);
  EXPECT_EQ(Run("dump q.dat --format unload").Out, Run("dump p.dat --format unload").Out);
}

TEST_F(RecfileTool, TextThatDoesNotConvertIsReportedNeverChanged) {
  ASSERT_EQ(Run("create t.dat --record-length 20 --key 1:4:0 --key 5:16:1").Exit, 0);
  // A character without a byte in the code page refuses its record on load.
  WriteFileBytes(Dir / "in.csv", "id,text\n0003,price 5 €\n0004,fine\n");
  ToolRun Load = Run("load t.dat in.csv --format csv --fields id:1:4,text:5:16 --encoding cp437");
  EXPECT_EQ(Load.Exit, 1);
  EXPECT_TRUE(Contains(Load.Err,
                       "recfile: in.csv: text that does not convert between cp437 and UTF-8 is "
                       "never changed; give --encoding with the code page of the records' text "
                       "(utf-8, cp437, cp850 or latin1)\n"
                       "recfile: in.csv: record 1 (line 2) refused: line 2, field text: the "
                       "character U+20AC (€) has no byte in cp437"));
  EXPECT_TRUE(Contains(Load.Out, "loaded 1 record into t.dat, refused 1"));
  // Input that is not UTF-8 at all.
  WriteFileBytes(Dir / "raw.csv", "id,text\n0005,caf\xE9\n");
  ToolRun Raw = Run("load t.dat raw.csv --format csv --fields id:1:4,text:5:16 --encoding cp850");
  EXPECT_TRUE(Contains(Raw.Err, "field text: byte 0xE9 at offset 3 is not UTF-8"));
  // A key value on the command line follows the same rule.
  ToolRun From = Run("dump t.dat --key 1 --from Müll --format csv");
  EXPECT_EQ(From.Exit, 2);
  EXPECT_TRUE(Contains(From.Err,
                       "--from \"Müll\": the character U+00FC (ü) is not ASCII; "
                       "without --encoding"));
}

TEST_F(RecfileTool, DumpAKeyRangeWithALimit) {
  MakeSample();
  // Both ends of a range belong to it, as "--from jones --to jones" shows. A limit counts records
  // from the start of the range. On key 2 the -7 comes before 3, so the values are compared as
  // signed numbers and not as text or raw bytes.
  struct Case {
    const char* Args;
    const char* Csv;  // the n column
  } Cases[] = {
      {"--from jones", "-7,3,100"},        // key 0: jones, then the two smiths
      {"--from jones --to jones", "-7"},   //
      {"--from k --to smith", "3,100"},    // a value between the ones held
      {"--from smith --limit 1", "3"},     // the first smith
      {"--key 2 --from 0 --to 3", "3,3"},  // integer key: both records with 3
      {"--key 2 --from -100 --limit 2", "-7,3"},
      {"--limit 0", ""},
      {"--from zz", ""},
  };
  for (const Case& C : Cases) {
    SCOPED_TRACE(C.Args);
    ToolRun R =
        Run(std::string("dump sample.dat --format csv --no-header --fields n:15:4:int ") + C.Args);
    ASSERT_EQ(R.Exit, 0) << R.Err;
    std::string Got;
    for (char Ch : R.Out) Got += Ch == '\n' ? ',' : Ch;
    // Turns "3,100," into "3,100". The ranges without records leave Got empty, and pop_back on an
    // empty string is undefined.
    if (!Got.empty()) Got.pop_back();
    EXPECT_EQ(Got, C.Csv);
  }
  // These are mistakes in the arguments and exit with 2, where a failure on a file or its data
  // exits with 1. A physical dump follows no key, so a key range has no meaning there.
  struct Bad {
    const char* Args;
    const char* Says;
  } Refused[] = {
      {"--key 2 --from abc", "--from \"abc\": \"abc\" is no whole number from -2147483648"},
      {"--from averyveryverylongname", "longer than the field's 8"},
      {"--physical --from a", "--from and --to are key values"},
  };
  for (const Bad& B : Refused) {
    SCOPED_TRACE(B.Args);
    ToolRun R = Run(std::string("dump sample.dat --format csv ") + B.Args);
    EXPECT_EQ(R.Exit, 2);
    EXPECT_TRUE(Contains(R.Err, B.Says));
  }
}

TEST_F(RecfileTool, SegmentedKeyValuesAreGivenSegmentBySegment) {
  // The two key options describe one key of two segments, text and then integer, as the last
  // message of this test confirms.
  ASSERT_EQ(Run("create seg.dat --record-length 12 --key 1:4:17 --key 5:4:1:integer").Exit, 0);
  std::vector<std::string> In;
  // Loaded out of order on purpose for the range: by key they stand as aa 5, bb 1, bb 2. Starting
  // at bb,2 must pass over bb 1, which needs the second segment to count in the comparison.
  for (auto [Name, N] : std::vector<std::pair<std::string, int>>{{"bb", 2}, {"aa", 5}, {"bb", 1}}) {
    std::string R = Name;
    R.resize(4, ' ');
    for (int I = 0; I < 4; ++I) R.push_back(static_cast<char>((N >> (8 * I)) & 0xFF));
    R.resize(12, '\0');
    In.push_back(R);
  }
  WriteFileBytes(Dir / "in.unl", UnloadOf(In));
  ASSERT_EQ(Run("load seg.dat in.unl").Exit, 0);
  ToolRun R = Run("dump seg.dat --format csv --no-header --from bb,2");
  ASSERT_EQ(R.Exit, 0) << R.Err;
  // The inner find gives the first comma and the outer one the second, so the text before it is
  // the first two columns of the first line.
  EXPECT_EQ(R.Out.substr(0, R.Out.find(',', R.Out.find(',') + 1)), "bb,2");
  // A value for the first segment alone is refused, not taken as the start of all records with bb.
  EXPECT_TRUE(Contains(Run("dump seg.dat --format csv --from bb").Err, "the key has 2 segments"));
}

TEST_F(RecfileTool, TextInputThatCannotBeReadIsRefusedWhole) {
  MakeSample();
  ASSERT_EQ(
      Run("create e.dat --record-length 40 --key 1:8:3 --key 9:6:2 --key 15:4:1:integer").Exit, 0);
  // Columns in the messages count from 1: in ab"c the quote is the third character, and in the
  // second JSON line "tru" ends at column 12, so the error is at the brace in column 13.
  struct Case {
    const char* Name;
    std::string Input;
    const char* Format;
    const char* Says;
  } Cases[] = {
      {"unknown column", "key0,colour\na,b\n", "csv", "the column \"colour\" is no field"},
      {"open quote", "key0\n\"abc\n", "csv", "the file ends inside a quoted value"},
      {"stray quote", "key0\nab\"c\n", "csv", "line 2, column 3: a quote inside a value"},
      {"bad JSON", "{\"key0\": \"a\"}\n{\"key0\": tru}\n", "json",
       "line 2, column 13: this is not valid JSON (invalid literal"},
      {"not an object", "[1, 2]\n", "json", "a record is one JSON object a line"},
  };
  for (const Case& C : Cases) {
    SCOPED_TRACE(C.Name);
    WriteFileBytes(Dir / "in.txt", C.Input);
    ToolRun R = Run(std::string("load e.dat in.txt --format ") + C.Format);
    EXPECT_EQ(R.Exit, 1);
    EXPECT_TRUE(Contains(R.Err, C.Says));
    EXPECT_TRUE(Contains(R.Err, "nothing was loaded"));
  }
  // All the cases load into the same file, so this one count covers them together. In the bad JSON
  // case the first line is a good record, and it would be counted here if records went in before
  // the whole input had been read.
  EXPECT_TRUE(Contains(Run("stat e.dat").Out, "records:         0"));
}

#endif

}  // namespace
