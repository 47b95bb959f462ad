// Transactions, Reset, Stop, Version, directories, Extend and owner names on the real
// record manager. What another process sees is asked of an observer process, forked
// before the record manager is loaded here, which opens the files with a record
// manager of its own and sees only what is committed.
#include <gtest/gtest.h>

#include <signal.h>
#include <stdlib.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cstring>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "tests/recmgr/RmTest.h"

namespace {

constexpr int RecLen = 16;

// 16-byte records, one unique 8-byte string key at the front.
int16_t CreateFile(const std::string& Name) {
  return RmCreate(Name, FileSpecBytes(RecLen, 512, 1) + KeySpecBytes(1, 8, 0));
}

std::string R(const std::string& Key8, const std::string& Tail = "payload.") {
  return Rec(Key8 + Tail, RecLen);
}

// The keys of a file in physical order, "!N" for a failing status.
std::string Keys(RmFile& F) {
  std::string Out, Record;
  int16_t St = F.Step(OpStepFirst, Record);
  for (; St == 0; St = F.Step(OpStepNext, Record))
    Out += (Out.empty() ? "" : ",") + Record.substr(0, 8);
  if (St != 9) Out += "!" + std::to_string(St);
  return Out;
}

// A call on the record manager as a whole, with a fresh position block.
int16_t Control(int16_t Op, std::string& Data, std::string& Key, int16_t KeyNum = 0, int Len = 0) {
  RmFile Fresh;
  return Fresh.Call(Op, Data, Key, KeyNum, Len);
}

int16_t Control(int16_t Op, int16_t KeyNum = 0) {
  std::string Data(16, ' '), Key;
  return Control(Op, Data, Key, KeyNum);
}

constexpr int16_t Begin = 19, End = 20, Abort = 21, Stop = 25, Version = 26, Reset = 28;
constexpr int16_t SetDir = 17, GetDir = 18, Extend = 16, SetOwner = 29, ClearOwner = 30;

// A process with a record manager of its own that answers, for a file name sent to
// it, the keys that the file holds as Keys() gives them.
class Observer {
 public:
  Observer() {
    int Ask[2], Answer[2];
    if (pipe(Ask) != 0 || pipe(Answer) != 0) return;
    Pid = fork();
    if (Pid == 0) {
      close(Ask[1]);
      close(Answer[0]);
      Serve(Ask[0], Answer[1]);
      _exit(0);
    }
    close(Ask[0]);
    close(Answer[1]);
    To = Ask[1];
    From = Answer[0];
  }
  ~Observer() {
    if (To >= 0) close(To);
    if (From >= 0) close(From);
    if (Pid > 0) waitpid(Pid, nullptr, 0);
  }
  Observer(const Observer&) = delete;
  Observer& operator=(const Observer&) = delete;

  std::string Sees(const std::string& Name) {
    std::string Line = Name + "\n";
    if (write(To, Line.data(), Line.size()) != static_cast<ssize_t>(Line.size())) return "?";
    return ReadLine(From);
  }

 private:
  static std::string ReadLine(int Fd) {
    std::string Line;
    char C;
    while (read(Fd, &C, 1) == 1 && C != '\n') Line += C;
    return Line;
  }
  static void Serve(int In, int Out) {
    RecMgrLoad();
    for (;;) {
      std::string Name = ReadLine(In);
      if (Name.empty()) return;
      RmFile F;
      int16_t St = F.Open(Name);
      std::string Answer = St == 0 ? Keys(F) : "open " + std::to_string(St);
      if (St == 0) F.Close();
      Answer += "\n";
      if (write(Out, Answer.data(), Answer.size()) < 0) return;
    }
  }
  pid_t Pid = -1;
  int To = -1, From = -1;
};

class ControlOpsTest : public ::testing::Test {
 protected:
  ControlOpsTest() { RecMgrLoad(); }
  void SetUp() override {
    ASSERT_EQ(CreateFile("a.dat"), 0);
    RmFile F;
    ASSERT_EQ(F.Open("a.dat"), StOk);
    ASSERT_EQ(F.Insert(R("BBBBBBBB")), StOk);
    ASSERT_EQ(F.Insert(R("DDDDDDDD")), StOk);
    ASSERT_EQ(F.Close(), StOk);
  }

  TempDir Dir{true};
  Observer Other;  // forked before the record manager is loaded below
  // Loaded in the constructor's body, after the members.
};

// ---- Transactions --------------------------------------------------------------------

// Neither commit policy commits anything of the transaction before End, on a file
// opened before Begin or during the transaction.
TEST_F(ControlOpsTest, NothingOfATransactionIsCommittedBeforeEnd) {
  for (const char* Policy : {"each", "group"}) {
    SCOPED_TRACE(Policy);
    setenv("RECMGR_COMMIT", Policy, 1);
    setenv("RECMGR_COMMIT_MS", "0", 1);  // group: due at the very next call
    ASSERT_EQ(CreateFile("b.dat"), 0);
    RmFile A, B;
    ASSERT_EQ(A.Open("a.dat"), StOk);
    ASSERT_EQ(Control(Begin), 0);
    ASSERT_EQ(A.Insert(R(std::string("CCCCCCC") + Policy[0])), StOk);
    ASSERT_EQ(B.Open("b.dat"), StOk);
    ASSERT_EQ(B.Insert(R("XXXXXXXX")), StOk);
    std::string Ver(5, '\0'), Key;
    ASSERT_EQ(Control(Version, Ver, Key, 0, 5), 0);  // a call at which a commit falls due
    EXPECT_EQ(Other.Sees("a.dat"),
              Policy[0] == 'e' ? "BBBBBBBB,DDDDDDDD" : "BBBBBBBB,DDDDDDDD,CCCCCCCe");
    EXPECT_EQ(Other.Sees("b.dat"), "");

    ASSERT_EQ(Control(End), 0);
    std::string Both =
        Policy[0] == 'e' ? "BBBBBBBB,DDDDDDDD,CCCCCCCe" : "BBBBBBBB,DDDDDDDD,CCCCCCCe,CCCCCCCg";
    EXPECT_EQ(Other.Sees("a.dat"), Both);
    EXPECT_EQ(Other.Sees("b.dat"), "XXXXXXXX");
    ASSERT_EQ(A.Close(), StOk);
    ASSERT_EQ(B.Close(), StOk);
  }
  unsetenv("RECMGR_COMMIT");
  unsetenv("RECMGR_COMMIT_MS");
}

// A file closed while it holds changes of the transaction keeps them, uncommitted,
// until End or Abort; a new open during the transaction sees them; afterwards the file
// is really closed (Create may replace it).
TEST_F(ControlOpsTest, CloseDuringATransactionLeavesTheDecisionToEndOrAbort) {
  struct {
    int16_t Op;
    const char* After;
  } Cases[] = {{End, "BBBBBBBB,DDDDDDDD,CCCCCCCC"}, {Abort, "BBBBBBBB,DDDDDDDD"}};
  for (const auto& Case : Cases) {
    SCOPED_TRACE(Case.Op);
    RmFile A;
    ASSERT_EQ(A.Open("a.dat"), StOk);
    ASSERT_EQ(Control(Begin), 0);
    ASSERT_EQ(A.Insert(R("CCCCCCCC")), StOk);
    ASSERT_EQ(A.Close(), StOk);
    std::string Record;
    EXPECT_EQ(A.Step(OpStepFirst, Record), StNotOpen);  // the position block is closed
    EXPECT_EQ(Other.Sees("a.dat"), "BBBBBBBB,DDDDDDDD");
    EXPECT_EQ(RmCreate("a.dat", FileSpecBytes(RecLen, 512, 1) + KeySpecBytes(1, 8, 0)),
              StFileInUse);

    RmFile Again;
    ASSERT_EQ(Again.Open("a.dat"), StOk);
    EXPECT_EQ(Keys(Again), "BBBBBBBB,DDDDDDDD,CCCCCCCC");
    ASSERT_EQ(Again.Close(), StOk);

    ASSERT_EQ(Control(Case.Op), 0);
    EXPECT_EQ(Other.Sees("a.dat"), Case.After);
    if (Case.Op == End) {
      // Closed now: nobody holds it, so it can be replaced, and is for the next case.
      ASSERT_EQ(RmCreate("a.dat", FileSpecBytes(RecLen, 512, 1) + KeySpecBytes(1, 8, 0)), StOk);
      ASSERT_EQ(A.Open("a.dat"), StOk);
      ASSERT_EQ(A.Insert(R("BBBBBBBB")), StOk);
      ASSERT_EQ(A.Insert(R("DDDDDDDD")), StOk);
      ASSERT_EQ(A.Close(), StOk);
    }
  }
}

// An exclusive open closed during the transaction is over for this process; other
// processes stay out until the transaction has decided about the file.
TEST_F(ControlOpsTest, AnExclusiveFileClosedDuringATransactionOpensAgain) {
  RmFile A;
  ASSERT_EQ(A.Open("a.dat", OpenExclusive), StOk);
  ASSERT_EQ(Control(Begin), 0);
  ASSERT_EQ(A.Insert(R("CCCCCCCC")), StOk);
  ASSERT_EQ(A.Close(), StOk);
  EXPECT_EQ(Other.Sees("a.dat"), "open 85");
  ASSERT_EQ(A.Open("a.dat"), StOk);
  EXPECT_EQ(Keys(A), "BBBBBBBB,DDDDDDDD,CCCCCCCC");
  ASSERT_EQ(Control(End), 0);
  ASSERT_EQ(A.Close(), StOk);
  EXPECT_EQ(Other.Sees("a.dat"), "BBBBBBBB,DDDDDDDD,CCCCCCCC");
}

// Handles that stood on records of an aborted transaction: no current record there any
// more, key path and physical order go on to records that exist, and no later record
// takes an undone record's position.
TEST_F(ControlOpsTest, AbortLeavesEveryHandleOnRecordsThatExist) {
  RmFile A, Reader;
  ASSERT_EQ(A.Open("a.dat"), StOk);
  ASSERT_EQ(Reader.Open("a.dat"), StOk);
  std::string Key = "BBBBBBBB", Record;
  ASSERT_EQ(A.Get(OpGetEqual, 0, Key, Record), StOk);
  ASSERT_EQ(Control(Begin), 0);
  ASSERT_EQ(A.Update(R("BBBBBBBB", "changed!")), StOk);
  ASSERT_EQ(A.Insert(R("CCCCCCCC")), StOk);  // current: C
  uint32_t Undone = A.Position();
  ASSERT_NE(Undone, 0u);
  ASSERT_EQ(Reader.Get(OpGetFirst, 0, Key, Record), StOk);
  ASSERT_EQ(Reader.Get(OpGetNext, 0, Key, Record), StOk);  // the reader stands on C
  ASSERT_EQ(Record.substr(0, 8), "CCCCCCCC");
  ASSERT_EQ(Control(Abort), 0);

  EXPECT_EQ(A.Update(R("CCCCCCCC", "again...")), StBadPositioning);
  EXPECT_EQ(A.Delete(), StBadPositioning);
  EXPECT_EQ(A.Position(), 0u);
  EXPECT_EQ(Reader.Get(OpGetNext, 0, Key, Record), StOk);
  EXPECT_EQ(Record.substr(0, 8), "DDDDDDDD");
  EXPECT_EQ(Reader.Get(OpGetPrevious, 0, Key, Record), StOk);
  EXPECT_EQ(Record, R("BBBBBBBB"));  // the update is undone too

  ASSERT_EQ(A.Insert(R("EEEEEEEE")), StOk);
  EXPECT_GT(A.Position(), Undone);
  std::string Direct(RecLen, '\0');
  std::memcpy(Direct.data(), &Undone, 4);
  std::string DirectKey(8, ' ');
  EXPECT_EQ(A.Call(OpGetDirect, Direct, DirectKey, 0), StBadAddress);
  EXPECT_EQ(Keys(A), "BBBBBBBB,DDDDDDDD,EEEEEEEE");
  ASSERT_EQ(A.Close(), StOk);
  ASSERT_EQ(Reader.Close(), StOk);
  // The positions stay taken for the next program too.
  ASSERT_EQ(A.Open("a.dat"), StOk);
  ASSERT_EQ(A.Insert(R("FFFFFFFF")), StOk);
  EXPECT_GT(A.Position(), Undone + 1);
}

// ---- Reset, Version ----------------------------------------------------------------

// Reset closes every file of the process, committing what the commit policy held;
// key number -1 (another station) is refused and changes nothing.
TEST_F(ControlOpsTest, ResetClosesEveryFileOfTheProcess) {
  setenv("RECMGR_COMMIT_MS", "600000", 1);
  RmFile A, B;
  ASSERT_EQ(A.Open("a.dat"), StOk);
  ASSERT_EQ(B.Open("a.dat"), StOk);
  ASSERT_EQ(A.Insert(R("CCCCCCCC")), StOk);
  EXPECT_EQ(Other.Sees("a.dat"), "BBBBBBBB,DDDDDDDD");  // still in the commit window

  std::string Station = U16(7), Data(16, ' ');
  EXPECT_EQ(Control(Reset, Data, Station, -1), StNotAllowed);
  EXPECT_EQ(Keys(B), "BBBBBBBB,DDDDDDDD,CCCCCCCC");

  Station = U16(0);
  ASSERT_EQ(Control(Reset, Data, Station, 0), 0);
  EXPECT_EQ(Other.Sees("a.dat"), "BBBBBBBB,DDDDDDDD,CCCCCCCC");
  std::string Record;
  EXPECT_EQ(A.Step(OpStepFirst, Record), StNotOpen);
  EXPECT_EQ(B.Step(OpStepFirst, Record), StNotOpen);
  EXPECT_EQ(RmCreate("a.dat", FileSpecBytes(RecLen, 512, 1) + KeySpecBytes(1, 8, 0), 0), StOk);
  unsetenv("RECMGR_COMMIT_MS");
}

TEST_F(ControlOpsTest, VersionIsFiveBytesWhateverThePositionBlock) {
  struct {
    int Area;
    int Len;
    int16_t Status;
  } Cases[] = {{5, 5, StOk}, {8, 8, StOk}, {8, 4, StDataLength}, {4, 5, StDataLength}};
  for (const auto& Case : Cases) {
    SCOPED_TRACE(testing::Message() << Case.Area << "/" << Case.Len);
    std::string Data(static_cast<std::size_t>(Case.Area), '~'), Key;
    RmFile Garbage;
    Garbage.Pos.assign(PosBlockLen, 'x');
    EXPECT_EQ(Garbage.Call(Version, Data, Key, 0, Case.Len), Case.Status);
    if (Case.Status != 0) {
      EXPECT_EQ(Data, std::string(static_cast<std::size_t>(Case.Area), '~'));
      continue;
    }
    EXPECT_EQ(Garbage.DataLen, 5);
    EXPECT_EQ(Data[0] | Data[1] << 8, 1);  // version 1
    EXPECT_TRUE(std::isupper(static_cast<unsigned char>(Data[4])));
    EXPECT_EQ(Data.substr(5), std::string(static_cast<std::size_t>(Case.Area - 5), '~'));
  }
}

// ---- Directories ---------------------------------------------------------------------

std::string GetDirectory(int16_t Drive, int16_t& Status, std::size_t KeyLen = 65) {
  std::string Data(16, ' '), Key(KeyLen, ' ');
  Status = Control(GetDir, Data, Key, Drive);
  return Key;
}

int16_t SetDirectory(const std::string& Path) {
  std::string Data(16, ' '), Key = Path + " ";
  return Control(SetDir, Data, Key);
}

std::string UpToZero(const std::string& S) { return S.substr(0, S.find('\0')); }

// A mapped drive gives the DOS form "X:\..." of the current directory below it, and
// every answer of Get Directory is taken back by Set Directory.
TEST_F(ControlOpsTest, DirectoriesOnMappedDrivesAndHostPaths) {
  std::filesystem::create_directories(Dir.Path() / "Sub" / "Deeper");
  std::filesystem::path Root = std::filesystem::canonical(Dir.Path());
  setenv("RECMGR_DRIVE_Q", Root.c_str(), 1);
  unsetenv("RECMGR_DRIVE_C");
  RmFile Open;  // a file open before the current directory moves stays usable
  ASSERT_EQ(Open.Open("a.dat"), StOk);

  ASSERT_EQ(SetDirectory("q:\\SUB\\deeper"), 0);
  EXPECT_EQ(std::filesystem::current_path(), Root / "Sub" / "Deeper");
  int16_t St = -1;
  std::string Got = GetDirectory(0, St);
  ASSERT_EQ(St, 0);
  EXPECT_EQ(UpToZero(Got), "Q:\\Sub\\Deeper");
  EXPECT_EQ(Got.size(), 65u);
  EXPECT_EQ(Got.substr(Got.find('\0') + 1), std::string(65 - 14, ' '));
  EXPECT_EQ(UpToZero(GetDirectory(17, St)), "Q:\\Sub\\Deeper");  // drive 17 is Q
  EXPECT_EQ(St, 0);
  GetDirectory(3, St);  // C: is not mapped
  EXPECT_EQ(St, 35);
  Got = GetDirectory(0, St, 13);  // one byte short of the terminating zero
  EXPECT_EQ(St, 35);
  EXPECT_EQ(Got, std::string(13, ' '));

  EXPECT_EQ(Open.Insert(R("CCCCCCCC")), StOk);
  ASSERT_EQ(Open.Close(), StOk);
  ASSERT_EQ(Open.Open("..\\..\\A.DAT"), StOk);
  EXPECT_EQ(Keys(Open), "BBBBBBBB,DDDDDDDD,CCCCCCCC");
  ASSERT_EQ(Open.Close(), StOk);

  ASSERT_EQ(SetDirectory("Q:\\"), 0);
  EXPECT_EQ(UpToZero(GetDirectory(0, St)), "Q:\\");
  ASSERT_EQ(SetDirectory("Sub\\Deeper"), 0);
  ASSERT_EQ(SetDirectory(UpToZero(GetDirectory(0, St))), 0);
  EXPECT_EQ(std::filesystem::current_path(), Root / "Sub" / "Deeper");

  // Outside every mapping: the host path, also taken back.
  unsetenv("RECMGR_DRIVE_Q");
  Got = UpToZero(GetDirectory(0, St));
  ASSERT_EQ(St, 0);
  EXPECT_EQ(Got, (Root / "Sub" / "Deeper").string());
  ASSERT_EQ(SetDirectory(".."), 0);
  ASSERT_EQ(SetDirectory(Got), 0);
  EXPECT_EQ(std::filesystem::current_path(), Root / "Sub" / "Deeper");

  for (const char* Bad : {"", "nowhere", "..\\..\\Sub\\nowhere", "Z9:\\x", "a.dat"}) {
    SCOPED_TRACE(Bad);
    if (std::string(Bad) == "a.dat") std::filesystem::current_path(Root);
    EXPECT_EQ(SetDirectory(Bad), 35);
  }
  EXPECT_EQ(std::filesystem::current_path(), Root);
}

// ---- Extend --------------------------------------------------------------------------

int16_t ExtendFile(RmFile& F, const std::string& Name) {
  std::string Data(4, '\0'), Key = Name + " ";
  return F.Call(Extend, Data, Key, 0, 4);
}

// The extension name that Stat writes into its key buffer, up to the zero byte.
std::string StatExtension(RmFile& F) {
  std::string Data(768, '\0'), Key(64, ' ');
  if (F.Call(OpStat, Data, Key, 0) != 0) return "!";
  return Key == std::string(64, ' ') ? "" : UpToZero(Key);
}

TEST_F(ControlOpsTest, ExtendChecksTheNameOnceAndKeepsIt) {
  unsetenv("RECMGR_DRIVE_Z");
  std::filesystem::create_directory(Dir.Path() / "sub");
  RmFile F, ReadOnly;
  ASSERT_EQ(F.Open("a.dat"), StOk);
  ASSERT_EQ(ReadOnly.Open("a.dat", OpenReadOnly), StOk);
  EXPECT_EQ(ExtendFile(ReadOnly, "A.EXT"), StAccessDenied);
  for (std::string Bad : {std::string(), std::string("Z:A.EXT"), std::string("A|B.EXT"),
                          std::string("NOWHERE\\A.EXT"), std::string(65, 'E')}) {
    SCOPED_TRACE(Bad);
    EXPECT_EQ(ExtendFile(F, Bad), 34);
  }
  EXPECT_EQ(StatExtension(F), "");

  // Undone with the transaction it was made in.
  ASSERT_EQ(Control(Begin), 0);
  ASSERT_EQ(ExtendFile(F, "UNDONE.EXT"), 0);
  EXPECT_EQ(StatExtension(F), "UNDONE.EXT");
  ASSERT_EQ(Control(Abort), 0);
  EXPECT_EQ(StatExtension(F), "");

  ASSERT_EQ(ExtendFile(F, "SUB\\MORE.EXT"), 0);
  EXPECT_EQ(ExtendFile(F, "OTHER.EXT"), 31);
  EXPECT_EQ(StatExtension(ReadOnly), "SUB\\MORE.EXT");
  ASSERT_EQ(F.Close(), StOk);
  ASSERT_EQ(ReadOnly.Close(), StOk);
  ASSERT_EQ(F.Open("a.dat"), StOk);
  EXPECT_EQ(StatExtension(F), "SUB\\MORE.EXT");
  EXPECT_EQ(ExtendFile(F, "OTHER.EXT"), 31);
}

// ---- Owner names ---------------------------------------------------------------------

int16_t SetOwnerName(RmFile& F, const std::string& Owner, int16_t Mode) {
  std::string Data = Owner + std::string(768 - Owner.size(), ' '), Key = Owner;
  return F.Call(SetOwner, Data, Key, Mode, static_cast<int>(Owner.size()));
}

int16_t ClearOwnerName(RmFile& F) {
  std::string Data(4, '\0'), Key;
  return F.Call(ClearOwner, Data, Key, 0, 4);
}

// Refused owner names and modes change nothing; neither does a Set Owner that a
// transaction undoes.
TEST_F(ControlOpsTest, RefusedOrUndoneOwnerLeavesTheFileOpenToAll) {
  RmFile F, ReadOnly;
  ASSERT_EQ(F.Open("a.dat"), StOk);
  ASSERT_EQ(ReadOnly.Open("a.dat", OpenReadOnly), StOk);
  struct {
    std::string Owner;
    int16_t Mode;
    int16_t Status;
  } Cases[] = {
      {std::string("Secret\0", 7), 3, 41},  {std::string("Secret\0", 7), 4, 41},
      {std::string("Secret\0", 7), -1, 41}, {std::string(9, ' '), 0, 51},
      {std::string("\0Secret", 7), 0, 51},  {std::string(9, ' '), 2, 51},
  };
  for (const auto& Case : Cases) {
    SCOPED_TRACE(testing::Message() << Case.Mode << " " << Case.Owner.size());
    EXPECT_EQ(SetOwnerName(F, Case.Owner, Case.Mode), Case.Status);
  }
  EXPECT_EQ(SetOwnerName(ReadOnly, std::string("Secret\0", 7), 0), StAccessDenied);
  EXPECT_EQ(ClearOwnerName(ReadOnly), StAccessDenied);

  ASSERT_EQ(Control(Begin), 0);
  ASSERT_EQ(SetOwnerName(F, std::string("Secret\0", 7), 0), 0);
  ASSERT_EQ(Control(Abort), 0);
  ASSERT_EQ(F.Close(), StOk);
  ASSERT_EQ(ReadOnly.Close(), StOk);
  EXPECT_EQ(Other.Sees("a.dat"), "BBBBBBBB,DDDDDDDD");
  ASSERT_EQ(F.Open("a.dat"), StOk);
  EXPECT_EQ(F.Insert(R("CCCCCCCC")), StOk);
}

// A file readable without its owner name: without the name every change is refused,
// a wrong name is refused outright, and with the name (blanks around it, the data
// length aside) everything is allowed, Clear Owner included.
TEST_F(ControlOpsTest, ReadableWithoutTheOwnerNameMeansReadOnly) {
  RmFile F;
  ASSERT_EQ(F.Open("a.dat"), StOk);
  ASSERT_EQ(SetOwnerName(F, std::string("Secret\0", 7), 1), 0);
  ASSERT_EQ(F.Close(), StOk);

  RmFile Reader;
  ASSERT_EQ(Reader.Open("a.dat"), StOk);
  EXPECT_EQ(Keys(Reader), "BBBBBBBB,DDDDDDDD");
  std::string Key = "BBBBBBBB", Record;
  ASSERT_EQ(Reader.Get(OpGetEqual, 0, Key, Record), StOk);
  EXPECT_EQ(Reader.Insert(R("CCCCCCCC")), StAccessDenied);
  EXPECT_EQ(Reader.Update(R("BBBBBBBB", "changed!")), StAccessDenied);
  EXPECT_EQ(Reader.Delete(), StAccessDenied);
  EXPECT_EQ(ExtendFile(Reader, "A.EXT"), StAccessDenied);
  EXPECT_EQ(ClearOwnerName(Reader), StAccessDenied);
  EXPECT_EQ(Keys(Reader), "BBBBBBBB,DDDDDDDD");

  RmFile Wrong;
  EXPECT_EQ(Wrong.Open("a.dat", 0, std::string("Secrets\0", 8)), StInvalidOwner);

  RmFile Owner;
  ASSERT_EQ(Owner.Open("a.dat", 0, std::string("  Secret  \0", 11)), StOk);
  EXPECT_EQ(Owner.Insert(R("CCCCCCCC")), StOk);
  EXPECT_EQ(SetOwnerName(Owner, std::string("Other\0", 6), 0), 50);
  ASSERT_EQ(ClearOwnerName(Owner), 0);
  ASSERT_EQ(Owner.Close(), StOk);
  ASSERT_EQ(Reader.Close(), StOk);
  ASSERT_EQ(F.Open("a.dat"), StOk);
  EXPECT_EQ(F.Insert(R("EEEEEEEE")), StOk);
}

// Runs Body in a child process with a record manager of its own; its exit code.
int InChild(const std::function<int()>& Body) {
  pid_t Pid = fork();
  if (Pid == 0) {
    RecMgrLoad();
    _exit(Body());
  }
  int Status = 0;
  waitpid(Pid, &Status, 0);
  return WIFEXITED(Status) ? WEXITSTATUS(Status) : -1;
}

// The test process itself loads no record manager before its children are done.
class ControlOpsChildTest : public ::testing::Test {
 protected:
  TempDir Dir{true};
};

// A program that ends, or stops the record manager, in the middle of a transaction
// leaves nothing of it; what the commit policy held before Begin is committed.
TEST_F(ControlOpsChildTest, ExitAndStopAbortAnUnfinishedTransaction) {
  for (bool ByStop : {false, true}) {
    SCOPED_TRACE(ByStop ? "Stop" : "exit");
    int Code = InChild([ByStop] {
      if (CreateFile("a.dat") != 0) return 1;
      RmFile F;
      if (F.Open("a.dat") != 0 || F.Insert(R("BEFORE00")) != 0) return 2;
      if (Control(Begin) != 0 || F.Insert(R("DURING00")) != 0) return 3;
      if (!ByStop) std::exit(0);  // the record manager's exit handler runs
      if (Control(Stop) != 0) return 4;
      return Control(Version) == 20 ? 0 : 5;
    });
    ASSERT_EQ(Code, 0);
    Code = InChild([] {
      RmFile F;
      if (F.Open("a.dat") != 0) return 1;
      return Keys(F) == "BEFORE00" ? 0 : 2;
    });
    EXPECT_EQ(Code, 0);
  }
}

// End commits file after file. When a file's commit fails (here: the part of the
// transaction does not fit under the process's file size limit), and no file has
// committed yet, End undoes the whole transaction; after a file has committed, that
// file keeps its part and the failing one has none of its own. The failure is the
// answer either way, and the process goes on.
TEST_F(ControlOpsChildTest, AFailedCommitAtEndUndoesWhatHasNotLanded) {
  constexpr int Big = 6000;
  constexpr rlim_t Limit = 128 * 1024;
  struct {
    bool BigInA;  // a.dat, opened first, commits first
    int InA, InB;
  } Cases[] = {{true, 1, 1}, {false, 2, 1}};
  for (const auto& Case : Cases) {
    SCOPED_TRACE(Case.BigInA ? "first file fails" : "second file fails");
    int Code = InChild([&Case] {
      if (CreateFile("a.dat") != 0 || CreateFile("b.dat") != 0) return 1;
      RmFile A, B;
      if (A.Open("a.dat") != 0 || B.Open("b.dat") != 0) return 2;
      if (A.Insert(R("BEFORE00")) != 0 || B.Insert(R("BEFORE00")) != 0) return 3;
      signal(SIGXFSZ, SIG_IGN);
      rlimit Lim{Limit, Limit};
      if (setrlimit(RLIMIT_FSIZE, &Lim) != 0 || Control(Begin) != 0) return 4;
      RmFile& Large = Case.BigInA ? A : B;
      RmFile& Small = Case.BigInA ? B : A;
      if (Small.Insert(R("SMALL000")) != 0) return 5;
      for (int I = 0; I < Big; ++I)
        if (Large.Insert(R("L" + std::to_string(1000000 + I))) != 0) return 6;
      int16_t St = Control(End);
      if (St == 0) return 7;
      if (Control(End) != 39) return 8;  // the transaction is over
      return A.Close() == 0 && B.Close() == 0 ? 0 : 9;
    });
    ASSERT_EQ(Code, 0);
    Code = InChild([&Case] {
      RmFile A, B;
      if (A.Open("a.dat") != 0 || B.Open("b.dat") != 0) return 1;
      auto Count = [](const std::string& K) {
        return static_cast<int>(std::count(K.begin(), K.end(), ',')) + (K.empty() ? 0 : 1);
      };
      std::string InA = Keys(A), InB = Keys(B);
      return Count(InA) == Case.InA && Count(InB) == Case.InB ? 0 : 10;
    });
    EXPECT_EQ(Code, 0);
  }
}

}  // namespace
