// recfile run as a user runs it: create, load, dump, stat and verify on real record
// files in a temporary directory.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <string>
#include <vector>

#include "protr/PROTR.h"
#include "recmgr/RecMgrCodes.h"
#include "recmgr/RecordManager.h"
#include "tests/support/TempDir.h"
#include "tests/tools/RecfileRun.h"
#include "tests/tools/Sample.h"
#include "tests/tools/TestHelpers.h"

namespace {

#ifdef RECFILE_PATH

// These tests drive recfile by command line in a temporary directory and judge it by its exit
// code, its output and what a later dump, stat or verify says of the file. Exit 0 is success, 1 a
// file or its data refused, 2 a wrong command line. UnloadOf serves twice: it builds the input
// that load reads and the text that an unload dump must equal byte for byte. The last test also
// opens a file through the library, to give it an owner name.
TEST_F(RecfileTool, DumpThenLoadIntoANewFileKeepsRecordsAndKeyOrder) {
  MakeSample();
  ToolRun Desc = Run("stat sample.dat --json");
  ASSERT_EQ(Desc.Exit, 0) << Desc.Err;
  WriteFileBytes(Dir / "desc.json", Desc.Out);
  // Physical order keeps the order of duplicates along every key.
  ToolRun Dump = Run("dump sample.dat --physical --format unload");
  ASSERT_EQ(Dump.Exit, 0) << Dump.Err;
  WriteFileBytes(Dir / "all.unl", Dump.Out);

  ASSERT_EQ(Run("create copy.dat --desc desc.json").Exit, 0);
  // Standard input works as the load's input.
  ToolRun Load = Run("load copy.dat -", "all.unl");
  ASSERT_EQ(Load.Exit, 0) << Load.Err;
  EXPECT_TRUE(Contains(Load.Out, "loaded 4 records"));

  // Keys 0 and 2 hold duplicates, so their dumps agree only if the copy kept the load order. Two
  // records have 3 in key 2, smith A1 and then adams D4; a load in key 0 order would have stored
  // adams first and swapped them.
  for (const char* Order : {"--key 0", "--key 1", "--key 2"}) {
    SCOPED_TRACE(Order);
    ToolRun A = Run(std::string("dump sample.dat --format unload ") + Order);
    ToolRun B = Run(std::string("dump copy.dat --format unload ") + Order);
    ASSERT_EQ(A.Exit, 0);
    EXPECT_EQ(A.Out, B.Out);
  }
  // Key 0 order: adams, then jones, then the two smiths in the order they were loaded.
  std::vector<std::string> R = SampleRecords();
  EXPECT_EQ(Run("dump copy.dat --format unload").Out, UnloadOf({R[3], R[1], R[0], R[2]}));
  EXPECT_EQ(Dump.Out, UnloadOf(R));
  ToolRun Stat = Run("stat copy.dat --json");
  EXPECT_EQ(Stat.Out, Desc.Out);
  EXPECT_EQ(Run("verify copy.dat").Exit, 0);
}

TEST_F(RecfileTool, DumpInEveryFormat) {
  MakeSample();
  // Positions count from 1. Key 2 is a signed integer, so -7 comes first, where unsigned order
  // would put it last; the two records with 3 stay in load order, smith before adams. Text fields
  // lose their trailing blanks in CSV.
  ToolRun Csv = Run("dump sample.dat --key 2 --format csv --fields name:1:8,code:9:6,n:15:4:int");
  ASSERT_EQ(Csv.Exit, 0) << Csv.Err;
  EXPECT_EQ(Csv.Out, "name,code,n\njones,B2,-7\nsmith,A1,3\nadams,D4,3\nsmith,C3,100\n");

  WriteFileBytes(Dir / "layout.json",
                 R"({"fields": [{"name": "n", "position": 15, "length": 4,
                     "type": "int"}, {"name": "rest", "position": 19, "length": 2, "type": "hex"}]})");
  ToolRun Json = Run("dump sample.dat --physical --format json --desc layout.json");
  ASSERT_EQ(Json.Exit, 0) << Json.Err;
  EXPECT_EQ(Json.Out,
            "{\"n\":3,\"rest\":\"0d0a\"}\n{\"n\":-7,\"rest\":\"e9ff\"}\n"
            "{\"n\":100,\"rest\":\"0000\"}\n{\"n\":3,\"rest\":\"000d\"}\n");

  // Without a layout: the key fields, typed as their keys, and the whole record.
  ToolRun Plain = Run("dump sample.dat --key 1 --format json");
  ASSERT_EQ(Plain.Exit, 0);
  // One record is checked to its last byte: 8 bytes of name, 6 of code, 4 of integer with the low
  // byte first, 6 of Rest, and 32 zero digits for the 16 bytes of padding, 40 in all.
  EXPECT_EQ(Plain.Out.substr(0, Plain.Out.find('\n')),
            "{\"key0\":\"smith\",\"key1\":\"A1\",\"key2\":3,\"record\":"
            "\"736d697468202020413120202020030000000d0a31322c1a" +
                std::string(32, '0') + "\"}");

  ToolRun Hex = Run("dump sample.dat --key 1");
  ASSERT_EQ(Hex.Exit, 0);
  EXPECT_EQ(Hex.Out.substr(0, Hex.Out.find('\n', Hex.Out.find('\n') + 1) + 1),
            "record 1, 40 bytes: key0 \"smith\", key1 \"A1\", key2 3\n"
            "  0000  73 6d 69 74 68 20 20 20 41 31 20 20 20 20 03 00  |smith   A1    ..|\n");
}

TEST_F(RecfileTool, RefusedRecordsAreCountedAndNamed) {
  ASSERT_EQ(Run(CreateSample).Exit, 0);
  // Record 2 repeats a unique code, record 4 is too short.
  std::vector<std::string> In = {Rec("a", "X1", 1), Rec("b", "X1", 2), Rec("c", "X3", 3),
                                 Rec("d", "X4", 4).substr(0, 39), Rec("e", "X5", 5)};
  WriteFileBytes(Dir / "in.unl", UnloadOf(In));
  ToolRun Load = Run("load sample.dat in.unl");
  EXPECT_EQ(Load.Exit, 1);
  EXPECT_TRUE(Contains(Load.Err, "in.unl: record 2 refused: duplicate key value (status 5)"));
  EXPECT_TRUE(
      Contains(Load.Err, "record 4 refused: wrong length: 39 bytes, the file takes exactly 40"));
  EXPECT_TRUE(Contains(Load.Out, "loaded 3 records into sample.dat, refused 2"));

  // Stopping at the first refusal keeps what came before it, and nothing after.
  ASSERT_EQ(Run("create stop.dat --record-length 40 --key 9:6:0").Exit, 0);
  ToolRun Stop = Run("load stop.dat in.unl --stop-on-error");
  EXPECT_EQ(Stop.Exit, 1);
  EXPECT_TRUE(Contains(Stop.Out, "loaded 1 record into stop.dat, refused 1 (stopped")) << Stop.Out;
  EXPECT_EQ(Run("dump stop.dat --format unload").Out, UnloadOf({In[0]}));
}

TEST_F(RecfileTool, FlatLoadAndBrokenUnloadInput) {
  ASSERT_EQ(Run(CreateSample).Exit, 0);
  std::vector<std::string> R = SampleRecords();
  // Three whole records and a last one cut short.
  // Three whole records and a last one cut short: the input is refused whole.
  WriteFileBytes(Dir / "in.flat", R[0] + R[1] + R[2] + R[3].substr(0, 10));
  ToolRun Flat = Run("load sample.dat in.flat --format flat");
  EXPECT_EQ(Flat.Exit, 1);
  EXPECT_TRUE(Contains(Flat.Err,
                       "its 130 bytes are no multiple of 40 (3 records and 10 bytes "
                       "over); nothing was loaded"));
  EXPECT_EQ(Run("dump sample.dat --physical --format unload").Out, "\x1A");
  WriteFileBytes(Dir / "in.flat", R[0] + R[1] + R[2]);
  // Had the refused load stored even one record, its code would now be a duplicate under the
  // unique key 1 and this load would fail.
  ASSERT_EQ(Run("load sample.dat in.flat --format flat").Exit, 0);
  EXPECT_EQ(Run("dump sample.dat --physical --format unload").Out, UnloadOf({R[0], R[1], R[2]}));

  ASSERT_EQ(Run("create broken.dat --record-length 40 --key 9:6:0").Exit, 0);
  // The 45 bytes are one whole entry: "40," is 3, the record 40, CR LF 2, and the cut drops the
  // end mark. In the second entry an X stands where the line end must be, so reading breaks after
  // a good record.
  WriteFileBytes(Dir / "broken.unl", UnloadOf({R[0]}).substr(0, 45) + "40," + R[1] + "X\r\n");
  ToolRun Broken = Run("load broken.dat broken.unl");
  EXPECT_EQ(Broken.Exit, 1);
  EXPECT_TRUE(Contains(Broken.Err, "not in the unload format after record 1: no line end"));
  EXPECT_TRUE(Contains(Broken.Err, "nothing was loaded"));
  // A format error keeps out the good records before it as well, unlike a refused record, which
  // costs just itself. The lone Ctrl-Z is the dump of an empty file.
  EXPECT_EQ(Run("dump broken.dat --format unload").Out, "\x1A");
}

TEST_F(RecfileTool, VariableLengthRecordsComeBackWhole) {
  // File flag 1 makes the records variable in length, and --record-length then gives their least
  // length. The four here are 10, 5004, 60004 and 4 bytes long: the first just reaches the limit
  // of 10 and the last falls short.
  ASSERT_EQ(Run("create var.dat --record-length 10 --file-flags 1 --key 1:4:0").Exit, 0);
  std::vector<std::string> In = {"aaaa" + std::string(6, '.'), "bbbb" + std::string(5000, 'x'),
                                 "cccc" + std::string(60000, 'y'), "dddd"};
  WriteFileBytes(Dir / "var.unl", UnloadOf(In));
  ToolRun Load = Run("load var.dat var.unl");
  EXPECT_EQ(Load.Exit, 1);
  EXPECT_TRUE(
      Contains(Load.Err, "record 4 refused: wrong length: 4 bytes, the file takes at least 10"));
  ToolRun Dump = Run("dump var.dat --format unload");
  ASSERT_EQ(Dump.Exit, 0) << Dump.Err;
  EXPECT_EQ(Dump.Out, UnloadOf({In[0], In[1], In[2]}));
  EXPECT_EQ(Run("verify var.dat").Exit, 0);
}

TEST_F(RecfileTool, StatInWords) {
  MakeSample();
  ToolRun Stat = Run("stat sample.dat");
  ASSERT_EQ(Stat.Exit, 0) << Stat.Err;
  // Parts of lines are looked for, so the rest of the report may change. Key 0 has 3 distinct
  // values in 4 records because smith comes twice. Key 2 was created with flags 1 and reads back
  // as 257, since naming a type adds 256 for the extended type.
  for (const char* Line :
       {"record length:   40", "records:         4", "keys:            3",
        "key 0: 1 segment, 8 bytes, 3 distinct values",
        "segment 0: bytes 9 to 14 (6 bytes), string; flags 2: modifiable",
        "segment 0: bytes 15 to 18 (4 bytes), signed integer; flags 257: duplicates allowed, "
        "extended type"}) {
    EXPECT_TRUE(Contains(Stat.Out, Line));
  }
}

TEST_F(RecfileTool, VerifyPassesAGoodFileAndFailsADamagedOne) {
  ASSERT_EQ(
      Run("create big.dat --record-length 40 --key 1:8:3 --key 9:6:2 --key 15:4:0x101:0").Exit, 0);
  std::vector<std::string> Many;
  // I % 17 gives the 17 names that verify must count below. The codes c0 to c299 are all
  // different, as the unique key 1 demands, and the integers take 50 values, six records each, so
  // key 2 has duplicates throughout.
  for (int I = 0; I < 300; ++I)
    Many.push_back(Rec("n" + std::to_string(I % 17), "c" + std::to_string(I), I * 7 % 50));
  WriteFileBytes(Dir / "many.unl", UnloadOf(Many));
  ASSERT_EQ(Run("load big.dat many.unl").Exit, 0);
  ToolRun Good = Run("verify big.dat");
  EXPECT_EQ(Good.Exit, 0) << Good.Out << Good.Err;
  EXPECT_TRUE(Contains(Good.Out, "big.dat: all checks hold"));
  EXPECT_TRUE(Contains(Good.Out, "key 0: 17 distinct values; Stat counts 17"));

  // A page in the middle overwritten.
  std::string Bytes = ReadFileBytes(Dir / "BIG.DAT");
  ASSERT_GT(Bytes.size(), 8192u);
  // The first 4096 bytes stay as they were. They hold the header, which is why the message can
  // still call it a record file and name its format. The size check above keeps the fill inside
  // the string.
  std::fill(Bytes.begin() + 4096, Bytes.begin() + 8192, '\xA5');
  WriteFileBytes(Dir / "BAD.DAT", Bytes);
  ToolRun Bad = Run("verify bad.dat");
  EXPECT_EQ(Bad.Exit, 1);
  EXPECT_TRUE(Contains(Bad.Out, "FAILED the record manager's integrity and consistency checks"));
  EXPECT_TRUE(Contains(Bad.Err,
                       "bad.dat: verify FAILED: cannot open it: not a record file (status "
                       "30): it is a record file of this system ("));
  EXPECT_TRUE(Contains(Bad.Err,
                       " bytes, format 3 in its header) that the record manager cannot read: "
                       "it is damaged"));

  WriteFileBytes(Dir / "TEXT.DAT", "just some text\n");
  EXPECT_EQ(Run("verify text.dat").Exit, 1);
  ToolRun Missing = Run("verify nosuch.dat");
  EXPECT_EQ(Missing.Exit, 1);
  EXPECT_TRUE(Contains(Missing.Err, "cannot open: file not found (status 12)"));
}

TEST_F(RecfileTool, VerifyKnowsWhatNullKeysLeaveOut) {
  // Key 1 leaves out records whose code is all blanks; key 2 (manual) those with a
  // blank in either segment.
  ASSERT_EQ(Run("create nulls.dat --record-length 40 --key 1:8:1 --key 9:6:8:string:32 "
                "--key 1:2:0x210:string:32 --key 9:2:0x200:string:32")
                .Exit,
            0);
  // A segment counts as null when all its bytes are blanks (32), so the name "a", a letter and a
  // blank in bytes 1 and 2, is not null. Record 1 is in keys 1 and 2; records 2 and 4 have no code
  // and are in neither; record 3 has no name and is in key 1 alone of the two.
  std::vector<std::string> In = {Rec("a", "X1", 1), Rec("b", "", 2), Rec("", "X3", 3),
                                 Rec("d", "", 4)};
  WriteFileBytes(Dir / "in.unl", UnloadOf(In));
  ASSERT_EQ(Run("load nulls.dat in.unl").Exit, 0);
  EXPECT_EQ(Run("dump nulls.dat --key 1 --format unload").Out, UnloadOf({In[0], In[2]}));
  EXPECT_EQ(Run("dump nulls.dat --key 2 --format unload").Out, UnloadOf({In[0]}));
  ToolRun Verify = Run("verify nulls.dat");
  EXPECT_EQ(Verify.Exit, 0) << Verify.Out;
  // verify must work out which records a key leaves out; held against the file's 4 records, a
  // count of 2 would look like damage.
  EXPECT_TRUE(Contains(Verify.Out, "key 1: 2 records along it, 2 expected"));
}

TEST_F(RecfileTool, CollatingSequenceFromAFile) {
  // A sequence that folds lower case onto upper case, and sorts digits last.
  std::string Sequence =
      "\xAC"
      "UPPER   ";
  // W is the weight a byte sorts by: 'a' (97) gets 65, the weight of 'A', and '9' gets 250 + 9 / 2
  // = 254, after the letters. A weight has to fit into one byte.
  for (int I = 0; I < 256; ++I) {
    int W = I >= 'a' && I <= 'z' ? I - 32 : I;
    if (I >= '0' && I <= '9') W = 250 + (I - '0') / 2;
    Sequence.push_back(static_cast<char>(W));
  }
  WriteFileBytes(Dir / "UPPER.ALT", Sequence);
  // Flags 33 are 32 for the collating sequence plus 1 for duplicates, which the key needs because
  // "A" and "a" are equal under it.
  ASSERT_EQ(
      Run("create alt.dat --record-length 40 --key 1:8:33 --collating-sequence upper.alt").Exit, 0);
  std::vector<std::string> In = {Rec("b", "", 0), Rec("A", "", 0), Rec("9", "", 0), Rec("a", "", 0),
                                 Rec("C", "", 0)};
  WriteFileBytes(Dir / "in.unl", UnloadOf(In));
  ASSERT_EQ(Run("load alt.dat in.unl").Exit, 0);
  // "A" and "a" tie and keep their load order, then come b, C and 9. Plain byte order would be 9,
  // A, C, a, b.
  EXPECT_EQ(Run("dump alt.dat --format unload").Out, UnloadOf({In[1], In[3], In[0], In[4], In[2]}));
  ToolRun Verify = Run("verify alt.dat");
  EXPECT_EQ(Verify.Exit, 0) << Verify.Out;
  EXPECT_TRUE(Contains(Verify.Out, "key 0: 4 distinct values"));
  EXPECT_TRUE(Contains(Run("stat alt.dat").Out, "collating sequence: \"UPPER\""));
  // The sequence travels in a description, as hex.
  ToolRun Desc = Run("stat alt.dat --json");
  WriteFileBytes(Dir / "alt.json", Desc.Out);
  ASSERT_EQ(Run("create alt2.dat --desc alt.json").Exit, 0);
  ToolRun Again = Run("stat alt2.dat --json");
  EXPECT_EQ(nlohmann::json::parse(Again.Out)["collating_sequence"],
            nlohmann::json::parse(Desc.Out)["collating_sequence"]);
}

TEST_F(RecfileTool, UsageErrorsAndRefusalsInWords) {
  MakeSample();
  WriteFileBytes(Dir / "desc.json", R"({"record_length": 20, "keys": [{"position": 1}]})");
  // A wrong command line or description exits with 2, a refusal by a file or the record manager
  // with 1: a description lacking a length gives 2, one that cannot be read gives 1. The cases
  // share one directory, so a failed create must leave no new.dat, or later cases could meet the
  // message that the file exists.
  struct Case {
    const char* Args;
    int Exit;
    const char* Says;  // in standard output or standard error
  } Cases[] = {
      {"--help", 0, "Subcommands:"},
      {"--version", 0, "recfile 1."},
      {"create --help", 0, "POS:LEN:FLAGS[:TYPE[:NULL]]"},
      {"load --help", 0, "--stop-on-error"},
      {"dump --help", 0, "NAME:POS:LEN[:TYPE]"},
      {"stat --help", 0, "--json"},
      {"verify --help", 0, "Exit codes: 0 success; 1"},
      {"", 2, "give a command: create, load, dump, stat, verify, copy, compact"},
      {"frobnicate x.dat", 2, "\"frobnicate\" is no command; the commands are create, load"},
      {"dump", 2, "FILE is required"},
      {"dump sample.dat --format xml", 2, "xml not in"},
      {"dump sample.dat --key 3", 2, "sample.dat has 3 keys (numbered from 0); there is no key 3"},
      {"dump sample.dat --format unload --fields a:1:2", 2,
       "the unload format holds each record whole"},
      {"dump sample.dat --format csv --fields a:1:3:int", 2, "1, 2, 4 or 8 bytes"},
      {"load sample.dat sample.unl --format xml", 2, "xml not in"},
      {"load sample.dat nosuch.unl", 1,
       "nosuch.unl: cannot read the input: No such file or directory; check the name"},
      {"create new.dat", 2, "give --desc or --record-length"},
      {"create new.dat --desc desc.json --record-length 5", 2, "excludes"},
      {"create new.dat --desc desc.json", 2, "\"length\" is missing"},
      {"create new.dat --desc nosuch.json", 1, "cannot read the description"},
      {"create new.dat --record-length 20 --key 1:4:0:money", 2, "unknown key type"},
      {CreateSample, 1, "file already exists (status 59); give --replace"},
      {"create new.dat --record-length 2 --key 1:2:0", 1, "invalid record length (status 28)"},
      {"create new.dat --record-length 20 --key 15:10:0", 1, "invalid key position (status 27)"},
      {"create new.dat --record-length 20 --page-size 700 --key 1:4:0", 1,
       "page size error (status 24)"},
      {"create nodir/new.dat --record-length 20 --key 1:4:0", 1, "cannot create"},
      {"stat nosuch.dat", 1, "nosuch.dat: cannot open: file not found (status 12)"},
      // Repeated options take one value each, so the file name may come after them.
      {"create --key 1:4:0 opts.dat --record-length 20 --key 5:2:0", 0, "2 keys (2 segments)"},
      {"dump --fields a:1:2 sample.dat --format csv --fields b:3:1", 0, "a,b\nad,a\n"},
  };
  for (const Case& C : Cases) {
    SCOPED_TRACE(C.Args);
    ToolRun R = Run(C.Args);
    EXPECT_EQ(R.Exit, C.Exit) << R.Out << R.Err;
    EXPECT_TRUE(Contains((R.Out + R.Err), C.Says));
  }
  // --replace makes the file afresh, empty.
  ASSERT_EQ(Run(std::string(CreateSample) + " --replace").Exit, 0);
  EXPECT_TRUE(Contains(Run("stat sample.dat").Out, "records:         0"));
}

TEST(RecfileOwner, OwnerNameComesFromTheEnvironmentAndIsNeverShown) {
  TempDir Dir(true);
  ASSERT_EQ(RunRecfile(Dir, "create owned.dat --record-length 20 --key 1:4:0").Exit, 0);
  // The tool sets no owner names; a program does, through the library.
  BtrRestartLibrary();
  RecMgrLoad();
  std::string Name = "owned.dat", Owner = "Zq9-Secret";
  std::vector<uint8_t> Rec(20);
  int16_t DataLen = 0;
  std::string NoOwner;
  BtrOpen(Name, OpenNormal, Rec, 20, DataLen, NoOwner);
  ASSERT_EQ(BtrStatus, StOk);
  BtrSetOwner(Name, -1, 0, Owner);
  // BtrClose sets BtrStatus too, so the result of setting the owner is saved first. The file is
  // closed before the check, which could end the test with it still open.
  int16_t SetStatus = BtrStatus;
  BtrClose(Name);
  ASSERT_EQ(SetStatus, StOk);

  ToolRun Without = RunRecfile(Dir, "stat owned.dat");
  EXPECT_EQ(Without.Exit, 1);
  EXPECT_TRUE(Contains(Without.Err, "invalid owner (status 51)"));
  EXPECT_TRUE(Contains(Without.Err, "RECFILE_OWNER"));
  ToolRun With = RunRecfile(Dir, "stat owned.dat", "", "RECFILE_OWNER=Zq9-Secret");
  EXPECT_EQ(With.Exit, 0) << With.Err;
  // The outputs of both runs, the refused and the accepted one, are searched for just the start of
  // the name, so a shortened form would be found too.
  EXPECT_EQ((With.Out + With.Err + Without.Out + Without.Err).find("Zq9"), std::string::npos);
}

#endif

}  // namespace
