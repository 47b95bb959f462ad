// The file format: records that prove their bytes, files of format 1, files whose
// newest pages are still in the write-ahead log, files the process may only read, and
// commits that fail for want of space.
#include <sqlite3.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "tests/recmgr/RmTest.h"
#include "tests/support/Exec.h"

namespace fs = std::filesystem;

namespace {

// Record length 40, key 0 on bytes 1-8 (unique), key 1 on bytes 9-12 (duplicates).
std::string SmallSpec() {
  return FileSpecBytes(40, 1024, 2) + KeySpecBytes(1, 8, 0) + KeySpecBytes(9, 4, 1);
}

std::string SmallRec(int I) {
  char B[64];
  snprintf(B, sizeof B, "%08d%04dpayload-of-record-%06d", I % 100000000, I % 3, I % 1000000);
  return std::string(B, 40);
}

void Sql(const std::string& Path, const std::string& Text) {
  sqlite3* Db = nullptr;
  ASSERT_EQ(sqlite3_open(Path.c_str(), &Db), SQLITE_OK);
  ASSERT_EQ(sqlite3_exec(Db, Text.c_str(), nullptr, nullptr, nullptr), SQLITE_OK)
      << sqlite3_errmsg(Db);
  sqlite3_close(Db);
}

int SqlInt(const std::string& Path, const std::string& Text) {
  sqlite3* Db = nullptr;
  sqlite3_open_v2(Path.c_str(), &Db, SQLITE_OPEN_READONLY, nullptr);
  sqlite3_stmt* Q = nullptr;
  sqlite3_prepare_v2(Db, Text.c_str(), -1, &Q, nullptr);
  int V = sqlite3_step(Q) == SQLITE_ROW ? sqlite3_column_int(Q, 0) : -1;
  sqlite3_finalize(Q);
  sqlite3_close(Db);
  return V;
}

void MakeSmallFile(const std::string& Name, int Count) {
  ASSERT_EQ(RmCreate(Name, SmallSpec()), StOk);
  RmFile F;
  ASSERT_EQ(F.Open(Name), StOk);
  for (int I = 1; I <= Count; ++I) ASSERT_EQ(F.Insert(SmallRec(I)), StOk);
  ASSERT_EQ(F.Close(), StOk);
}

// The positions along a key (or in position order, Key -1) as Get Position names them.
std::vector<uint32_t> Positions(RmFile& F, int16_t Key, int KeyLen) {
  std::vector<uint32_t> Out;
  std::string K(static_cast<std::size_t>(KeyLen), ' '), R;
  int16_t First = Key < 0 ? OpStepFirst : OpGetFirst, Next = Key < 0 ? OpStepNext : OpGetNext;
  for (int16_t Op = First;; Op = Next) {
    int16_t St = Key < 0 ? F.Step(Op, R) : F.Get(Op, Key, K, R);
    if (St != StOk) {
      EXPECT_EQ(St, StEndOfFile);
      break;
    }
    Out.push_back(F.Position());
  }
  return Out;
}

}  // namespace

TEST_F(RmTestLocal, ADamagedRecordGivesStatus2AndItsNeighboursStillRead) {
  MakeSmallFile("sums.dat", 5);
  // 32 bytes changed inside record 3, outside both keys.
  Sql("SUMS.DAT",
      "UPDATE records SET data = CAST(substr(data, 1, 12) || zeroblob(28) AS BLOB) WHERE pos = 3");
  RmFile F;
  ASSERT_EQ(F.Open("sums.dat"), StOk);
  std::string Key = SmallRec(3).substr(0, 8), R;
  EXPECT_EQ(F.Get(OpGetEqual, 0, Key, R), StIoError);
  EXPECT_EQ(F.Position(), 3u);  // the damaged record is current, never handed out

  // Along a key and in position order the walk names it and goes on after it.
  std::string K(8, ' ');
  std::vector<int16_t> Along;
  for (int16_t Op = OpGetFirst;; Op = OpGetNext) {
    R.assign(40, '\0');
    int16_t St = F.Get(Op, 0, K, R);
    if (St == StEndOfFile) break;
    Along.push_back(St);
    if (St == StIoError) {
      EXPECT_EQ(R, std::string(40, '\0'));
    }
  }
  EXPECT_EQ(Along, (std::vector<int16_t>{StOk, StOk, StIoError, StOk, StOk}));
  std::vector<int16_t> Physical;
  for (int16_t Op = OpStepFirst;; Op = OpStepNext) {
    int16_t St = F.Step(Op, R);
    if (St == StEndOfFile) break;
    Physical.push_back(St);
  }
  EXPECT_EQ(Physical, (std::vector<int16_t>{StOk, StOk, StIoError, StOk, StOk}));
  std::string Pos = std::string("\x03\0\0\0", 4) + std::string(36, ' ');
  EXPECT_EQ(F.Call(OpGetDirect, Pos, K, 0), StIoError);
  ASSERT_EQ(F.Close(), StOk);
  RmFile V;
  EXPECT_EQ(V.Open("sums.dat", OpenVerify), StNotRecordFile);
}

// The files of each earlier format (tests/fixtures): the same records, the same keys.
TEST_F(RmTestLocal, FilesOfEarlierFormatsReadAsTheyDidAndAreUpgradedAtTheirFirstWrite) {
  for (int Format : {1, 2}) {
    SCOPED_TRACE("format " + std::to_string(Format));
    std::string Name = "FMT" + std::to_string(Format) + ".REC";
    fs::copy_file(
        std::string(SOURCE_ROOT) + "/tests/fixtures/format" + std::to_string(Format) + "/" + Name,
        Name);
    std::ifstream In(std::string(SOURCE_ROOT) + "/tests/fixtures/format1/orders.txt");
    std::vector<std::vector<uint32_t>> Expected;
    for (std::string Line; std::getline(In, Line);) {
      std::istringstream Words(Line.substr(Line.find(':') + 1));
      Expected.emplace_back();
      for (uint32_t P; Words >> P;) Expected.back().push_back(P);
    }
    ASSERT_EQ(Expected.size(), 6u);  // five keys, then position order
    const int KeyLens[] = {10, 4, 8, 8, 10};
    auto CheckOrders = [&](RmFile& F) {
      for (int16_t K = 0; K < 5; ++K) EXPECT_EQ(Positions(F, K, KeyLens[K]), Expected[K]) << K;
      EXPECT_EQ(Positions(F, -1, 10), Expected[5]);
    };

    std::string Before = ReadFileBytes(Name);
    // Reading changes nothing, in any mode: an open that may write does not upgrade.
    for (int16_t Mode : {OpenReadOnly, OpenVerify, int16_t{0}}) {
      RmFile F;
      ASSERT_EQ(F.Open(Name, Mode), StOk) << Mode;
      CheckOrders(F);
      if (Mode == OpenReadOnly) {
        std::string K(10, ' '), R;
        ASSERT_EQ(F.Get(OpGetFirst, 0, K, R), StOk);
        EXPECT_EQ(F.Update(R), StAccessDenied);
      }
      ASSERT_EQ(F.Close(), StOk);
      EXPECT_TRUE(ReadFileBytes(Name) == Before) << Mode;
    }
    {
      RmFile F, Reader;
      ASSERT_EQ(F.Open(Name), StOk);
      ASSERT_EQ(Reader.Open(Name, OpenReadOnly), StOk);
      std::string RK(10, ' '), RR;
      ASSERT_EQ(Reader.Get(OpGetFirst, 0, RK, RR), StOk);
      CheckOrders(F);
      EXPECT_EQ(SqlInt(Name, "PRAGMA user_version"), Format);
      // It takes writes: an insert, an update of a key with duplicates, a delete.
      std::string Rec = std::string("zulu      ") + std::string("\x10\x27\x00\x00", 4) +
                        std::string(8, '\0') + "Ab    " + std::string("\x01\x00", 2) +
                        std::string("kilo\0\0\0\0\0\0", 10) + std::string(8, 'x');
      ASSERT_EQ(Rec.size(), 48u);
      ASSERT_EQ(F.Insert(Rec), StOk);
      EXPECT_EQ(F.Position(), 301u);
      // The upgrade came with the first write; the reader goes on from where it was.
      EXPECT_EQ(SqlInt(Name, "PRAGMA user_version"), 3);
      std::string Second = RR;
      ASSERT_EQ(Reader.Get(OpGetNext, 0, RK, RR), StOk);
      EXPECT_NE(RR, Second);
      ASSERT_EQ(Reader.Close(), StOk);
      std::string K(10, ' '), R;
      ASSERT_EQ(F.Get(OpGetFirst, 0, K, R), StOk);
      uint32_t Moved = F.Position();
      R.replace(0, 10, "zulu      ");
      ASSERT_EQ(F.Update(R), StOk);
      ASSERT_EQ(F.Get(OpGetFirst, 1, K, R), StOk);
      ASSERT_EQ(F.Delete(), StOk);
      // The record moved along key 0 is found at its new value, after the one inserted.
      K = "zulu      ";
      ASSERT_EQ(F.Get(OpGetEqual, 0, K, R), StOk);
      EXPECT_EQ(F.Position(), 301u);
      ASSERT_EQ(F.Get(OpGetNext, 0, K, R), StOk);
      EXPECT_EQ(F.Position(), Moved);
      ASSERT_EQ(F.Close(), StOk);
    }
    RmFile V;
    EXPECT_EQ(V.Open(Name, OpenVerify), StOk);
    std::string Stat;
    ASSERT_EQ(V.Stat(Stat), StOk);
    EXPECT_EQ(static_cast<uint8_t>(Stat[6]) | (static_cast<uint8_t>(Stat[7]) << 8), 300);
    ASSERT_EQ(V.Close(), StOk);
    EXPECT_EQ(SqlInt(Name,
                     "SELECT count(*) FROM pragma_integrity_check WHERE "
                     "integrity_check = 'ok'"),
              1);
  }
}

TEST_F(RmTestLocal, RecordsStillInTheWriteAheadLogOpenAndRead) {
  MakeSmallFile("log.dat", 10);
  // A writer that dies after its commit, before any checkpoint: its pages are in the
  // log only. The header then claims more pages than the file has, as a checkpoint
  // stopped part-way leaves it.
  // (A program of its own, not a fork: this process has the record manager's threads.)
  std::string Records;
  for (int I = 11; I <= 3000; ++I) Records += SmallRec(I);
  setenv("RECMGR_COMMIT", "each", 1);
  ProgramResult Run = RunProgram(LOG_WRITER_PATH, {"log.dat", "40"}, Records);
  unsetenv("RECMGR_COMMIT");
  ASSERT_EQ(Run.Code, 0) << Run.Err;
  ASSERT_GT(fs::file_size("LOG.DAT-wal"), 0u);
  {
    std::fstream File("LOG.DAT", std::ios::in | std::ios::out | std::ios::binary);
    File.seekp(28);
    File.write("\x00\x00\x40\x00", 4);  // 16384 pages
  }
  RmFile F;
  ASSERT_EQ(F.Open("log.dat", OpenReadOnly), StOk);
  std::string Stat;
  ASSERT_EQ(F.Stat(Stat), StOk);
  EXPECT_EQ(static_cast<uint8_t>(Stat[6]) | (static_cast<uint8_t>(Stat[7]) << 8), 3000);
  ASSERT_EQ(F.Close(), StOk);
}

TEST_F(RmTestLocal, AFileThisProcessMayOnlyReadOpensForReading) {
  MakeSmallFile("ro.dat", 3);
  MakeSmallFile("hidden.dat", 3);
  chmod("RO.DAT", 0644);
  chmod("HIDDEN.DAT", 0600);
  chmod(".", 0755);
  fs::create_directory("open");
  fs::copy_file("RO.DAT", "open/RO.DAT");
  chmod("open", 0777);
  // Permissions bind a user other than root, and the owner of neither file.
  bool Root = geteuid() == 0;
  pid_t Child = fork();
  if (Child == 0) {
    if (Root && setuid(65534) != 0) _exit(10);
    if (!Root && chmod(".", 0555) != 0) _exit(11);
    RmFile F;
    if (int16_t Got = F.Open("ro.dat"); Got != StOk) _exit(100 + Got);
    std::string K(8, ' '), R;
    if (F.Get(OpGetFirst, 0, K, R) != StOk) _exit(2);
    if (F.Insert(SmallRec(9)) != StAccessDenied) _exit(3);
    if (F.Close() != StOk) _exit(4);
    RmFile H;
    if (H.Open("hidden.dat") != StAccessDenied) _exit(5);
    // A file it may not write in a directory it may write: the same, and nothing left.
    if (Root) {
      RmFile W;
      if (W.Open("open/ro.dat") != StOk) _exit(6);
      if (W.Get(OpGetFirst, 0, K, R) != StOk) _exit(7);
      if (W.Insert(SmallRec(9)) != StAccessDenied) _exit(8);
      if (W.Close() != StOk) _exit(9);
    }
    _exit(0);
  }
  int Status = 0;
  waitpid(Child, &Status, 0);
  chmod(".", 0755);
  ASSERT_TRUE(WIFEXITED(Status));
  EXPECT_EQ(WEXITSTATUS(Status), 0);
  for (const char* Name : {"RO.DAT-wal", "RO.DAT-shm", "open/RO.DAT-wal", "open/RO.DAT-shm"})
    EXPECT_FALSE(fs::exists(Name)) << Name;
}

TEST_F(RmTestLocal, ACommitThatFailsForWantOfSpaceReachesTheCaller) {
  ASSERT_EQ(RmCreate("full.dat", SmallSpec()), StOk);
  int Pipe[2];
  ASSERT_EQ(pipe(Pipe), 0);
  pid_t Child = fork();
  if (Child == 0) {
    // The file may grow to 256 KiB; what goes past that must not be acknowledged.
    rlimit Limit{256 * 1024, 256 * 1024};
    setrlimit(RLIMIT_FSIZE, &Limit);
    RecMgrLoad();
    RmFile F;
    int32_t Acked = 0;
    int16_t Failed = StOk;
    if (F.Open("full.dat") == StOk) {
      for (int I = 1; I <= 20000 && Failed == StOk; ++I) {
        Failed = F.Insert(SmallRec(I));
        if (Failed == StOk) ++Acked;
      }
      int16_t Closed = F.Close();
      if (Failed == StOk) Failed = Closed;
    }
    (void)!write(Pipe[1], &Acked, sizeof Acked);
    (void)!write(Pipe[1], &Failed, sizeof Failed);
    _exit(0);
  }
  close(Pipe[1]);
  int32_t Acked = 0;
  int16_t Failed = 0;
  ASSERT_EQ(read(Pipe[0], &Acked, sizeof Acked), static_cast<ssize_t>(sizeof Acked));
  ASSERT_EQ(read(Pipe[0], &Failed, sizeof Failed), static_cast<ssize_t>(sizeof Failed));
  close(Pipe[0]);
  int Status = 0;
  waitpid(Child, &Status, 0);
  ASSERT_TRUE(WIFEXITED(Status)) << "killed by signal " << WTERMSIG(Status);
  EXPECT_TRUE(Failed == StDiskFull || Failed == StIoError) << Failed;
  // The file opens and holds a prefix of what was inserted.
  RmFile F;
  ASSERT_EQ(F.Open("full.dat", OpenVerify), StOk);
  std::vector<uint32_t> All = Positions(F, 0, 8);
  for (std::size_t I = 0; I < All.size(); ++I) EXPECT_EQ(All[I], I + 1);
  // Inserts answered 0 inside the commit window that failed are gone with it: the
  // failure was reported, so the file may hold fewer than were acknowledged.
  EXPECT_LE(All.size(), static_cast<std::size_t>(Acked));
  ASSERT_EQ(F.Close(), StOk);
}
