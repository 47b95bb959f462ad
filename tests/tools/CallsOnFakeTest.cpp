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

// Every test starts with an empty recording and an empty reply queue, and a call it does not
// script is answered with status 0. TearDown takes the fake out again, so that it does not outlive
// the test.
class CallsOnFake : public ::testing::Test {
 protected:
  void SetUp() override {
    BtrRestartLibrary();
    FakeInstall();
    FakeDefault({});
  }
  void TearDown() override { FakeUninstall(); }
};

// Cuts the recorded area to the length passed with the call, as the area itself may be larger.
// DataLen must lie between 0 and the area's size, because nothing here checks it.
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
  // Each entry reads position:length:flags, then optionally a type and one more value. Four
  // entries make three keys, because 0x13 contains the flag 16, which joins the second entry to
  // the third.
  Opt.Keys = {"1:12:3", "17:30:0x13", "47:4:0:integer", "1:16:10:zstring:32"};
  ASSERT_EQ(RunCreate(Opt), ExitOk);
  ASSERT_EQ(FakeCalls().size(), 1u);
  const RecordedCall& Call = FakeCalls()[0];
  EXPECT_EQ(Call.Op, OpCreate);
  EXPECT_EQ(Call.KeyNum, static_cast<uint8_t>(CreateKeepExisting));
  // The name arrives in capitals and with a blank after it.
  EXPECT_EQ(Call.KeyBuf, "NEW.DAT ");
  // Two-byte numbers go low byte first: 0xF5, 0 is 245 and 0x00, 0x04 is 1024, the page size when
  // the options name none. A type sets the high flags byte to 1 and puts its code at offset 10 of
  // the 16-byte key block, so "zstring:32" ends up as 11, 32.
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
  // The page size 512 travels as 0, 2, and the file flags land at offset 10 of the header.
  EXPECT_EQ(DataOf(FakeCalls()[0]).substr(0, 16),
            Spec({20, 0, 0, 2, 1, 0, 0, 0, 0, 0, 1, 0, 0, 0, 0, 0}));
}

TEST_F(CallsOnFake, CreateFromJsonWithItsCollatingSequence) {
  TempDir Dir;
  // Nine bytes in front and a table of 256, in which each entry holds its own index.
  std::string Sequence(265, '\0');
  Sequence[0] = '\xAC';
  for (int I = 0; I < 256; ++I) Sequence[9 + I] = static_cast<char>(I);
  // Neither segment carries flag 16 in the description. Both belong to one key, so the command has
  // to add the flag to the first one itself.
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
  // A 16-byte header and two 16-byte segments put the sequence at offset 48, right behind the last
  // segment.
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
  // The fake refuses the only call. The test catches the exception by hand because the wording
  // matters as well as the type.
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
  // Flag 16 announces a further segment and flag 32 a collating sequence; in these cases what the
  // flag promises does not follow, or there is no key at all.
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
  // A collating file that cannot be read is a DataError, unlike the mistakes in the options around
  // it, which are UsageErrors.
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
  // Checked once for all five attempts: not one of them reached the record manager.
  EXPECT_TRUE(FakeCalls().empty());
}

// Stat's answer for a fixed-length file of 8-byte records with one key, holding Records.
FakeReply StatReply(int RecordLength, int FileFlags, uint8_t Records = 0) {
  // Laid out like Create's specification: record length at 0, page size at 2 (0, 4 is 1024), key
  // count at 4, file flags at 10, and the key's position and length from 16 on. The record count
  // sits at 6. Only the low byte of the length is set, so RecordLength must stay below 256.
  std::string Data(32, '\0');
  Data[0] = static_cast<char>(RecordLength);
  Data[2] = 0;
  Data[3] = 4;
  Data[4] = 1;
  Data[6] = static_cast<char>(Records);
  Data[10] = static_cast<char>(FileFlags);
  Data[16] = 1;
  Data[18] = 2;
  return {.Status = StOk, .DataLen = 32, .Data = Data};
}

const FakeReply Opened = {.PosBlock = "TOKEN"};
const FakeReply Ok = {};

// A load of Input (written to a file) into an empty 8-byte-record file on the fake.
// Replies answers the calls after Open and Stat, in turn (transactions, inserts, the
// close); then the load opens the file again (unless Reopens is false: after a failed
// close the library still has it open) and asks Stat how many records it holds: Holds.
struct LoadRun {
  int Exit = 0;
  std::string Out, Err;
};

// The fake hands out replies strictly in call order, whatever the operation. Replies must
// therefore match the calls between the first Stat and the reopening one for one; with one too
// few, the answers meant for the reopened file would go to earlier calls and a test would fail in
// a misleading place.
LoadRun LoadOnFake(const std::string& Input, std::initializer_list<FakeReply> Replies,
                   uint8_t Holds, LoadOptions Opt, bool Reopens = true) {
  TempDir Dir;
  WriteFileBytes(Dir / "in", Input);
  FakeScript(Opened);
  FakeScript(StatReply(8, 0));
  for (const FakeReply& R : Replies) FakeScript(R);
  if (Reopens) FakeScript(Opened);
  // This answer, not the number of inserts that succeeded, is the file's own account of its
  // records; tests set it apart from the inserts to see which one the report follows.
  FakeScript(StatReply(8, 0, Holds));
  FakeScript(Ok);  // Close
  Opt.File = "t.dat";
  Opt.Input = Dir / "in";
  testing::internal::CaptureStderr();
  testing::internal::CaptureStdout();
  LoadRun Run;
  Run.Exit = RunLoad(Opt);
  Run.Out = testing::internal::GetCapturedStdout();
  Run.Err = testing::internal::GetCapturedStderr();
  return Run;
}

LoadOptions Format(InputFormat F) {
  LoadOptions Opt;
  Opt.Format = F;
  return Opt;
}

// Covers everything recorded since the last clear, so a test with two runs must clear FakeCalls
// between them.
std::vector<int16_t> Ops() {
  std::vector<int16_t> Out;
  for (const RecordedCall& C : FakeCalls()) Out.push_back(C.Op);
  return Out;
}

TEST_F(CallsOnFake, LoadChecksTheInputThenInsertsInATransaction) {
  // The record of the wrong length is refused by the check and never sent.
  LoadRun Run = LoadOnFake("8,aaaaaaaa\r\n3,bbb\r\n8,cccccccc\r\n\x1A", {Ok, Ok, Ok, Ok, Ok}, 2,
                           Format(InputFormat::Unload));
  EXPECT_EQ(Run.Exit, ExitDataError);
  EXPECT_TRUE(
      Contains(Run.Err, "in: record 2 refused: wrong length: 3 bytes, the file takes exactly 8"));
  EXPECT_TRUE(Contains(Run.Out, "loaded 2 records into t.dat, refused 1\n"));
  EXPECT_EQ(Ops(), (std::vector<int16_t>{OpOpen, OpStat, OpBeginTran, OpInsert, OpInsert, OpEndTran,
                                         OpClose, OpOpen, OpStat, OpClose}));
  std::vector<RecordedCall>& Calls = FakeCalls();
  EXPECT_EQ(Calls[3].KeyNum, 0);
  EXPECT_EQ(DataOf(Calls[3]), "aaaaaaaa");
  EXPECT_EQ(DataOf(Calls[4]), "cccccccc");
}

TEST_F(CallsOnFake, StopOnErrorEndsTheLoadAtTheFirstRefusal) {
  LoadOptions Opt = Format(InputFormat::Flat);
  Opt.StopOnError = true;
  // The third reply refuses the second insert. The record "cccccccc" is never sent, and the
  // transaction is ended, not aborted, which keeps the first record.
  LoadRun Run =
      LoadOnFake("aaaaaaaabbbbbbbbcccccccc", {Ok, Ok, {.Status = StDuplicate}, Ok, Ok}, 1, Opt);
  EXPECT_EQ(Run.Exit, ExitDataError);
  EXPECT_TRUE(Contains(Run.Err, "record 2 refused: duplicate key value (status 5)"));
  EXPECT_TRUE(Contains(Run.Out, "loaded 1 record into t.dat, refused 1 (stopped at the first"));
  // The record before the refusal is committed.
  EXPECT_EQ(Ops(), (std::vector<int16_t>{OpOpen, OpStat, OpBeginTran, OpInsert, OpInsert, OpEndTran,
                                         OpClose, OpOpen, OpStat, OpClose}));
}

TEST_F(CallsOnFake, AFailureOfTheFileStopsTheLoad) {
  // The replies differ from the test before only in the status. A full disk is a failure of the
  // file and not of the record, so it stops the load without StopOnError and is not counted as
  // refused.
  LoadRun Run = LoadOnFake("aaaaaaaabbbbbbbbcccccccc", {Ok, Ok, {.Status = StDiskFull}, Ok, Ok}, 1,
                           Format(InputFormat::Flat));
  EXPECT_EQ(Run.Exit, ExitDataError);
  EXPECT_TRUE(Contains(Run.Err, "t.dat: cannot insert record 2: disk full (status 18)"));
  EXPECT_TRUE(Contains(Run.Err, "the file now holds 1 record"));
  EXPECT_EQ(Run.Err.find("refused"), std::string::npos) << Run.Err;
  EXPECT_TRUE(
      Contains(Run.Out, "loaded 1 record into t.dat, refused 0 (stopped by the failure above)"));
}

TEST_F(CallsOnFake, ABatchWhoseCommitFailsIsNotCounted) {
  LoadOptions Opt = Format(InputFormat::Flat);
  Opt.Batch = 2;
  // Three records in batches of two make two transactions. The seventh reply fails the end of the
  // second one, which held a single record, so of three successful inserts two remain.
  LoadRun Run = LoadOnFake("aaaaaaaabbbbbbbbcccccccc",
                           {Ok, Ok, Ok, Ok, Ok, Ok, {.Status = StTransactionError}, Ok}, 2, Opt);
  EXPECT_EQ(Ops(), (std::vector<int16_t>{OpOpen, OpStat, OpBeginTran, OpInsert, OpInsert, OpEndTran,
                                         OpBeginTran, OpInsert, OpEndTran, OpClose, OpOpen, OpStat,
                                         OpClose}));
  EXPECT_EQ(Run.Exit, ExitDataError);
  EXPECT_TRUE(Contains(Run.Err,
                       "cannot end the transaction: transaction error (status 36); the "
                       "last 1 record did not land"));
  EXPECT_TRUE(Contains(Run.Out, "loaded 2 records into t.dat")) << Run.Out;
}

TEST_F(CallsOnFake, TheCountNeverExceedsWhatTheFileHolds) {
  // Every call succeeds, but the file holds one record less than was inserted: the
  // count follows the file.
  LoadRun Run = LoadOnFake("aaaaaaaabbbbbbbb", {Ok, Ok, Ok, Ok, Ok}, 1, Format(InputFormat::Flat));
  EXPECT_TRUE(Contains(Run.Out, "loaded 1 record into t.dat")) << Run.Out;
  // Without transactions the close commits, and a failing close counts nothing.
  LoadOptions Opt = Format(InputFormat::Flat);
  Opt.Batch = 0;
  // The first run used up all ten of its replies, so only the recording needs clearing before the
  // second.
  FakeCalls().clear();
  // Here the close is the third reply, directly after the inserts. Stat reports two records, but
  // the count must still be 0, because the close that would have committed them failed. Stat
  // follows without a new Open, hence Reopens is false.
  LoadRun NoTx = LoadOnFake("aaaaaaaabbbbbbbb", {Ok, Ok, {.Status = StDiskFull}}, 2, Opt, false);
  EXPECT_EQ(Ops(),
            (std::vector<int16_t>{OpOpen, OpStat, OpInsert, OpInsert, OpClose, OpStat, OpClose}));
  EXPECT_EQ(NoTx.Exit, ExitDataError);
  EXPECT_TRUE(Contains(NoTx.Err, "cannot close: disk full (status 18)"));
  EXPECT_TRUE(Contains(NoTx.Out, "loaded 0 records into t.dat")) << NoTx.Out;
}

TEST_F(CallsOnFake, AtomicLoadsAreUndoneAtTheFirstRefusal) {
  LoadOptions Opt = Format(InputFormat::Flat);
  Opt.Atomic = true;
  Opt.Batch = 1;  // --atomic keeps one transaction whatever the batch
  // Two records go in before the third is refused, and the abort takes both back. Had the batch of
  // 1 applied, an OpEndTran would stand after the first insert.
  LoadRun Run =
      LoadOnFake("aaaaaaaabbbbbbbbcccccccc", {Ok, Ok, Ok, {.Status = StDuplicate}, Ok, Ok}, 0, Opt);
  EXPECT_EQ(Ops(), (std::vector<int16_t>{OpOpen, OpStat, OpBeginTran, OpInsert, OpInsert, OpInsert,
                                         OpAbortTran, OpClose, OpOpen, OpStat, OpClose}));
  EXPECT_EQ(Run.Exit, ExitDataError);
  EXPECT_TRUE(Contains(Run.Out, "loaded 0 records into t.dat, refused 1 (undone"));
}

TEST_F(CallsOnFake, BrokenInputIsRefusedBeforeAnyInsert) {
  // In the first case 19 bytes are two records of 8 and 3 bytes over. In the second the last
  // record announces 8 bytes and brings 4.
  struct {
    std::string Input;
    InputFormat Format;
    const char* Says;
  } Cases[] = {
      {"aaaaaaaabbbbbbbbccc", InputFormat::Flat,
       "its 19 bytes are no multiple of 8 (2 records and 3 bytes over); nothing was loaded"},
      {"8,aaaaaaaa\r\n8,bbbb", InputFormat::Unload,
       "not in the unload format after record 1: the file ends inside a record"},
  };
  for (const auto& C : Cases) {
    SCOPED_TRACE(C.Says);
    FakeCalls().clear();
    // Only Open and Stat are scripted; the close gets the default reply. The queue is thus empty
    // again when the next case starts.
    FakeScript(Opened);
    FakeScript(StatReply(8, 0));
    TempDir Dir;
    WriteFileBytes(Dir / "in", C.Input);
    LoadOptions Opt = Format(C.Format);
    Opt.File = "t.dat";
    Opt.Input = Dir / "in";
    testing::internal::CaptureStderr();
    EXPECT_EQ(RunLoad(Opt), ExitDataError);
    EXPECT_TRUE(Contains(testing::internal::GetCapturedStderr(), C.Says));
    // No transaction was begun: the whole input is checked first, so even the sound records ahead
    // of the break are not sent.
    EXPECT_EQ(Ops(), (std::vector<int16_t>{OpOpen, OpStat, OpClose}));
  }
}

}  // namespace
