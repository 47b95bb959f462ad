// Transactions, Reset, Stop, Version, directories, Extend and owner names on the real
// record manager. What another process sees is asked of an observer process, forked
// before the record manager is loaded here, which opens the files with a record
// manager of its own and sees only what is committed.
#include <gtest/gtest.h>

#include <signal.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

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
  int16_t St = F.Step(33, Record);
  for (; St == 0; St = F.Step(24, Record)) Out += (Out.empty() ? "" : ",") + Record.substr(0, 8);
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
    ASSERT_EQ(F.Open("a.dat"), 0);
    ASSERT_EQ(F.Insert(R("BBBBBBBB")), 0);
    ASSERT_EQ(F.Insert(R("DDDDDDDD")), 0);
    ASSERT_EQ(F.Close(), 0);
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
    ASSERT_EQ(A.Open("a.dat"), 0);
    ASSERT_EQ(Control(Begin), 0);
    ASSERT_EQ(A.Insert(R(std::string("CCCCCCC") + Policy[0])), 0);
    ASSERT_EQ(B.Open("b.dat"), 0);
    ASSERT_EQ(B.Insert(R("XXXXXXXX")), 0);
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
    ASSERT_EQ(A.Close(), 0);
    ASSERT_EQ(B.Close(), 0);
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
    ASSERT_EQ(A.Open("a.dat"), 0);
    ASSERT_EQ(Control(Begin), 0);
    ASSERT_EQ(A.Insert(R("CCCCCCCC")), 0);
    ASSERT_EQ(A.Close(), 0);
    std::string Record;
    EXPECT_EQ(A.Step(33, Record), 3);  // the position block is closed
    EXPECT_EQ(Other.Sees("a.dat"), "BBBBBBBB,DDDDDDDD");
    EXPECT_EQ(RmCreate("a.dat", FileSpecBytes(RecLen, 512, 1) + KeySpecBytes(1, 8, 0)), 85);

    RmFile Again;
    ASSERT_EQ(Again.Open("a.dat"), 0);
    EXPECT_EQ(Keys(Again), "BBBBBBBB,DDDDDDDD,CCCCCCCC");
    ASSERT_EQ(Again.Close(), 0);

    ASSERT_EQ(Control(Case.Op), 0);
    EXPECT_EQ(Other.Sees("a.dat"), Case.After);
    if (Case.Op == End) {
      // Closed now: nobody holds it, so it can be replaced, and is for the next case.
      ASSERT_EQ(RmCreate("a.dat", FileSpecBytes(RecLen, 512, 1) + KeySpecBytes(1, 8, 0)), 0);
      ASSERT_EQ(A.Open("a.dat"), 0);
      ASSERT_EQ(A.Insert(R("BBBBBBBB")), 0);
      ASSERT_EQ(A.Insert(R("DDDDDDDD")), 0);
      ASSERT_EQ(A.Close(), 0);
    }
  }
}

// Handles that stood on records of an aborted transaction: no current record there any
// more, key path and physical order go on to records that exist, and no later record
// takes an undone record's position.
TEST_F(ControlOpsTest, AbortLeavesEveryHandleOnRecordsThatExist) {
  RmFile A, Reader;
  ASSERT_EQ(A.Open("a.dat"), 0);
  ASSERT_EQ(Reader.Open("a.dat"), 0);
  std::string Key = "BBBBBBBB", Record;
  ASSERT_EQ(A.Get(5, 0, Key, Record), 0);
  ASSERT_EQ(Control(Begin), 0);
  ASSERT_EQ(A.Update(R("BBBBBBBB", "changed!")), 0);
  ASSERT_EQ(A.Insert(R("CCCCCCCC")), 0);  // current: C
  uint32_t Undone = A.Position();
  ASSERT_NE(Undone, 0u);
  ASSERT_EQ(Reader.Get(12, 0, Key, Record), 0);
  ASSERT_EQ(Reader.Get(6, 0, Key, Record), 0);  // the reader stands on C
  ASSERT_EQ(Record.substr(0, 8), "CCCCCCCC");
  ASSERT_EQ(Control(Abort), 0);

  EXPECT_EQ(A.Update(R("CCCCCCCC", "again...")), 8);
  EXPECT_EQ(A.Delete(), 8);
  EXPECT_EQ(A.Position(), 0u);
  EXPECT_EQ(Reader.Get(6, 0, Key, Record), 0);
  EXPECT_EQ(Record.substr(0, 8), "DDDDDDDD");
  EXPECT_EQ(Reader.Get(7, 0, Key, Record), 0);
  EXPECT_EQ(Record, R("BBBBBBBB"));  // the update is undone too

  ASSERT_EQ(A.Insert(R("EEEEEEEE")), 0);
  EXPECT_GT(A.Position(), Undone);
  std::string Direct(RecLen, '\0');
  std::memcpy(Direct.data(), &Undone, 4);
  std::string DirectKey(8, ' ');
  EXPECT_EQ(A.Call(23, Direct, DirectKey, 0), 43);
  EXPECT_EQ(Keys(A), "BBBBBBBB,DDDDDDDD,EEEEEEEE");
  ASSERT_EQ(A.Close(), 0);
  ASSERT_EQ(Reader.Close(), 0);
  // The positions stay taken for the next program too.
  ASSERT_EQ(A.Open("a.dat"), 0);
  ASSERT_EQ(A.Insert(R("FFFFFFFF")), 0);
  EXPECT_GT(A.Position(), Undone + 1);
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

}  // namespace
