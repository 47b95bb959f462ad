// Encrypted files (owner mode 2) on disk: what the stored bytes show, the owner name
// at Open, changed bytes, and Set Owner 2 / Clear Owner round trips.
#include <sys/mman.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>

#include <fstream>
#include <iterator>
#include <map>

#include "tests/recmgr/Processes.h"
#include "tests/recmgr/RmTest.h"

namespace {

constexpr int RecLen = 40;
const std::string Owner = "Owner-Zq7x";

// Key 0: bytes 1-10 unique string (an index over the bytes); key 1: bytes 11-12 an
// integer with duplicates (a table); key 2: bytes 13-22 a case-insensitive string.
std::string Spec() {
  return FileSpecBytes(RecLen, 4096, 3) + KeySpecBytes(1, 10, KfModifiable) +
         KeySpecBytes(11, 2, KfDuplicates | KfExtendedType, KtInteger) +
         KeySpecBytes(13, 10, KfDuplicates | KfNoCase);
}

std::string Record(int I) {
  std::string Name = "Name" + std::to_string(1000 + I) + "xy";  // 10 bytes
  std::string Num = {static_cast<char>(I % 7), 0};
  std::string Town = (I % 2 ? "TOWNalpha" : "townBravo") + std::to_string(I % 10);
  return Rec(Name + Num + Town + "payload-text-" + std::to_string(I), RecLen);
}

std::string Bytes(const std::string& Path) {
  std::ifstream In(Path, std::ios::binary);
  return {std::istreambuf_iterator<char>(In), std::istreambuf_iterator<char>()};
}

bool Holds(const std::string& Hay, const std::string& Needle) {
  return Hay.find(Needle) != std::string::npos;
}

int16_t SetOwner(RmFile& F, const std::string& Name, int16_t Mode) {
  std::string Data(4, '\0'), Key = Name + std::string(1, '\0');
  return F.Call(OpSetOwner, Data, Key, Mode, 0);
}

int16_t ClearOwner(RmFile& F) {
  std::string Data(4, '\0'), Key;
  return F.Call(OpClearOwner, Data, Key, 0, 0);
}

// Every key's order and the physical order, as the records' bytes.
std::map<int, std::vector<std::string>> Orders(RmFile& F) {
  std::map<int, std::vector<std::string>> Out;
  Out[0] = Scan(F, 0, 10);
  Out[1] = Scan(F, 1, 2);
  Out[2] = Scan(F, 2, 10);
  std::string Got;
  for (int16_t St = F.Step(OpStepFirst, Got); St == StOk; St = F.Step(OpStepNext, Got))
    Out[-1].push_back(Got);
  return Out;
}

uint16_t StatFileFlags(RmFile& F) {
  std::string Out;
  if (F.Stat(Out) != StOk || Out.size() < 12) return 0xFFFF;
  return static_cast<uint16_t>(static_cast<uint8_t>(Out[10]) |
                               (static_cast<uint8_t>(Out[11]) << 8));
}

class Encryption : public RmTest {
 protected:
  void SetUp() override {
    ASSERT_EQ(RmCreate("ENC.DAT", Spec()), StOk);
    ASSERT_EQ(F.Open("ENC.DAT"), StOk);
    for (int I = 0; I < 300; ++I) ASSERT_EQ(F.Insert(Record(I)), StOk);
    Before = Orders(F);
    ASSERT_EQ(Before[0].size(), 300u);
  }
  RmFile F;
  std::map<int, std::vector<std::string>> Before;
};
using EncryptionLocal = Encryption;  // tests of local files alone (see ServerScope.h)

TEST_F(EncryptionLocal, StoredBytesShowNoRecordNoKeyAndNoOwner) {
  // The stored bytes of a local file.
  ASSERT_EQ(SetOwner(F, Owner, OwnerEncrypted), StOk);
  EXPECT_EQ(StatFileFlags(F) & FfEncrypted, FfEncrypted);
  // Written after the change and committed: in the log first, sealed there too.
  std::string Data, Key;
  ASSERT_EQ(F.Call(OpBeginTran, Data, Key, 0), StOk);
  ASSERT_EQ(F.Insert(Rec("LateName01" + std::string(2, '\0') + "latetown01", RecLen)), StOk);
  ASSERT_EQ(F.Call(OpEndTran, Data, Key, 0), StOk);
  std::string Log = Bytes("ENC.DAT-wal");
  EXPECT_FALSE(Log.empty());
  EXPECT_FALSE(Holds(Log, "LateName01"));
  EXPECT_FALSE(Holds(Log, "latetown01"));
  ASSERT_EQ(F.Close(), StOk);
  std::string All = Bytes("ENC.DAT");
  ASSERT_GT(All.size(), 4096u * 3);
  for (const std::string& Text :
       {std::string("Name1000xy"), std::string("payload-text-"), std::string("TOWNalpha"),
        std::string("townbravo"), std::string("TOWNBRAVO"), std::string("LateName01"), Owner,
        std::string("CREATE TABLE")})
    EXPECT_FALSE(Holds(All, Text)) << Text;
  // What tells an encrypted file from another is in the clear.
  EXPECT_EQ(All.substr(0, 15), "SQLite format 3");
}

// A file larger than the cache of the connection that writes its copy: pages are
// written out of order while the copy runs.
TEST_F(EncryptionLocal, AFileLargerThanTheCacheIsEncryptedAndDecryptedWhole) {
  // The stored bytes of a local file.
  std::string Data, Key;
  ASSERT_EQ(F.Call(OpBeginTran, Data, Key, 0), StOk);
  for (int I = 300; I < 60000; ++I) ASSERT_EQ(F.Insert(Record(I)), StOk);
  ASSERT_EQ(F.Call(OpEndTran, Data, Key, 0), StOk);
  std::map<int, std::vector<std::string>> All = Orders(F);
  ASSERT_EQ(All[0].size(), 60000u);
  ASSERT_EQ(SetOwner(F, Owner, OwnerEncrypted), StOk);
  ASSERT_EQ(F.Close(), StOk);
  EXPECT_FALSE(Holds(Bytes("ENC.DAT"), "payload-text-"));
  ASSERT_EQ(F.Open("ENC.DAT", OpenVerify, Owner), StOk);
  EXPECT_EQ(Orders(F), All);
  ASSERT_EQ(ClearOwner(F), StOk);
  ASSERT_EQ(F.Close(), StOk);
  ASSERT_EQ(F.Open("ENC.DAT", OpenVerify), StOk);
  EXPECT_EQ(Orders(F), All);
  ASSERT_EQ(F.Close(), StOk);
}

TEST_F(EncryptionLocal, OnlyTheOwnerNameOpensIt) {
  // The stored bytes of a local file.
  ASSERT_EQ(SetOwner(F, Owner, OwnerEncrypted), StOk);
  ASSERT_EQ(F.Close(), StOk);
  for (const std::string& Wrong : {std::string(), std::string("owner-zq7x"), Owner + "!"}) {
    RmFile G;
    EXPECT_EQ(G.Open("ENC.DAT", OpenNormal, Wrong), StInvalidOwner) << Wrong;
    EXPECT_EQ(G.Open("ENC.DAT", OpenReadOnly, Wrong), StInvalidOwner) << Wrong;
  }
  RmFile G;
  ASSERT_EQ(G.Open("ENC.DAT", OpenNormal, Owner), StOk);
  // A second handle of this process needs the name as well.
  RmFile H;
  EXPECT_EQ(H.Open("ENC.DAT", OpenNormal, "wrong"), StInvalidOwner);
  EXPECT_EQ(H.Open("ENC.DAT", OpenNormal, Owner), StOk);
  EXPECT_EQ(Orders(G), Before);
  ASSERT_EQ(G.Close(), StOk);
  ASSERT_EQ(H.Close(), StOk);
  RmFile V;
  EXPECT_EQ(V.Open("ENC.DAT", OpenVerify, Owner), StOk);
}

TEST_F(EncryptionLocal, SetOwnerAndClearOwnerKeepEveryRecordAndOrder) {
  // The stored bytes of a local file.
  std::string Key(10, ' '), Got;
  ASSERT_EQ(F.Get(OpGetEqual, 0, Key = "Name1100xy", Got), StOk);
  ASSERT_EQ(SetOwner(F, Owner, OwnerEncrypted), StOk);
  // The handle goes on from where it stood, on the encrypted file.
  ASSERT_EQ(F.Get(OpGetNext, 0, Key, Got), StOk);
  EXPECT_EQ(Got.substr(0, 10), "Name1101xy");
  EXPECT_EQ(Orders(F), Before);
  EXPECT_EQ(SetOwner(F, "Other", OwnerEncrypted), StOwnerAlreadySet);
  ASSERT_EQ(F.Close(), StOk);

  ASSERT_EQ(F.Open("ENC.DAT", OpenNormal, Owner), StOk);
  EXPECT_EQ(Orders(F), Before);
  ASSERT_EQ(ClearOwner(F), StOk);
  EXPECT_EQ(StatFileFlags(F) & FfEncrypted, 0);
  EXPECT_EQ(Orders(F), Before);
  ASSERT_EQ(F.Close(), StOk);
  EXPECT_TRUE(Holds(Bytes("ENC.DAT"), "payload-text-"));
  ASSERT_EQ(F.Open("ENC.DAT"), StOk);  // no owner any more
  EXPECT_EQ(Orders(F), Before);
  ASSERT_EQ(F.Insert(Record(999)), StOk);
  ASSERT_EQ(F.Close(), StOk);
  RmFile V;
  EXPECT_EQ(V.Open("ENC.DAT", OpenVerify), StOk);
}

TEST_F(EncryptionLocal, AChangedByteGivesAnIoErrorNeverOtherBytes) {
  // The stored bytes of a local file.
  ASSERT_EQ(SetOwner(F, Owner, OwnerEncrypted), StOk);
  ASSERT_EQ(F.Close(), StOk);
  const std::string Good = Bytes("ENC.DAT");
  const std::size_t Page = 8192;
  ASSERT_EQ(Good.size() % Page, 0u);
  // One byte in each page in turn, in the page's body and in its nonce.
  for (std::size_t P = 0; P < Good.size() / Page; ++P) {
    for (std::size_t At : {P * Page + 200, (P + 1) * Page - 50}) {
      SCOPED_TRACE(At);
      std::string Bad = Good;
      Bad[At] = static_cast<char>(Bad[At] ^ 0x10);
      {
        std::ofstream Out("ENC.DAT", std::ios::binary | std::ios::trunc);
        Out << Bad;
      }
      RmFile G;
      int16_t St = G.Open("ENC.DAT", OpenNormal, Owner);
      if (St != StOk) {
        EXPECT_EQ(St, StIoError);
        continue;
      }
      // Whatever is read is what was stored; the changed page answers 2.
      bool Failed = false;
      std::string Got;
      std::size_t Seen = 0;
      for (St = G.Step(OpStepFirst, Got); St == StOk || St == StIoError;
           St = G.Step(OpStepNext, Got)) {
        if (St == StIoError) {
          Failed = true;
          break;
        }
        ASSERT_LT(Seen, Before[-1].size());
        EXPECT_EQ(Got, Before[-1][Seen++]);
      }
      for (int K = 0; K < 3 && !Failed; ++K) {
        std::string Key(10, ' ');
        for (St = G.Get(OpGetFirst, static_cast<int16_t>(K), Key, Got); St == StOk;
             St = G.Get(OpGetNext, static_cast<int16_t>(K), Key, Got)) {
        }
        if (St == StIoError)
          Failed = true;
        else
          EXPECT_EQ(St, StEndOfFile);
      }
      EXPECT_TRUE(Failed);
      G.Close();
    }
  }
}

// A process that ends without closing leaves its committed pages in the log, sealed:
// the next open recovers them from there. Another process shares the file meanwhile.
TEST_F(EncryptionLocal, CommittedPagesInTheLogOpenAfterAProcessEnds) {
  // The stored bytes of a local file.
  ASSERT_EQ(SetOwner(F, Owner, OwnerEncrypted), StOk);
  ASSERT_EQ(F.Close(), StOk);
  auto InChild = [](int From, int To, bool CloseIt) {
    pid_t Pid = fork();
    if (Pid == 0) {
      RmFile G;
      if (G.Open("ENC.DAT", OpenNormal, Owner) != StOk) _exit(1);
      std::string Data, Key;
      if (G.Call(OpBeginTran, Data, Key, 0) != StOk) _exit(2);
      for (int I = From; I < To; ++I)
        if (G.Insert(Record(I)) != StOk) _exit(3);
      if (G.Call(OpEndTran, Data, Key, 0) != StOk) _exit(4);
      if (CloseIt && G.Close() != StOk) _exit(5);
      _exit(0);  // without Close the log keeps the pages
    }
    int Status = 0;
    waitpid(Pid, &Status, 0);
    return WIFEXITED(Status) ? WEXITSTATUS(Status) : -1;
  };
  ASSERT_EQ(InChild(300, 400, false), 0);
  EXPECT_GT(Bytes("ENC.DAT-wal").size(), 8192u);
  RmFile G;
  ASSERT_EQ(G.Open("ENC.DAT", OpenNormal, Owner), StOk);
  EXPECT_EQ(Scan(G, 0, 10).size(), 400u);
  // Another process writes while this one has the file open.
  ASSERT_EQ(InChild(400, 410, true), 0);
  std::vector<std::string> All = Scan(G, 0, 10);
  ASSERT_EQ(All.size(), 410u);
  EXPECT_EQ(All.back(), Record(409));
  ASSERT_EQ(G.Close(), StOk);
  RmFile V;
  EXPECT_EQ(V.Open("ENC.DAT", OpenVerify, Owner), StOk);
}

TEST_F(EncryptionLocal, RefusalsChangeNothing) {
  // The stored bytes of a local file.
  EXPECT_EQ(SetOwner(F, Owner, OwnerEncryptedReadFree), StNotAllowed);
  std::string Data, Key;
  ASSERT_EQ(F.Call(OpBeginTran, Data, Key, 0), StOk);
  EXPECT_EQ(SetOwner(F, Owner, OwnerEncrypted), StNotAllowed);
  ASSERT_EQ(F.Call(OpEndTran, Data, Key, 0), StOk);
  ASSERT_EQ(F.Close(), StOk);
  // Another process has the file open: it would go on with the old file.
  int Ready[2], Done[2];
  ASSERT_EQ(pipe(Ready), 0);
  ASSERT_EQ(pipe(Done), 0);
  pid_t Pid = fork();
  if (Pid == 0) {
    RmFile G;
    char C = G.Open("ENC.DAT") == StOk ? 'y' : 'n';
    (void)!write(Ready[1], &C, 1);
    (void)!read(Done[0], &C, 1);
    _exit(0);
  }
  char C = 0;
  ASSERT_EQ(read(Ready[0], &C, 1), 1);
  ASSERT_EQ(C, 'y');
  ASSERT_EQ(F.Open("ENC.DAT"), StOk);
  EXPECT_EQ(SetOwner(F, Owner, OwnerEncrypted), StFileInUse);
  (void)!write(Done[1], &C, 1);
  int Status = 0;
  waitpid(Pid, &Status, 0);
  EXPECT_EQ(Orders(F), Before);
  EXPECT_EQ(StatFileFlags(F) & FfEncrypted, 0);
  // Alone again, it works.
  EXPECT_EQ(SetOwner(F, Owner, OwnerEncrypted), StOk);
  ASSERT_EQ(F.Close(), StOk);
  for (int Fd : {Ready[0], Ready[1], Done[0], Done[1]}) close(Fd);
}

// Another program opens the file over and over while this one encrypts and decrypts
// it: an open that found the old file at the path just before the new one was renamed
// into place opens the new one; it gets the records, or 85 while a change runs, never
// 2 or 30.
TEST_F(EncryptionLocal, OpensDuringOwnerChangesFindTheFileAtThePath) {
  // The rename of a local file.
  struct Shared {
    std::atomic<bool> Done{false};
    std::atomic<int> Opened{0}, Busy{0}, Refused{0}, Wrong{0}, Last{0};
  };
  void* Map = mmap(nullptr, sizeof(Shared), PROT_READ | PROT_WRITE, MAP_SHARED | MAP_ANONYMOUS,
                   -1, 0);
  ASSERT_NE(Map, MAP_FAILED);
  auto* S = new (Map) Shared;
  std::string First = Before[0].front(), Last = Before[0].back();
  ASSERT_EQ(F.Close(), StOk);  // the child starts with no file open
  pid_t Pid = Fork([&] {
    while (!S->Done) {
      RmFile G;
      int16_t St = G.Open("ENC.DAT", OpenNormal, Owner);
      if (St != StOk) {
        ++(St == StFileInUse ? S->Busy : S->Refused);
        S->Last = St;
        continue;
      }
      ++S->Opened;
      std::string Key(10, ' '), A, B;
      if (G.Get(OpGetFirst, 0, Key, A) != StOk || A != First ||
          G.Get(OpGetLast, 0, Key, B) != StOk || B != Last)
        ++S->Wrong;
      G.Close();
      usleep(static_cast<useconds_t>(S->Opened % 7) * 300);
    }
  });
  ASSERT_EQ(F.Open("ENC.DAT"), StOk);
  // The child holds the file for a while at each open (the key derivation): the
  // change tries again a moment later.
  int Changes = 0, Odd = 0;
  for (int Round = 0; Round < 20000 && Changes < 12 && Odd == 0; ++Round) {
    int16_t St = Changes % 2 ? ClearOwner(F) : SetOwner(F, Owner, OwnerEncrypted);
    if (St == StOk)
      ++Changes;
    else if (St != StFileInUse)
      Odd = St;
    usleep(500);
  }
  S->Done = true;
  EXPECT_EQ(ExitCode(Pid), 0);
  EXPECT_EQ(Odd, 0);
  EXPECT_EQ(Changes, 12);
  EXPECT_GT(S->Opened, 0);
  EXPECT_EQ(S->Refused, 0) << "status " << S->Last;
  EXPECT_EQ(S->Wrong, 0);
  EXPECT_EQ(Orders(F), Before);
  munmap(Map, sizeof(Shared));
}

}  // namespace
