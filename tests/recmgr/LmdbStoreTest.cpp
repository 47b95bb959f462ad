// Record files on LMDB, below what every other test sees of them: the file at rest,
// its sub-databases as LMDB's own tools read them, damaged and foreign files, owner
// mode 2, a map that fills and grows (also under another process), and a full disk.
#include <lmdb.h>
#include <signal.h>
#include <sys/resource.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <functional>
#include <set>

#include "tests/recmgr/Processes.h"
#include "tests/recmgr/RmTest.h"

namespace {

std::string SmallSpec() {
  return FileSpecBytes(16, 512, 2) + KeySpecBytes(1, 8, 0) + KeySpecBytes(9, 4, KfDuplicates);
}

std::string SmallRec(int I) {
  char B[17];
  snprintf(B, sizeof B, "%08d%04d    ", I, I % 7);
  return std::string(B, 16);
}

// Every test makes its new files on LMDB, whatever the run's setting.
class LmdbStoreLocal : public RmTest {
 protected:
  void SetUp() override {
    if (const char* V = std::getenv("RECMGR_STORE")) Outer = V;
    setenv("RECMGR_STORE", "lmdb", 1);
  }
  void TearDown() override {
    if (Outer.empty())
      unsetenv("RECMGR_STORE");
    else
      setenv("RECMGR_STORE", Outer.c_str(), 1);
    for (const char* V : {"RECMGR_LMDB_MAP_MB", "RECMGR_COMMIT"}) unsetenv(V);
  }
  void Fill(const std::string& Name, int From, int To) {
    RmFile F;
    ASSERT_EQ(F.Open(Name), StOk);
    for (int I = From; I <= To; ++I) ASSERT_EQ(F.Insert(SmallRec(I)), StOk) << I;
    ASSERT_EQ(F.Close(), StOk);
  }
  std::string Outer;
};

// Opens the LMDB file at Path as LMDB's own tools would, with its sub-databases.
struct RawEnv {
  MDB_env* Env = nullptr;
  MDB_txn* Txn = nullptr;
  explicit RawEnv(const std::string& Path, bool Write = false) {
    mdb_env_create(&Env);
    mdb_env_set_maxdbs(Env, 64);
    EXPECT_EQ(mdb_env_open(Env, Path.c_str(), MDB_NOSUBDIR | (Write ? 0 : MDB_RDONLY), 0644), 0);
    EXPECT_EQ(mdb_txn_begin(Env, nullptr, Write ? 0 : MDB_RDONLY, &Txn), 0);
  }
  ~RawEnv() {
    if (Txn) mdb_txn_abort(Txn);
    mdb_env_close(Env);
  }
  std::set<std::string> Names() {
    MDB_dbi Main = 0;
    mdb_dbi_open(Txn, nullptr, 0, &Main);
    MDB_cursor* C = nullptr;
    mdb_cursor_open(Txn, Main, &C);
    std::set<std::string> Out;
    MDB_val K{}, V{};
    while (mdb_cursor_get(C, &K, &V, MDB_NEXT) == 0)
      Out.insert(std::string(static_cast<char*>(K.mv_data), K.mv_size));
    mdb_cursor_close(C);
    return Out;
  }
  void Commit() {
    ASSERT_EQ(mdb_txn_commit(Txn), 0);
    Txn = nullptr;
  }
};

}  // namespace

TEST_F(LmdbStoreLocal, AtRestTheFileIsOneFileWhoseSubDatabasesLmdbReads) {
  ASSERT_EQ(RmCreate("small.dat", SmallSpec()), StOk);
  Fill("small.dat", 1, 50);
  std::vector<std::string> Names;
  for (auto& E : std::filesystem::directory_iterator(".")) Names.push_back(E.path().filename());
  EXPECT_EQ(Names, std::vector<std::string>{"SMALL.DAT"});
  RawEnv Raw("SMALL.DAT");
  EXPECT_EQ(Raw.Names(), (std::set<std::string>{"key.0", "key.1", "meta", "records"}));
  MDB_dbi Records = 0, Key1 = 0;
  ASSERT_EQ(mdb_dbi_open(Raw.Txn, "records", 0, &Records), 0);
  ASSERT_EQ(mdb_dbi_open(Raw.Txn, "key.1", 0, &Key1), 0);
  MDB_stat S{};
  ASSERT_EQ(mdb_stat(Raw.Txn, Records, &S), 0);
  EXPECT_EQ(S.ms_entries, 50u);
  ASSERT_EQ(mdb_stat(Raw.Txn, Key1, &S), 0);
  EXPECT_EQ(S.ms_entries, 50u);  // duplicates, one entry each

  // stat shows the store; a file of either store opens beside the other.
  RmFile F;
  ASSERT_EQ(F.Open("small.dat"), StOk);
  EXPECT_EQ(Scan(F, 0, 8).size(), 50u);
  ASSERT_EQ(F.Close(), StOk);
}

TEST_F(LmdbStoreLocal, ADamagedRecordGives2ItsNeighboursReadAndVerifyRefusesTheFile) {
  ASSERT_EQ(RmCreate("small.dat", SmallSpec()), StOk);
  Fill("small.dat", 1, 20);
  {
    // One byte of record 7 changed behind the record manager's back.
    RawEnv Raw("SMALL.DAT", true);
    MDB_dbi Records = 0;
    ASSERT_EQ(mdb_dbi_open(Raw.Txn, "records", 0, &Records), 0);
    uint64_t Pos = 7;
    MDB_val K{sizeof Pos, &Pos}, V{};
    ASSERT_EQ(mdb_get(Raw.Txn, Records, &K, &V), 0);
    std::string Value(static_cast<char*>(V.mv_data), V.mv_size);
    Value.back() ^= 1;
    MDB_val NV{Value.size(), Value.data()};
    ASSERT_EQ(mdb_put(Raw.Txn, Records, &K, &NV, 0), 0);
    Raw.Commit();
  }
  std::filesystem::remove("SMALL.DAT-lock");
  RmFile F;
  ASSERT_EQ(F.Open("small.dat"), StOk);
  std::string Key = SmallRec(7).substr(0, 8), R;
  EXPECT_EQ(F.Get(OpGetEqual, 0, Key, R), StIoError);
  Key = SmallRec(6).substr(0, 8);
  ASSERT_EQ(F.Get(OpGetEqual, 0, Key, R), StOk);
  EXPECT_EQ(F.Get(OpGetNext, 0, Key, R), StIoError);  // the walk stops on it...
  EXPECT_EQ(F.Get(OpGetNext, 0, Key, R), StOk);       // ...and goes on after it
  EXPECT_EQ(R.substr(0, 16), SmallRec(8));
  ASSERT_EQ(F.Close(), StOk);
  RmFile V;
  EXPECT_EQ(V.Open("small.dat", OpenVerify), StNotRecordFile);
}

TEST_F(LmdbStoreLocal, FilesThatAreNoRecordFilesOfOursGive30AndStayAsTheyWere) {
  ASSERT_EQ(RmCreate("good.dat", SmallSpec()), StOk);
  Fill("good.dat", 1, 400);
  std::string Good = ReadFileBytes("GOOD.DAT");
  WriteFileBytes("CUT.DAT", Good.substr(0, Good.size() / 2));
  WriteFileBytes("HEADER.DAT", Good.substr(0, 4096));
  {
    // An LMDB file of someone else's: no meta sub-database.
    MDB_env* Env = nullptr;
    mdb_env_create(&Env);
    ASSERT_EQ(mdb_env_open(Env, "FOREIGN.DAT", MDB_NOSUBDIR, 0644), 0);
    MDB_txn* T = nullptr;
    MDB_dbi D = 0;
    mdb_txn_begin(Env, nullptr, 0, &T);
    mdb_dbi_open(T, nullptr, 0, &D);
    MDB_val K{1, const_cast<char*>("k")}, V{1, const_cast<char*>("v")};
    mdb_put(T, D, &K, &V, 0);
    ASSERT_EQ(mdb_txn_commit(T), 0);
    mdb_env_close(Env);
    std::filesystem::remove("FOREIGN.DAT-lock");
  }
  for (const char* Name : {"CUT.DAT", "HEADER.DAT", "FOREIGN.DAT"}) {
    std::string Before = ReadFileBytes(Name);
    RmFile F;
    EXPECT_EQ(F.Open(Name), StNotRecordFile) << Name;
    EXPECT_EQ(ReadFileBytes(Name), Before) << Name;
    EXPECT_FALSE(std::filesystem::exists(std::string(Name) + "-lock")) << Name;
  }
}

// Bytes changed inside LMDB's own pages, which LMDB trusts: the meta pages and the
// trees every open reads (main, free pages, meta) are checked at every open (30), the
// trees of records and keys by the verify mode (30); nothing faults.
TEST_F(LmdbStoreLocal, DamagedPagesAreRefusedWith30BeforeLmdbReadsThem) {
  ASSERT_EQ(RmCreate("good.dat", SmallSpec()), StOk);
  Fill("good.dat", 1, 400);
  std::string Good = ReadFileBytes("GOOD.DAT");
  uint64_t PageSize = 0, MetaRoot = 0, RecordsRoot = 0;
  {
    RawEnv Raw("GOOD.DAT");
    MDB_stat S{};
    ASSERT_EQ(mdb_env_stat(Raw.Env, &S), 0);
    PageSize = S.ms_psize;
    MDB_dbi Main = 0;
    ASSERT_EQ(mdb_dbi_open(Raw.Txn, nullptr, 0, &Main), 0);
    // A sub-database's record in the main database: its root page at byte 40, its depth
    // at byte 6.
    auto Root = [&](const char* Name, uint16_t& Depth) {
      MDB_val K{strlen(Name), const_cast<char*>(Name)}, V{};
      EXPECT_EQ(mdb_get(Raw.Txn, Main, &K, &V), 0);
      uint64_t R = 0;
      memcpy(&R, static_cast<char*>(V.mv_data) + 40, 8);
      memcpy(&Depth, static_cast<char*>(V.mv_data) + 6, 2);
      return R;
    };
    uint16_t Depth = 0;
    MetaRoot = Root("meta", Depth);
    RecordsRoot = Root("records", Depth);
    ASSERT_EQ(Depth, 2);  // a branch page over leaves
  }
  std::remove("GOOD.DAT-lock");
  auto Put16 = [](std::string& B, uint64_t At, uint16_t V) { memcpy(&B[At], &V, 2); };
  auto Put64 = [](std::string& B, uint64_t At, uint64_t V) { memcpy(&B[At], &V, 8); };
  auto Get16 = [&](uint64_t At) {
    uint16_t V = 0;
    memcpy(&V, &Good[At], 2);
    return V;
  };
  // The first node of a page: at the offset its page's first pointer (byte 16) holds.
  auto FirstNode = [&](uint64_t Page) { return Page * PageSize + Get16(Page * PageSize + 16); };
  struct Case {
    const char* Name;
    std::function<void(std::string&)> Damage;
    int16_t Open, Verify;
  };
  const Case Cases[] = {
      {"page size 0 in both meta pages",
       [&](std::string& B) {
         Put16(B, 40, 0);
         Put16(B, PageSize + 40, 0);
       },
       StNotRecordFile, StNotRecordFile},
      {"main tree's root past the file",
       [&](std::string& B) {
         for (uint64_t M : {uint64_t{0}, PageSize}) Put64(B, M + 128, 1 << 30);
       },
       StNotRecordFile, StNotRecordFile},
      {"meta tree's node off its page",
       [&](std::string& B) { Put16(B, MetaRoot * PageSize + 16, 0xFFF0); }, StNotRecordFile,
       StNotRecordFile},
      {"records' branch naming a page past the file",
       [&](std::string& B) { Put16(B, FirstNode(RecordsRoot) + 2, 0x7FFF); }, StOk,
       StNotRecordFile},
      {"free pages' list naming a page past the file",
       [&](std::string& B) {
         // The free tree's root in the meta page readers take (the free database's
         // record at byte 40, its root at 80); its first record: the transaction (an
         // 8-byte key), the count of pages, the pages.
         uint64_t Txn[2];
         memcpy(&Txn[0], &Good[144], 8);
         memcpy(&Txn[1], &Good[PageSize + 144], 8);
         uint64_t Meta = Txn[0] < Txn[1] ? PageSize : 0, Root = 0;
         memcpy(&Root, &Good[Meta + 80], 8);
         ASSERT_NE(Root, ~uint64_t{0});  // commits of the fill freed pages
         Put64(B, FirstNode(Root) + 8 + 8 + 8, uint64_t{1} << 40);
       },
       StNotRecordFile, StNotRecordFile},
      {"records' leaf with a key longer than its page",
       [&](std::string& B) {
         uint64_t Node = FirstNode(RecordsRoot);
         uint64_t Leaf = Get16(Node) | uint64_t{Get16(Node + 2)} << 16;
         Put16(B, FirstNode(Leaf) + 6, 0xFFFF);
       },
       StOk, StNotRecordFile},
  };
  for (const Case& C : Cases) {
    std::string Bad = Good;
    C.Damage(Bad);
    ASSERT_NE(Bad, Good) << C.Name;
    WriteFileBytes("BAD.DAT", Bad);
    {
      RmFile F;
      EXPECT_EQ(F.Open("bad.dat"), C.Open) << C.Name;
      if (C.Open == StOk) {
        EXPECT_EQ(F.Close(), StOk);
      }
    }
    RmFile V;
    EXPECT_EQ(V.Open("bad.dat", OpenVerify), C.Verify) << C.Name;
    std::remove("BAD.DAT-lock");
  }
  // The same file whole passes the same checks.
  RmFile V;
  EXPECT_EQ(V.Open("good.dat", OpenVerify), StOk);
  ASSERT_EQ(V.Close(), StOk);
}

TEST_F(LmdbStoreLocal, OwnerMode2IsRefusedWith41AndOtherModesWork) {
  ASSERT_EQ(RmCreate("small.dat", SmallSpec()), StOk);
  Fill("small.dat", 1, 3);
  RmFile F;
  ASSERT_EQ(F.Open("small.dat"), StOk);
  std::string Owner = "SECRET", Key = Owner;
  std::string Data = Owner;
  EXPECT_EQ(F.Call(OpSetOwner, Data, Key, 2), StNotAllowed);
  Data = Owner;
  Key = Owner;
  EXPECT_EQ(F.Call(OpSetOwner, Data, Key, 1), StOk);
  ASSERT_EQ(F.Close(), StOk);
  RmFile G;
  EXPECT_EQ(G.Open("small.dat", 0, "SECRET"), StOk);
  EXPECT_EQ(Scan(G, 0, 8).size(), 3u);
  ASSERT_EQ(G.Close(), StOk);
}

// A map of 1 MiB: writers grow it as the file grows; a transaction larger than the map
// answers 18 and takes nothing with it, and the next one finds a larger map. A process
// that had the file open with the small map follows the larger one.
TEST_F(LmdbStoreLocal, TheMapGrowsAndAnotherProcessFollowsIt) {
  setenv("RECMGR_LMDB_MAP_MB", "1", 1);
  // Records of 2000 bytes: a few hundred fill the map.
  ASSERT_EQ(RmCreate("small.dat", FileSpecBytes(2000, 4096, 1) + KeySpecBytes(1, 8, 0)), StOk);
  auto Big = [](int I) { return SmallRec(I) + std::string(1984, 'b'); };
  auto FillBig = [&](int From, int To) {
    RmFile F;
    ASSERT_EQ(F.Open("small.dat"), StOk);
    for (int I = From; I <= To; ++I) ASSERT_EQ(F.Insert(Big(I)), StOk) << I;
    ASSERT_EQ(F.Close(), StOk);
  };
  int Pipe[2], Back[2];
  ASSERT_EQ(pipe(Pipe), 0);
  ASSERT_EQ(pipe(Back), 0);
  pid_t Reader = Fork([&] {
    RmFile F;
    if (F.Open("small.dat") != StOk) _exit(2);
    char C = 0;
    if (write(Back[1], "r", 1) != 1 || read(Pipe[0], &C, 1) != 1) _exit(3);
    std::string Key(8, ' '), R;
    int N = 0;
    for (int16_t St = F.Get(OpGetFirst, 0, Key, R, 4096); St == StOk;
         St = F.Get(OpGetNext, 0, Key, R, 4096))
      ++N;
    _exit(N == 900 ? 0 : 4);
  });
  char C = 0;
  ASSERT_EQ(read(Back[0], &C, 1), 1);
  setenv("RECMGR_COMMIT", "each", 1);
  FillBig(1, 600);  // more than the map held
  setenv("RECMGR_COMMIT", "close", 1);
  RmFile F;
  ASSERT_EQ(F.Open("small.dat"), StOk);
  int16_t St = StOk;
  int I = 601;
  for (; I <= 100000 && St == StOk; ++I) St = F.Insert(Big(I));
  EXPECT_EQ(St, StDiskFull) << "at " << I;
  EXPECT_LT(I, 100000);
  ASSERT_EQ(F.Close(), StOk);
  FillBig(601, 900);  // the next transaction grew the map first
  ASSERT_EQ(write(Pipe[1], "g", 1), 1);
  EXPECT_EQ(ExitCode(Reader), 0);
}

// With a file size limit, the write that meets it answers 18 and the file keeps what
// was committed before.
TEST_F(LmdbStoreLocal, AFullDiskAnswers18AndTheFileKeepsItsCommittedPrefix) {
  ASSERT_EQ(RmCreate("small.dat", SmallSpec()), StOk);
  int Code = InChild([] {
    signal(SIGXFSZ, SIG_IGN);
    rlimit Limit{512 * 1024, 512 * 1024};
    setrlimit(RLIMIT_FSIZE, &Limit);
    setenv("RECMGR_COMMIT", "each", 1);
    RmFile F;
    if (F.Open("small.dat") != StOk) return 2;
    for (int I = 1; I < 100000; ++I) {
      int16_t St = F.Insert(SmallRec(I));
      if (St == StDiskFull) return 0;
      if (St != StOk) return 10 + St;
    }
    return 4;
  });
  ASSERT_EQ(Code, 0);
  RmFile V;
  ASSERT_EQ(V.Open("small.dat", OpenVerify), StOk);
  std::vector<std::string> Got = Scan(V, 0, 8);
  ASSERT_FALSE(Got.empty());
  for (std::size_t I = 0; I < Got.size(); ++I)
    ASSERT_EQ(Got[I].substr(0, 16), SmallRec(static_cast<int>(I) + 1));
  ASSERT_EQ(V.Close(), StOk);
}

// A file filled from empty in one transaction (commit at close) holds the entries of its
// key with duplicates back and puts them in at the end: whatever reads or changes them
// first sees every entry in its order, duplicates in the order they got their value;
// LMDB reads the key's sub-database the same; a fill that never commits leaves the file
// empty.
TEST_F(LmdbStoreLocal, AFillFromEmptyGivesEveryKeyItsEntriesInOrder) {
  setenv("RECMGR_COMMIT", "close", 1);
  const std::string Spec = FileSpecBytes(16, 512, 2) + KeySpecBytes(1, 8, 0) +
                           KeySpecBytes(9, 4, KfDuplicates | KfModifiable);
  ASSERT_EQ(RmCreate("small.dat", Spec), StOk);
  // The records in the order key 1 must give them: by value, then as they got it.
  std::vector<std::pair<std::string, std::vector<std::string>>> Model;
  auto Put = [&](const std::string& R) {
    std::string V = R.substr(8, 4);
    auto It = std::find_if(Model.begin(), Model.end(), [&](auto& E) { return E.first == V; });
    if (It == Model.end()) It = Model.insert(Model.end(), {V, {}});
    It->second.push_back(R);
  };
  auto Expected = [&] {
    auto M = Model;
    std::sort(M.begin(), M.end());
    std::vector<std::string> Out;
    for (auto& E : M) Out.insert(Out.end(), E.second.begin(), E.second.end());
    return Out;
  };
  auto Drop = [&](const std::string& R) {
    for (auto& E : Model) std::erase(E.second, R);
  };
  RmFile F;
  ASSERT_EQ(F.Open("small.dat"), StOk);
  for (int J = 0; J < 300; ++J) {
    std::string R = SmallRec((J * 37) % 300 + 1);
    ASSERT_EQ(F.Insert(R), StOk) << J;
    Put(R);
  }
  // A read along the key within the transaction, then changes of its entries.
  EXPECT_EQ(Scan(F, 1, 4), Expected());
  std::string Key = SmallRec(5).substr(0, 8), Rec;
  ASSERT_EQ(F.Get(OpGetEqual, 0, Key, Rec), StOk);
  std::string Moved = Rec;
  Moved.replace(8, 4, "0003");
  ASSERT_EQ(F.Update(Moved), StOk);
  Drop(Rec);
  Put(Moved);
  Key = SmallRec(6).substr(0, 8);
  ASSERT_EQ(F.Get(OpGetEqual, 0, Key, Rec), StOk);
  ASSERT_EQ(F.Delete(), StOk);
  Drop(Rec);
  for (int I = 301; I <= 340; ++I) {
    ASSERT_EQ(F.Insert(SmallRec(I)), StOk) << I;
    Put(SmallRec(I));
  }
  ASSERT_EQ(F.Close(), StOk);

  RmFile G;
  ASSERT_EQ(G.Open("small.dat"), StOk);
  EXPECT_EQ(Scan(G, 1, 4), Expected());
  EXPECT_EQ(Scan(G, 0, 8).size(), 339u);
  ASSERT_EQ(G.Close(), StOk);
  {
    RawEnv Raw("SMALL.DAT");
    MDB_dbi Key1 = 0;
    ASSERT_EQ(mdb_dbi_open(Raw.Txn, "key.1", 0, &Key1), 0);
    MDB_stat S{};
    ASSERT_EQ(mdb_stat(Raw.Txn, Key1, &S), 0);
    EXPECT_EQ(S.ms_entries, 339u);
  }

  // A second fill from empty that ends without a commit leaves nothing behind.
  ASSERT_EQ(RmCreate("other.dat", Spec), StOk);
  EXPECT_EQ(InChild([] {
              RmFile H;
              if (H.Open("other.dat") != StOk) return 2;
              for (int I = 1; I <= 200; ++I)
                if (H.Insert(SmallRec(I)) != StOk) return 3;
              _exit(0);  // no close: the transaction is never committed
            }),
            0);
  RmFile H;
  ASSERT_EQ(H.Open("other.dat"), StOk);
  EXPECT_TRUE(Scan(H, 1, 4).empty());
  ASSERT_EQ(H.Close(), StOk);
}

// A connection that appends at the end of a unique key knows the key's largest value
// only as long as nothing else committed: a value another process deleted since (or
// one this connection deleted itself) is taken again, one it added is refused.
TEST_F(LmdbStoreLocal, AUniqueKeyAtItsEndFollowsWhatOthersCommitted) {
  setenv("RECMGR_COMMIT", "each", 1);
  ASSERT_EQ(RmCreate("small.dat", SmallSpec()), StOk);
  RmFile F;
  ASSERT_EQ(F.Open("small.dat"), StOk);
  for (int I = 1; I <= 10; ++I) ASSERT_EQ(F.Insert(SmallRec(I)), StOk) << I;
  EXPECT_EQ(F.Insert(SmallRec(10)), StDuplicate);
  EXPECT_EQ(InChild([] {
              RmFile G;
              if (G.Open("small.dat") != StOk) return 2;
              std::string Key = SmallRec(10).substr(0, 8), Rec;
              if (G.Get(OpGetEqual, 0, Key, Rec) != StOk || G.Delete() != StOk) return 3;
              if (G.Insert(SmallRec(11)) != StOk) return 4;
              return G.Close() == StOk ? 0 : 5;
            }),
            0);
  EXPECT_EQ(F.Insert(SmallRec(11)), StDuplicate);
  EXPECT_EQ(F.Insert(SmallRec(10)), StOk);
  std::string Key = SmallRec(11).substr(0, 8), Rec;
  ASSERT_EQ(F.Get(OpGetEqual, 0, Key, Rec), StOk);
  ASSERT_EQ(F.Delete(), StOk);
  EXPECT_EQ(F.Insert(SmallRec(11)), StOk);
  EXPECT_EQ(F.Insert(SmallRec(12)), StOk);
  EXPECT_EQ(Scan(F, 0, 8).size(), 12u);
  ASSERT_EQ(F.Close(), StOk);
}
