// The conversion run's exact calls, against the recording fake, in a temporary
// directory that holds the history file.
#include <gtest/gtest.h>

#include <signal.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <map>

#include "convert/ConvertHistory.h"
#include "convert/HistRec.h"
#include "dos/Interrupts.h"
#include "dos/RunError.h"
#include "protr/PROTR.h"
#include "recmgr/RecMgrCall.h"
#include "recmgr/RecMgrCodes.h"
#include "tests/support/HistBytes.h"
#include "tests/support/RecordingFake.h"
#include "tests/support/TempDir.h"

namespace fs = std::filesystem;

namespace {

// An old record: the first 11 bytes from Key, every other byte from Fill.
std::string FilledRecord(const std::string& Key, char Fill) {
  std::string R(OldHistLen, Fill);
  R.replace(0, Key.size(), Key);
  return R;
}

std::string Bytes(const std::vector<uint8_t>& V) { return std::string(V.begin(), V.end()); }

// The directory's entries and their bytes, to see that a run left it as it was.
std::map<std::string, std::string> Listing() {
  std::map<std::string, std::string> L;
  for (const auto& E : fs::directory_iterator("."))
    L[E.path().filename().string()] = E.is_regular_file() ? ReadFileBytes(E.path()) : "<dir>";
  return L;
}

struct Outcome {
  int Code;
  std::string Out, Err;
};

Outcome RunConverter() {
  testing::internal::CaptureStdout();
  testing::internal::CaptureStderr();
  int Code = convert::ConvertHistory();
  std::fflush(stdout);
  Outcome O{Code, testing::internal::GetCapturedStdout(), testing::internal::GetCapturedStderr()};
  return O;
}

std::vector<int16_t> Ops() {
  std::vector<int16_t> V;
  for (const auto& C : FakeCalls()) V.push_back(C.Op);
  return V;
}

class ConvertHistoryTest : public testing::Test {
 protected:
  void SetUp() override {
    BtrRestartLibrary();
    FakeInstall();
    // A read that nothing scripted ends the copy.
    FakeDefault(FakeReply{.Status = StEndOfFile});
    WriteFileBytes("qavhist.dat", History);
  }
  void TearDown() override { FakeUninstall(); }

  // The replies up to the first read: create, open old, Get First, open new.
  void ScriptStart(const std::string& First, int16_t FirstStatus = StOk) {
    FakeScript({.Status = StOk});
    FakeScript({.Status = StOk});
    FakeScript({.Status = FirstStatus, .Data = First});
    FakeScript({.Status = StOk});
  }

  TempDir Dir{true};
  const std::string History = "the old history, in bytes";
};

TEST_F(ConvertHistoryTest, NoHistoryFileMeansNoCallsNoOutputNothingTouched) {
  fs::remove("qavhist.dat");
  fs::create_directory("QAVHIST.DAT");  // a directory of that name is no history file
  WriteFileBytes("OLDHIST.DAT", "unrelated");
  auto Before = Listing();
  Outcome O = RunConverter();
  EXPECT_EQ(O.Code, 0);
  EXPECT_EQ(O.Out, "");
  EXPECT_EQ(O.Err, "");
  EXPECT_TRUE(FakeCalls().empty());
  EXPECT_EQ(Listing(), Before);
}

TEST_F(ConvertHistoryTest, MakesThePartsCallsWithItsValuesInItsOrder) {
  std::string R1 = FilledRecord("FIRST REC 1", 'a'), R2 = FilledRecord("SECOND  ", 'b');
  ScriptStart(R1);
  FakeScript({.Status = StOk, .KeyBuf = std::string("KEY BACK IN!")});  // insert 1
  FakeScript({.Status = StOk, .Data = R2.substr(0, 8)});                // a short record 2
  FakeScript({.Status = StOk});                                         // insert 2
  FakeScript({.Status = StEndOfFile});                                  // end of file
  FakeScript({.Status = StOk});
  FakeScript({.Status = StOk});
  Outcome O = RunConverter();
  ASSERT_EQ(O.Code, 0) << O.Err;
  EXPECT_EQ(O.Err, "");
  EXPECT_EQ(O.Out, "FIRST REC 1\nSECOND  C 1\n");  // redirected: no screen clearing
  EXPECT_EQ(Ops(), (std::vector<int16_t>{OpCreate, OpOpen, OpGetFirst, OpOpen, OpInsert, OpGetNext,
                                         OpInsert, OpGetNext, OpClose, OpClose}));
  const auto& C = FakeCalls();

  // Create: the four builder calls' 80 bytes, then blanks, under the normalised name.
  std::string Spec(80, '\0');
  auto Put = [&](size_t At, int V) {
    Spec[At] = static_cast<char>(V & 0xFF);
    Spec[At + 1] = static_cast<char>(V >> 8);
  };
  Put(0, 245), Put(2, 1024), Put(4, 4);
  const int Dup = KfDuplicates | KfModifiable, Unique = KfModifiable;
  const int Keys[4][3] = {{1, 12, Dup}, {17, 30, Dup}, {47, 30, Dup}, {1, 16, Unique}};
  for (int K = 0; K < 4; ++K)
    for (int F = 0; F < 3; ++F) Put(16 + 16 * K + 2 * F, Keys[K][F]);
  EXPECT_EQ(C[0].KeyBuf, "QAVHIST.DAT ");
  EXPECT_EQ(C[0].DataLen, 80);
  EXPECT_EQ(Bytes(C[0].Data), Spec + std::string(768 - 80, ' '));
  EXPECT_EQ(C[0].KeyNum, CreateReplace);

  // The opens: normal mode, no owner, the record lengths as data lengths.
  EXPECT_EQ(C[1].KeyBuf, "OLDHIST.DAT ");
  EXPECT_EQ(C[1].DataLen, 246);
  EXPECT_EQ(C[3].KeyBuf, "QAVHIST.DAT ");
  EXPECT_EQ(C[3].DataLen, 245);
  for (int I : {1, 3}) {
    EXPECT_EQ(C[I].KeyNum, OpenNormal);
    EXPECT_EQ(Bytes(C[I].Data), std::string(768, ' '));
  }

  // The reads: key 0, a fresh key buffer of 11 blanks, the old buffer of 246 bytes.
  for (int I : {2, 5, 7}) {
    EXPECT_EQ(C[I].KeyBuf, std::string(11, ' ')) << I;
    EXPECT_EQ(C[I].KeyNum, 0);
    EXPECT_EQ(C[I].DataLen, 246);
    EXPECT_EQ(C[I].DataSize, 246u);
  }
  EXPECT_EQ(Bytes(C[2].Data), std::string(246, '\0'));  // the buffer starts as zero bytes
  EXPECT_EQ(C[2].DataPtr, C[5].DataPtr);                // and is the same for every read

  // The inserts: the mapped record, its own first 12 bytes as key buffer, length 245.
  // The second record was shorter: the old buffer kept the first record's other bytes.
  std::string R2Seen = R2.substr(0, 8) + R1.substr(8);
  EXPECT_EQ(Bytes(C[4].Data), MappedHistBytes(R1));
  EXPECT_EQ(Bytes(C[6].Data), MappedHistBytes(R2Seen));
  EXPECT_EQ(C[4].KeyBuf, "FIRST REC 1 ");
  EXPECT_EQ(C[6].KeyBuf, "SECOND  C 1 ");
  for (int I : {4, 6}) {
    EXPECT_EQ(C[I].DataLen, 245);
    EXPECT_EQ(C[I].DataSize, 245u);
    EXPECT_EQ(C[I].KeyNum, 0);
    EXPECT_EQ(Bytes(C[I].Data).substr(213), std::string(32, '\0'));
  }

  // The closes, new file first: its close commits the conversion.
  EXPECT_EQ(C[8].PosBlock, C[3].PosBlock);
  EXPECT_EQ(C[9].PosBlock, C[1].PosBlock);

  // The history moved aside under the upper-case name; the fake made no new file.
  EXPECT_EQ(Listing(), (std::map<std::string, std::string>{{"OLDHIST.DAT", History}}));
}

TEST_F(ConvertHistoryTest, EmptyOldFileOpensBothAndCopiesNothing) {
  ScriptStart("", StEndOfFile);
  FakeScript({.Status = StOk});
  FakeScript({.Status = StOk});
  Outcome O = RunConverter();
  EXPECT_EQ(O.Code, 0);
  EXPECT_EQ(O.Out, "");
  EXPECT_EQ(O.Err, "");
  EXPECT_EQ(Ops(), (std::vector<int16_t>{OpCreate, OpOpen, OpGetFirst, OpOpen, OpClose, OpClose}));
}

TEST_F(ConvertHistoryTest, RepeatedKeysArePrintedNotStoredAndCountedOnStandardError) {
  // In key order, as the reads give them: each key once stored, its repeats refused.
  struct Case {
    std::vector<std::string> Keys;
    std::string Line;  // empty: no line
  } Cases[] = {
      {{"SAME KEY   ", "SAME KEY   ", "SAME KEY   ", "OTHER KEY  "},
       "histconv: 2 records were not stored: the first 11 bytes repeated those of an earlier "
       "record (\"SAME KEY   \")\n"},
      {{"A          ", "A          ", "B          ", "C          ", "C          "},
       "histconv: 2 records were not stored: the first 11 bytes repeated those of an earlier "
       "record (\"A          \", \"C          \")\n"},
      {{"A\x01\"\\       ", "A\x01\"\\       ", "B          ", "B          ", "C          ",
        "C          ", "D          ", "D          ", "D          ", "E          ", "E          "},
       "histconv: 6 records were not stored: the first 11 bytes repeated those of an earlier "
       "record (\"A\\x01\\x22\\x5C       \", \"B          \", \"C          \" and 2 other "
       "keys)\n"},
      {{"ONE        ", "TWO        "}, ""},
  };
  for (const Case& C : Cases) {
    SCOPED_TRACE(C.Line);
    BtrRestartLibrary();
    FakeInstall();
    FakeDefault(FakeReply{.Status = StEndOfFile});
    WriteFileBytes("qavhist.dat", History);
    fs::remove("OLDHIST.DAT");
    ScriptStart(FilledRecord(C.Keys[0], 'a'));
    std::string Out;
    for (std::size_t I = 0; I < C.Keys.size(); ++I) {
      bool Repeat = I > 0 && C.Keys[I] == C.Keys[I - 1];
      if (I > 0) FakeScript({.Status = StOk, .Data = FilledRecord(C.Keys[I], 'a')});
      FakeScript({.Status = Repeat ? StDuplicate : StOk});
      Out += C.Keys[I] + "\n";
    }
    FakeScript({.Status = StEndOfFile});
    FakeScript({.Status = StOk});
    FakeScript({.Status = StOk});
    Outcome O = RunConverter();
    EXPECT_EQ(O.Code, 0);
    EXPECT_EQ(O.Out, Out);
    EXPECT_EQ(O.Err, C.Line);
    std::vector<int16_t> Seen = Ops();
    EXPECT_EQ(std::count(Seen.begin(), Seen.end(), OpInsert), static_cast<long>(C.Keys.size()));
  }
}

// Every failure that the run used to pass over: one line on standard error (a second
// one on what to do with a file that is no record file), the new file gone, the history
// back under its name, exit code 1.
TEST_F(ConvertHistoryTest, AFailedStepUndoesTheConversion) {
  struct Case {
    const char* What;
    std::vector<FakeReply> Replies;  // the last one fails
    const char* Says;
  } Cases[] = {
      {"create",
       {{.Status = StCreateIo}},
       "creating qavhist.dat failed with status 25 (create I/O error)"},
      {"open old",
       {{}, {.Status = StNotRecordFile}},
       "opening the old history OLDHIST.DAT failed with status 30"},
      {"first read",
       {{}, {}, {.Status = StDataLength}},
       "first record of OLDHIST.DAT failed with status 22"},
      {"first read, file not open", {{}, {}, {.Status = StNotOpen}}, "status 3 (file not open)"},
      {"open new",
       {{}, {}, {.Data = FilledRecord("R", 'x')}, {.Status = StAccessDenied}},
       "opening the new qavhist.dat failed with status 46 (access to file denied)"},
      {"insert",
       {{},
        {},
        {.Data = FilledRecord("R1", 'x')},
        {},
        {},
        {.Data = FilledRecord("R2", 'x')},
        {.Status = StDiskFull}},
       "storing record 2 in qavhist.dat failed with status 18 (disk full)"},
      {"insert, key too short",
       {{}, {}, {.Data = FilledRecord("R1", 'x')}, {}, {.Status = StKeyBufShort}},
       "storing record 1 in qavhist.dat failed with status 21"},
      {"next read",
       {{}, {}, {.Data = FilledRecord("R1", 'x')}, {}, {}, {.Status = StIoError}},
       "reading record 2 of OLDHIST.DAT failed with status 2 (I/O error)"},
      {"commit",
       {{}, {}, {.Status = StEndOfFile}, {}, {.Status = StDiskFull}},
       "closing the new qavhist.dat failed with status 18"},
  };
  for (const Case& C : Cases) {
    SCOPED_TRACE(C.What);
    BtrRestartLibrary();
    FakeInstall();
    FakeDefault(FakeReply{.Status = StOk});  // the closes of the undoing
    for (const FakeReply& R : C.Replies) FakeScript(R);
    auto Before = Listing();
    Outcome O = RunConverter();
    EXPECT_EQ(O.Code, 1);
    EXPECT_NE(O.Err.find(C.Says), std::string::npos) << O.Err;
    bool Foreign = C.Replies.back().Status == StNotRecordFile;
    EXPECT_EQ(std::count(O.Err.begin(), O.Err.end(), '\n'), Foreign ? 2 : 1) << O.Err;
    EXPECT_EQ(O.Err.find("recfile load") != std::string::npos, Foreign) << O.Err;
    EXPECT_NE(O.Err.find("qavhist.dat is as it was"), std::string::npos) << O.Err;
    EXPECT_EQ(Listing(), Before);
    // Nothing after the failing call but the closes of both files.
    std::vector<int16_t> Seen = Ops();
    size_t Made = C.Replies.size();
    ASSERT_GE(Seen.size(), Made);
    for (size_t I = Made; I < Seen.size(); ++I) EXPECT_EQ(Seen[I], OpClose) << I;
  }
}

TEST_F(ConvertHistoryTest, KeepsTheFirstNameOfTheHistoryWhenItIsPutBack) {
  fs::rename("qavhist.dat", "QavHist.Dat");
  FakeScript({.Status = StCreateIo});
  FakeDefault(FakeReply{.Status = StOk});
  Outcome O = RunConverter();
  EXPECT_EQ(O.Code, 1);
  EXPECT_EQ(Listing(), (std::map<std::string, std::string>{{"QavHist.Dat", History}}));
}

TEST_F(ConvertHistoryTest, AnInterruptUndoesTheConversion) {
  dos::CatchInterrupts();
  raise(SIGINT);
  ASSERT_TRUE(dos::Interrupted());
  FakeDefault(FakeReply{.Status = StOk});
  Outcome O = RunConverter();
  dos::ClearInterrupt();
  signal(SIGINT, SIG_DFL);
  EXPECT_EQ(O.Code, 1);
  EXPECT_NE(O.Err.find("interrupted"), std::string::npos) << O.Err;
  EXPECT_EQ(Listing(), (std::map<std::string, std::string>{{"qavhist.dat", History}}));
}

TEST_F(ConvertHistoryTest, ExistingOldNameStopsAtTheRenameWithNothingChanged) {
  WriteFileBytes("OldHist.Dat", "an earlier run's");
  auto Before = Listing();
  try {
    convert::ConvertHistory();
    ADD_FAILURE() << "no run-time error";
  } catch (const dos::RunTimeError& Err) {
    EXPECT_STREQ(Err.what(), "File already exists");
    EXPECT_NE(Err.Place.find("ConvertHistory"), std::string::npos) << Err.Place;
  }
  EXPECT_TRUE(FakeCalls().empty());
  EXPECT_EQ(Listing(), Before);
}

TEST_F(ConvertHistoryTest, TwoHistoryFilesThatDifferOnlyInCaseAreLeftAlone) {
  WriteFileBytes("QAVHIST.DAT", "another history");
  auto Before = Listing();
  Outcome O = RunConverter();
  EXPECT_EQ(O.Code, 1);
  EXPECT_NE(O.Err.find("more than one entry"), std::string::npos) << O.Err;
  EXPECT_TRUE(FakeCalls().empty());
  EXPECT_EQ(Listing(), Before);
}

// A record manager that fails the create after making, under the new file's name,
// something the undoing cannot remove.
void CreateLeavesADirectory(int16_t Op, int16_t& Status, std::string& PosBlock,
                            std::span<uint8_t> Data, int16_t& DataLen, std::string& KeyBuf,
                            uint8_t KeyNum) {
  if (FakePassesOn(Op, Status, PosBlock, Data, DataLen, KeyBuf, KeyNum, CreateLeavesADirectory))
    return;
  Status = StOk;
  if (Op == OpCreate) {
    fs::create_directories("QAVHIST.DAT/inside");
    Status = StCreateIo;
  }
}

TEST_F(ConvertHistoryTest, AnUndoingThatFailsSaysSoAndKeepsTheOldHistory) {
  RecMgrInstall(CreateLeavesADirectory);
  Outcome O = RunConverter();
  EXPECT_EQ(O.Code, 1);
  EXPECT_NE(O.Err.find("status 25"), std::string::npos) << O.Err;
  EXPECT_NE(O.Err.find("COULD NOT RESTORE"), std::string::npos) << O.Err;
  EXPECT_NE(O.Err.find("kept unchanged in OLDHIST.DAT"), std::string::npos) << O.Err;
  EXPECT_EQ(ReadFileBytes("OLDHIST.DAT"), History);
}

}  // namespace
