// What recfile's commands hand to the record manager, checked against the recording
// fake: Create's specification and key number, and the calls of a load.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "protr/PROTR.h"
#include "recmgr/RecMgrCodes.h"
#include "tests/support/RecordingFake.h"
#include "tests/support/TempDir.h"
#include "tests/tools/TestHelpers.h"
#include "tools/recfile/Commands.h"
#include "tools/recfile/ToolError.h"

namespace {

using namespace recfile;

class CallsOnFake : public ::testing::Test {
 protected:
  void SetUp() override {
    BtrRestartLibrary();
    FakeInstall();
    FakeDefault({});
  }
  void TearDown() override { FakeUninstall(); }
};

std::string DataOf(const RecordedCall& Call) {
  return std::string(Call.Data.begin(), Call.Data.begin() + Call.DataLen);
}

std::string Spec(std::initializer_list<int> Bytes) {
  std::string Out;
  for (int B : Bytes) Out.push_back(static_cast<char>(B));
  return Out;
}

TEST_F(CallsOnFake, CreateHandsOverTheSpecificationOfTheOptions) {
  CreateOptions Opt;
  Opt.File = "new.dat";
  Opt.RecordLength = 245;
  Opt.Keys = {"1:12:3", "17:30:0x13", "47:4:0:integer", "1:16:10:zstring:32"};
  ASSERT_EQ(RunCreate(Opt), ExitOk);
  ASSERT_EQ(FakeCalls().size(), 1u);
  const RecordedCall& Call = FakeCalls()[0];
  EXPECT_EQ(Call.Op, OpCreate);
  EXPECT_EQ(Call.KeyNum, static_cast<uint8_t>(CreateKeepExisting));
  EXPECT_EQ(Call.KeyBuf, "NEW.DAT ");
  EXPECT_EQ(
      DataOf(Call),
      Spec({0xF5, 0, 0x00, 0x04, 3,    0, 0, 0, 0, 0, 0,  0,  0, 0, 0, 0,     // 245, 1024, 3 keys
            1,    0, 12,   0,    3,    0, 0, 0, 0, 0, 0,  0,  0, 0, 0, 0,     // key 0
            17,   0, 30,   0,    0x13, 0, 0, 0, 0, 0, 0,  0,  0, 0, 0, 0,     // key 1 ...
            47,   0, 4,    0,    0,    1, 0, 0, 0, 0, 1,  0,  0, 0, 0, 0,     // ... integer
            1,    0, 16,   0,    10,   1, 0, 0, 0, 0, 11, 32, 0, 0, 0, 0}));  // key 2
}

TEST_F(CallsOnFake, ReplaceAsksCreateToReplace) {
  CreateOptions Opt;
  Opt.File = "new.dat";
  Opt.RecordLength = 20;
  Opt.PageSize = 512;
  Opt.FileFlags = 1;
  Opt.Keys = {"1:4:0"};
  Opt.Replace = true;
  ASSERT_EQ(RunCreate(Opt), ExitOk);
  ASSERT_EQ(FakeCalls().size(), 1u);
  EXPECT_EQ(FakeCalls()[0].KeyNum, CreateReplace);
  EXPECT_EQ(DataOf(FakeCalls()[0]).substr(0, 16),
            Spec({20, 0, 0, 2, 1, 0, 0, 0, 0, 0, 1, 0, 0, 0, 0, 0}));
}

TEST_F(CallsOnFake, CreateFromJsonWithItsCollatingSequence) {
  TempDir Dir;
  std::string Sequence(265, '\0');
  Sequence[0] = '\xAC';
  for (int I = 0; I < 256; ++I) Sequence[9 + I] = static_cast<char>(I);
  nlohmann::json Desc = {{"record_length", 10},
                         {"keys",
                          {{{"segments",
                             {{{"position", 1}, {"length", 2}, {"flags", 32}},
                              {{"position", 3}, {"length", 2}, {"flags", 32}}}}}}},
                         {"collating_sequence", {{"hex", HexOf(Sequence)}}}};
  WriteFileBytes(Dir / "desc.json", Desc.dump());
  CreateOptions Opt;
  Opt.File = "acs.dat";
  Opt.DescPath = Dir / "desc.json";
  ASSERT_EQ(RunCreate(Opt), ExitOk);
  ASSERT_EQ(FakeCalls().size(), 1u);
  std::string Data = DataOf(FakeCalls()[0]);
  ASSERT_EQ(Data.size(), 16u + 2 * 16 + 265);
  EXPECT_EQ(Data[4], 1);             // one key
  EXPECT_EQ(Data[16 + 4], 32 | 16);  // the first segment joins the second
  EXPECT_EQ(Data[32 + 4], 32);
  EXPECT_EQ(Data.substr(48), Sequence);
}

TEST_F(CallsOnFake, CreateRefusalsInWords) {
  CreateOptions Opt;
  Opt.File = "new.dat";
  Opt.RecordLength = 245;
  Opt.Keys = {"1:12:3"};
  FakeScript({.Status = StFileExists});
  try {
    RunCreate(Opt);
    FAIL() << "no error";
  } catch (const DataError& Err) {
    EXPECT_STREQ(Err.what(),
                 "new.dat: cannot create: file already exists (status 59); give --replace to "
                 "replace it");
  }
}

TEST_F(CallsOnFake, DescriptionsTheCallCannotCarryMakeNoCall) {
  struct {
    const char* Why;
    std::vector<std::string> Keys;
  } Cases[] = {{"no key", {}},
               {"flag 16 on the last segment", {"1:4:16"}},
               {"collating sequence wanted, none given", {"1:4:32"}}};
  for (const auto& C : Cases) {
    SCOPED_TRACE(C.Why);
    CreateOptions Opt;
    Opt.File = "new.dat";
    Opt.RecordLength = 20;
    Opt.Keys = C.Keys;
    EXPECT_THROW(RunCreate(Opt), UsageError);
  }
  CreateOptions Missing;
  Missing.File = "new.dat";
  Missing.RecordLength = 20;
  Missing.Keys = {"1:4:32"};
  Missing.CollatingFile = "/nonexistent/upper.alt";
  EXPECT_THROW(RunCreate(Missing), DataError);
  CreateOptions Blank;
  Blank.File = "my file.dat";
  Blank.RecordLength = 20;
  Blank.Keys = {"1:4:0"};
  EXPECT_THROW(RunCreate(Blank), UsageError);
  EXPECT_TRUE(FakeCalls().empty());
}

// Stat's answer for a fixed-length file of 8-byte records with one key.
FakeReply StatReply(int RecordLength, int FileFlags) {
  std::string Data(32, '\0');
  Data[0] = static_cast<char>(RecordLength);
  Data[2] = 0;
  Data[3] = 4;
  Data[4] = 1;
  Data[10] = static_cast<char>(FileFlags);
  Data[16] = 1;
  Data[18] = 2;
  return {.Status = StOk, .DataLen = 32, .Data = Data};
}

// A load of Input (written to a file) into an 8-byte-record file on the fake, with
// the inserts answered by InsertStatuses in turn; its exit code, standard output and
// standard error.
struct LoadRun {
  int Exit = 0;
  std::string Out, Err;
};

LoadRun LoadOnFake(const std::string& Input, std::initializer_list<int16_t> InsertStatuses,
                   InputFormat Format, bool StopOnError = false) {
  TempDir Dir;
  WriteFileBytes(Dir / "in", Input);
  FakeScript({.PosBlock = "TOKEN"});  // Open
  FakeScript(StatReply(8, 0));        // Stat
  for (int16_t Status : InsertStatuses) FakeScript({.Status = Status});
  LoadOptions Opt;
  Opt.File = "t.dat";
  Opt.Input = Dir / "in";
  Opt.Format = Format;
  Opt.StopOnError = StopOnError;
  testing::internal::CaptureStderr();
  testing::internal::CaptureStdout();
  LoadRun Run;
  Run.Exit = RunLoad(Opt);
  Run.Out = testing::internal::GetCapturedStdout();
  Run.Err = testing::internal::GetCapturedStderr();
  return Run;
}

TEST_F(CallsOnFake, LoadInsertsEachRecordAndCountsRefusals) {
  LoadRun Run = LoadOnFake("8,aaaaaaaa\r\n3,bbb\r\n8,cccccccc\r\n\x1A", {StOk, StDataLength},
                           InputFormat::Unload);
  EXPECT_EQ(Run.Exit, ExitDataError);
  EXPECT_TRUE(
      Contains(Run.Err, "in: record 2 refused: wrong length: 3 bytes, the file takes exactly 8"));
  EXPECT_TRUE(Contains(Run.Out, "loaded 2 records into t.dat, refused 1\n"));
  std::vector<RecordedCall>& Calls = FakeCalls();
  ASSERT_EQ(Calls.size(), 6u);  // Open, Stat, three inserts, Close
  EXPECT_EQ(Calls[0].Op, OpOpen);
  EXPECT_EQ(Calls[1].Op, OpStat);
  for (size_t I = 2; I < 5; ++I) {
    EXPECT_EQ(Calls[I].Op, OpInsert);
    EXPECT_EQ(Calls[I].KeyNum, 0);
  }
  EXPECT_EQ(DataOf(Calls[2]), "aaaaaaaa");
  EXPECT_EQ(Calls[3].DataLen, 3);
  EXPECT_EQ(DataOf(Calls[4]), "cccccccc");
  EXPECT_EQ(Calls[5].Op, OpClose);
}

TEST_F(CallsOnFake, StopOnErrorEndsTheLoadAtTheFirstRefusal) {
  LoadRun Run =
      LoadOnFake("aaaaaaaabbbbbbbbcccccccc", {StOk, StDuplicate}, InputFormat::Flat, true);
  EXPECT_EQ(Run.Exit, ExitDataError);
  EXPECT_TRUE(Contains(Run.Err, "record 2 refused: duplicate key value (status 5)"));
  ASSERT_EQ(FakeCalls().size(), 5u);  // Open, Stat, two inserts, Close
  EXPECT_EQ(FakeCalls()[4].Op, OpClose);
}

TEST_F(CallsOnFake, AFailureOfTheFileStopsTheLoad) {
  LoadRun Run = LoadOnFake("aaaaaaaabbbbbbbbcccccccc", {StOk, StDiskFull}, InputFormat::Flat);
  EXPECT_EQ(Run.Exit, ExitDataError);
  EXPECT_TRUE(Contains(Run.Err, "t.dat: cannot insert record 2: disk full (status 18)"));
  EXPECT_EQ(Run.Err.find("refused"), std::string::npos) << Run.Err;
  EXPECT_TRUE(
      Contains(Run.Out, "loaded 1 record into t.dat, refused 0 (stopped by the failure above)"));
  ASSERT_EQ(FakeCalls().size(), 5u);  // Open, Stat, two inserts, Close
}

}  // namespace
