// File maintenance, transactions and control operations against the real record
// manager, on files in a temporary directory. Tests that must not share a record
// manager with the test process (a kill, Stop) run their work in a child process.
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <chrono>
#include <filesystem>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "protr/PROTR.h"
#include "recmgr/RecMgrCall.h"
#include "recmgr/RecordManager.h"
#include "tests/support/TempDir.h"

namespace {

constexpr int16_t RecLen = 16;
constexpr int16_t KeyLen = 8;

// Creates Name with 16-byte records and one unique 8-byte string key at the front.
int16_t CreateFile(const std::string& Name) {
  std::vector<uint8_t> Spec(FileSpecLen + KeySpecLen, 0);
  auto Put = [&Spec](size_t At, int16_t V) {
    Spec[At] = static_cast<uint8_t>(V & 0xFF);
    Spec[At + 1] = static_cast<uint8_t>((V >> 8) & 0xFF);
  };
  Put(0, RecLen);
  Put(2, 512);
  Put(4, 1);
  Put(FileSpecLen, 1);  // key 0: position 1, flags none (unique, not modifiable)
  Put(FileSpecLen + 2, KeyLen);
  std::string Pos(PosBlockLen, ' '), Key = Name + " ";
  int16_t Len = static_cast<int16_t>(Spec.size());
  RecMgrCall(OpCreate, BtrStatus, Pos, Spec.data(), Spec.size(), Len, Key, CreateReplace);
  return BtrStatus;
}

int16_t Open(std::string Name, std::string Owner = "") {
  int16_t DataLen = WorkBufLen;
  uint8_t Rec[1];
  BtrOpen(Name, OpenNormal, Rec, RecLen, DataLen, Owner);
  return BtrStatus;
}

int16_t Close(std::string Name) {
  BtrClose(Name);
  return BtrStatus;
}

// Inserts a record whose key is Key8 (8 bytes).
int16_t Insert(std::string Name, const std::string& Key8) {
  std::string Bytes = Key8 + "payload.";
  std::vector<uint8_t> Rec(Bytes.begin(), Bytes.end());
  std::string KeyBuf(KeyLen, ' ');
  BtrSlotCall(2, Rec, Name, KeyBuf, 0);
  return BtrStatus;
}

// Finds the record with key Key8 and deletes it.
int16_t Delete(std::string Name, const std::string& Key8) {
  uint8_t Data[RecLen];
  std::string KeyBuf = Key8;
  BtrSlotCall(5, Data, Name, KeyBuf, 0);
  if (BtrStatus != 0) return BtrStatus;
  BtrSlotCall(4, Data, Name, KeyBuf, 0);
  return BtrStatus;
}

// The keys of the file in key order; a status other than end of file shows as "!N".
std::vector<std::string> Keys(std::string Name) {
  std::vector<std::string> Out;
  uint8_t Data[RecLen];
  std::string KeyBuf(KeyLen, ' ');
  BtrSlotCall(OpGetFirst, Data, Name, KeyBuf, 0);
  while (BtrStatus == 0) {
    Out.push_back(KeyBuf);
    BtrSlotCall(6, Data, Name, KeyBuf, 0);
  }
  if (BtrStatus != 9) Out.push_back("!" + std::to_string(BtrStatus));
  return Out;
}

using KeyList = std::vector<std::string>;

// Runs Body in a child process with a record manager of its own and returns the
// child's exit code. The child ends with _exit, so nothing runs at its exit: what
// Body leaves uncommitted stays uncommitted.
int InChild(const std::function<int()>& Body) {
  pid_t Pid = fork();
  if (Pid == 0) {
    RecMgrLoad();
    BtrRestartLibrary();
    _exit(Body());
  }
  int Status = 0;
  waitpid(Pid, &Status, 0);
  return WIFEXITED(Status) ? WEXITSTATUS(Status) : -1;
}

// Runs Body in a child process, waits until it reports through the pipe, and kills
// it with SIGKILL while it waits to be killed. Returns the byte that the child sent.
char KillChildAfter(const std::function<bool()>& Body) {
  int Pipe[2];
  if (pipe(Pipe) != 0) return 'p';
  pid_t Pid = fork();
  if (Pid == 0) {
    close(Pipe[0]);
    RecMgrLoad();
    BtrRestartLibrary();
    char Ok = Body() ? '1' : '0';
    if (write(Pipe[1], &Ok, 1) != 1) _exit(3);
    for (;;) pause();
  }
  close(Pipe[1]);
  char Got = 'x';
  if (read(Pipe[0], &Got, 1) != 1) Got = 'r';
  close(Pipe[0]);
  kill(Pid, SIGKILL);
  int Status = 0;
  waitpid(Pid, &Status, 0);
  return Got;
}

// Two record files, A.DAT and B.DAT, each holding one committed record.
int MakeTwoFiles() {
  if (CreateFile("a.dat") != 0 || CreateFile("b.dat") != 0) return 1;
  if (Open("a.dat") != 0 || Open("b.dat") != 0) return 2;
  if (Insert("a.dat", "BEFORE-A") != 0 || Insert("b.dat", "BEFORE-B") != 0) return 3;
  BtrCloseAll();
  return BtrStatus == 0 ? 0 : 4;
}

// Opens A.DAT and B.DAT (unless they are open) and checks the keys they hold.
void ExpectBothFiles(const KeyList& A, const KeyList& B) {
  ASSERT_EQ(Open("a.dat"), 0);
  ASSERT_EQ(Open("b.dat"), 0);
  EXPECT_EQ(Keys("a.dat"), A);
  EXPECT_EQ(Keys("b.dat"), B);
}

// MakeTwoFiles, and A.DAT given the owner name "Secret" with the access mode that
// ReadNeedsOwner asks for, unencrypted.
int16_t MakeOwnedFile(int16_t ReadNeedsOwner) {
  if (MakeTwoFiles() != 0 || Open("a.dat") != 0) return -1;
  std::string Name = "a.dat", Owner = "Secret";
  BtrSetOwner(Name, ReadNeedsOwner, 0, Owner);
  if (BtrStatus != 0) return BtrStatus;
  return Close("a.dat");
}

// Every byte of every file under Dir, companions of the storage engine included.
std::string AllBytes(const std::filesystem::path& Dir) {
  std::string All;
  for (const auto& Entry : std::filesystem::recursive_directory_iterator(Dir))
    if (Entry.is_regular_file()) All += ReadFileBytes(Entry.path().string());
  return All;
}

std::string Upper(std::string S) {
  for (char& C : S) C = static_cast<char>(std::toupper(static_cast<unsigned char>(C)));
  return S;
}

class MaintOnDiskTest : public ::testing::Test {
 protected:
  void SetUp() override { BtrRestartLibrary(); }
  void TearDown() override {
    if (Loaded) BtrCloseAll();
  }
  // Loads the record manager into the test process; after this no child may be forked.
  void Load() {
    RecMgrLoad();
    Loaded = true;
  }

  TempDir Dir{true};
  bool Loaded = false;
};

// ---- Transactions --------------------------------------------------------------------

TEST_F(MaintOnDiskTest, TransactionOverTwoFilesCommittedAndAnotherAborted) {
  Load();
  ASSERT_EQ(MakeTwoFiles(), 0);
  ASSERT_EQ(Open("a.dat"), 0);
  ASSERT_EQ(Open("b.dat"), 0);

  BtrBeginTran();
  ASSERT_EQ(BtrStatus, StOk);
  ASSERT_EQ(Insert("a.dat", "KEPT-A01"), 0);
  ASSERT_EQ(Insert("b.dat", "KEPT-B01"), 0);
  BtrEndTran();
  ASSERT_EQ(BtrStatus, StOk);

  // Aborted: an insert into one file and a delete from the other, both undone.
  BtrBeginTran();
  ASSERT_EQ(BtrStatus, StOk);
  ASSERT_EQ(Insert("a.dat", "GONE-A01"), 0);
  ASSERT_EQ(Delete("b.dat", "BEFORE-B"), 0);
  EXPECT_EQ(Keys("b.dat"), KeyList({"KEPT-B01"}));  // the transaction sees its own work
  BtrAbortTran();
  ASSERT_EQ(BtrStatus, StOk);

  ExpectBothFiles({"BEFORE-A", "KEPT-A01"}, {"BEFORE-B", "KEPT-B01"});
  BtrCloseAll();
  ExpectBothFiles({"BEFORE-A", "KEPT-A01"}, {"BEFORE-B", "KEPT-B01"});
}

TEST_F(MaintOnDiskTest, TransactionStatusesOutOfOrder) {
  Load();
  struct Step {
    void (*Run)();
    int16_t Status;
  } Steps[] = {
      {BtrEndTran, StNoTransaction},
      {BtrAbortTran, StNoTransaction},
      {BtrBeginTran, StOk},
      {BtrBeginTran, StTransactionActive},
      {BtrEndTran, StOk},
      {BtrEndTran, StNoTransaction},
      {BtrBeginTran, StOk},
      {BtrAbortTran, StOk},
      {BtrAbortTran, StNoTransaction},
  };
  int I = 0;
  for (const Step& S : Steps) {
    S.Run();
    EXPECT_EQ(BtrStatus, S.Status) << "step " << I++;
  }
}

TEST_F(MaintOnDiskTest, KilledChildLeavesNothingOfAnUnfinishedTransaction) {
  ASSERT_EQ(InChild(MakeTwoFiles), 0);
  char Sent = KillChildAfter([] {
    if (Open("a.dat") != 0 || Open("b.dat") != 0) return false;
    BtrBeginTran();
    if (BtrStatus != 0) return false;
    for (int I = 0; I < 50; ++I) {
      std::string N = std::to_string(100 + I);
      if (Insert("a.dat", "TRAN-" + N) != 0 || Insert("b.dat", "TRAN-" + N) != 0) return false;
    }
    if (Delete("a.dat", "BEFORE-A") != 0) return false;
    // Long enough for any timed commit to fall due, then one more call to trigger it.
    std::this_thread::sleep_for(std::chrono::milliseconds(250));
    return Insert("b.dat", "TRAN-END") == 0;
  });
  ASSERT_EQ(Sent, '1');

  Load();
  ExpectBothFiles({"BEFORE-A"}, {"BEFORE-B"});
}

TEST_F(MaintOnDiskTest, EndedTransactionSurvivesAKill) {
  ASSERT_EQ(InChild(MakeTwoFiles), 0);
  char Sent = KillChildAfter([] {
    if (Open("a.dat") != 0 || Open("b.dat") != 0) return false;
    BtrBeginTran();
    if (Insert("a.dat", "ENDED-A1") != 0 || Insert("b.dat", "ENDED-B1") != 0) return false;
    BtrEndTran();
    return BtrStatus == 0;
  });
  ASSERT_EQ(Sent, '1');

  Load();
  ExpectBothFiles({"BEFORE-A", "ENDED-A1"}, {"BEFORE-B", "ENDED-B1"});
}

// ---- Owner names ---------------------------------------------------------------------

TEST_F(MaintOnDiskTest, OwnedFileOpensOnlyWithItsName) {
  Load();
  ASSERT_EQ(MakeOwnedFile(-1), 0);

  EXPECT_EQ(Open("a.dat"), 51);
  EXPECT_EQ(Open("a.dat", "wrong"), 51);
  EXPECT_EQ(Open("a.dat", "SECRET"), 51);  // the name keeps its case
  ASSERT_EQ(Open("a.dat", "Secret"), 0);
  EXPECT_EQ(Insert("a.dat", "OWNED-01"), 0);
  EXPECT_EQ(Keys("a.dat"), KeyList({"BEFORE-A", "OWNED-01"}));
}

TEST_F(MaintOnDiskTest, ReadableWithoutTheNameOpensReadOnly) {
  Load();
  ASSERT_EQ(MakeOwnedFile(0), 0);

  ASSERT_EQ(Open("a.dat"), 0);
  EXPECT_EQ(Keys("a.dat"), KeyList({"BEFORE-A"}));
  EXPECT_NE(Insert("a.dat", "REFUSED1"), 0);
  EXPECT_NE(Delete("a.dat", "BEFORE-A"), 0);
  EXPECT_EQ(Keys("a.dat"), KeyList({"BEFORE-A"}));
  ASSERT_EQ(Close("a.dat"), 0);

  ASSERT_EQ(Open("a.dat", "Secret"), 0);
  EXPECT_EQ(Insert("a.dat", "ALLOWED1"), 0);
}

TEST_F(MaintOnDiskTest, OwnerStatuses) {
  Load();
  ASSERT_EQ(MakeTwoFiles(), 0);
  ASSERT_EQ(Open("a.dat"), 0);
  std::string Name = "a.dat", Owner;

  // Readable without the name yet encrypted under it is refused and leaves the file
  // without an owner.
  Owner = "Secret";
  BtrSetOwner(Name, 0, -1, Owner);
  EXPECT_EQ(BtrStatus, StNotAllowed);
  ASSERT_EQ(Close("a.dat"), 0);
  ASSERT_EQ(Open("a.dat"), 0);
  EXPECT_EQ(Insert("a.dat", "NOOWNER1"), 0);

  Owner = "Secret";
  BtrSetOwner(Name, -1, 0, Owner);
  ASSERT_EQ(BtrStatus, StOk);
  Owner = "Other";
  BtrSetOwner(Name, -1, 0, Owner);
  EXPECT_EQ(BtrStatus, StOwnerAlreadySet);

  BtrClearOwner(Name);
  ASSERT_EQ(BtrStatus, StOk);
  ASSERT_EQ(Close("a.dat"), 0);
  ASSERT_EQ(Open("a.dat"), 0);  // no owner any more, full access
  EXPECT_EQ(Insert("a.dat", "CLEARED1"), 0);
}

TEST_F(MaintOnDiskTest, OwnerNameIsNotInTheFilesBytes) {
  Load();
  ASSERT_EQ(MakeTwoFiles(), 0);
  ASSERT_EQ(Open("a.dat"), 0);
  const std::string Secret = "Zq9-Owner-Name";
  std::string Name = "a.dat", Owner = Secret;
  BtrSetOwner(Name, -1, 0, Owner);
  ASSERT_EQ(BtrStatus, StOk);
  ASSERT_EQ(Insert("a.dat", "AFTER-01"), 0);

  for (const char* When : {"open", "closed"}) {
    std::string All = AllBytes(Dir.Path());
    EXPECT_FALSE(All.empty()) << When;
    EXPECT_EQ(All.find(Secret), std::string::npos) << When;
    EXPECT_EQ(All.find(Upper(Secret)), std::string::npos) << When;
    BtrCloseAll();
    ASSERT_EQ(BtrStatus, StOk);
  }
}

// ---- Extend, Stat, Version, directories ---------------------------------------------

TEST_F(MaintOnDiskTest, ExtensionIsKeptAndShownByStat) {
  Load();
  ASSERT_EQ(MakeTwoFiles(), 0);
  ASSERT_EQ(Open("a.dat"), 0);
  std::string Name = "a.dat", Ext = "more.ext";
  BtrExtend(Name, 0, Ext);
  ASSERT_EQ(BtrStatus, StOk);
  Ext = "other.ext";
  BtrExtend(Name, 0, Ext);
  EXPECT_EQ(BtrStatus, StAlreadyExtended);
  ASSERT_EQ(Close("a.dat"), 0);

  ASSERT_EQ(Open("a.dat"), 0);
  uint8_t Data[100] = {};
  int16_t DataLen = sizeof Data;
  std::string Key;
  BtrStat(Name, Data, DataLen, Key);
  ASSERT_EQ(BtrStatus, StOk);
  EXPECT_EQ(DataLen, 32);
  EXPECT_EQ(Data[6], 1);  // one record
  EXPECT_EQ(Key.size(), 64u);
  EXPECT_EQ(Upper(Key.substr(0, 8)), "MORE.EXT");
}

TEST_F(MaintOnDiskTest, VersionIsFiveBytesEndingInALetter) {
  Load();
  uint8_t Version[6] = {0, 0, 0, 0, 0, 0x7E};
  BtrVersion(std::span<uint8_t>(Version, 5));
  ASSERT_EQ(BtrStatus, StOk);
  EXPECT_NE(Version[0] | Version[1] | Version[2] | Version[3], 0);
  EXPECT_TRUE(std::isalpha(Version[4]));
  EXPECT_EQ(Version[5], 0x7E);  // nothing past the area
}

TEST_F(MaintOnDiskTest, DirectoriesAreTheProcessesCurrentDirectory) {
  Load();
  std::filesystem::create_directory(Dir.Path() / "sub");
  std::string Path = "sub";
  BtrSetDir(Path);
  ASSERT_EQ(BtrStatus, StOk);
  EXPECT_EQ(std::filesystem::current_path(), std::filesystem::canonical(Dir.Path() / "sub"));

  std::string Got;
  BtrGetDir(0, Got);
  ASSERT_EQ(BtrStatus, StOk);
  ASSERT_EQ(Got.size(), 65u);
  std::string UpToZero = Got.substr(0, Got.find('\0'));
  ASSERT_LT(UpToZero.size(), 65u);
  EXPECT_TRUE(Upper(UpToZero).ends_with("SUB")) << UpToZero;

  Path = "missing";
  BtrSetDir(Path);
  EXPECT_EQ(BtrStatus, StDirectoryError);

  // A current directory too long for the 65-byte key buffer.
  std::filesystem::path Deep = std::filesystem::current_path() / std::string(70, 'd');
  std::filesystem::create_directory(Deep);
  std::filesystem::current_path(Deep);
  BtrGetDir(0, Got);
  EXPECT_EQ(BtrStatus, StDirectoryError);
}

// ---- Reset and Stop ------------------------------------------------------------------

TEST_F(MaintOnDiskTest, ResetAbortsTheTransactionAndClosesEveryFile) {
  Load();
  ASSERT_EQ(MakeTwoFiles(), 0);
  ASSERT_EQ(Open("a.dat"), 0);
  BtrBeginTran();
  ASSERT_EQ(Insert("a.dat", "UNDONE01"), 0);
  BtrReset(0, 0);
  ASSERT_EQ(BtrStatus, StOk);

  BtrBeginTran();  // none is active any more
  EXPECT_EQ(BtrStatus, StOk);
  BtrAbortTran();
  ASSERT_EQ(Open("a.dat"), 0);  // a real open again
  EXPECT_EQ(Keys("a.dat"), KeyList({"BEFORE-A"}));
}

TEST_F(MaintOnDiskTest, AfterStopEveryCallAnswers20) {
  ASSERT_EQ(InChild(MakeTwoFiles), 0);
  int Code = InChild([] {
    if (Open("a.dat") != 0 || Insert("a.dat", "STOPPED1") != 0) return 1;
    BtrStop();
    if (BtrStatus != 0) return 2;
    uint8_t Version[5];
    BtrVersion(Version);
    if (BtrStatus != StInactive) return 3;
    BtrBeginTran();
    if (BtrStatus != StInactive) return 4;
    if (Open("b.dat") != StInactive || Open("a.dat") != StInactive) return 5;
    return 0;
  });
  ASSERT_EQ(Code, 0);

  // Stop committed what the child wrote, though nothing ran at its exit.
  Load();
  ASSERT_EQ(Open("a.dat"), 0);
  EXPECT_EQ(Keys("a.dat"), KeyList({"BEFORE-A", "STOPPED1"}));
}

}  // namespace
