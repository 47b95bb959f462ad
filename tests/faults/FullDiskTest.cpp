// One writer fills a small file system (an 8 MiB tmpfs). Whatever the commit policy,
// what the file keeps afterwards is a prefix of what was acknowledged (what is lost is
// the last acknowledged changes, never some before others that are kept), and once a
// write has failed no write of that file answers 0 again until it is closed, not even
// when the disk has room again.
#include <gtest/gtest.h>
#include <sys/mman.h>
#include <sys/mount.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <string>

#include "recmgr/RecMgrCodes.h"
#include "tests/recmgr/Processes.h"
#include "tests/recmgr/RmTest.h"

namespace fs = std::filesystem;

namespace {

// What the writer saw, in memory it shares with the test.
struct Seen {
  int64_t Acked = 0;        // the last record whose insert answered 0
  int64_t FirstFailed = 0;  // the record whose write failed first
  int16_t Failure = 0;      // ... and its status
  int64_t ZeroAfter = 0;    // inserts answered 0 after the first failure
  int64_t OtherAfter = 0;   // ... answered anything but that failure
  int64_t TriedAfter = 0;
  int64_t StatAfter = -1;  // the record count Stat gave after the failure
};

// Record I: its number in the first 12 bytes (key 0, in the order of I), the other
// keys varied so that every commit touches pages all over the file.
std::string Numbered(int64_t I) {
  std::string Head = std::to_string(I);
  std::string R = Rec("N" + std::string(11 - Head.size(), '0') + Head, 245);
  uint64_t X = static_cast<uint64_t>(I) * 0x9E3779B97F4A7C15ull;
  for (std::size_t P = 16; P < 108; ++P, X = X * 6364136223846793005ull + 1)
    R[P] = static_cast<char>('A' + (X >> 59));
  return R;
}

// An 8 MiB tmpfs at Dir, unmounted at the end.
class SmallDisk {
 public:
  explicit SmallDisk(const std::string& Dir) : Path(Dir) {
    fs::create_directory(Path);
    Mounted = mount("tmpfs", Path.c_str(), "tmpfs", 0, "size=8m") == 0;
  }
  ~SmallDisk() {
    if (Mounted) umount2(Path.c_str(), MNT_DETACH);
  }
  std::string Path;
  bool Mounted = false;
};

// Inserts until a write fails (at most 30 s), then frees room on the disk and goes on
// inserting for three commit windows.
void Writer(Seen& S, const std::string& Filler) {
  RmFile F;
  if (F.Open("disk/full.dat") != StOk) _exit(2);
  auto Stop = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  int64_t I = 1;
  for (; std::chrono::steady_clock::now() < Stop; ++I) {
    int16_t St = F.Insert(Numbered(I));
    if (St == StOk) {
      S.Acked = I;
      continue;
    }
    S.FirstFailed = I;
    S.Failure = St;
    break;
  }
  if (S.FirstFailed == 0) _exit(3);
  // Reads go on: Stat tells how much of the file is kept.
  std::string Stat;
  if (F.Stat(Stat) == StOk && Stat.size() >= 10)
    S.StatAfter = static_cast<uint8_t>(Stat[6]) | static_cast<uint8_t>(Stat[7]) << 8 |
                  static_cast<uint8_t>(Stat[8]) << 16 |
                  int64_t{static_cast<uint8_t>(Stat[9])} << 24;
  fs::remove(Filler);
  auto Until = std::chrono::steady_clock::now() + std::chrono::milliseconds(300);
  while (std::chrono::steady_clock::now() < Until) {
    int16_t St = F.Insert(Numbered(++I));
    ++S.TriedAfter;
    if (St == StOk) ++S.ZeroAfter;
    if (St != S.Failure) ++S.OtherAfter;
  }
  (void)F.Close();  // its checkpoint may find the disk full: the log keeps the file
  _exit(0);
}

class FullDisk : public testing::TestWithParam<const char*> {
 protected:
  void SetUp() override { RecMgrLoad(); }
  TempDir Dir{true};
};

}  // namespace

TEST_P(FullDisk, KeepsAPrefixOfTheAcknowledgedAndAcknowledgesNothingAfterAFailure) {
  if (geteuid() != 0) GTEST_SKIP() << "mounting the small tmpfs takes root";
  SmallDisk Disk(Dir / "disk");
  ASSERT_TRUE(Disk.Mounted) << "mount -t tmpfs -o size=8m failed: " << std::strerror(errno);
  std::string Filler = Disk.Path + "/filler";
  WriteFileBytes(Filler, std::string(1 << 20, 'f'));
  ASSERT_EQ(RmCreate("disk/full.dat", HistorySpec()), StOk);

  auto* S = static_cast<Seen*>(
      mmap(nullptr, sizeof(Seen), PROT_READ | PROT_WRITE, MAP_SHARED | MAP_ANONYMOUS, -1, 0));
  ASSERT_NE(S, MAP_FAILED);
  *S = Seen{};
  int Code = ExitCode(Fork([&] {
    setenv("RECMGR_COMMIT", GetParam(), 1);
    // Many windows before the disk is full: the first one alone would fill it.
    setenv("RECMGR_COMMIT_MS", "5", 1);
    Writer(*S, Filler);
  }));
  ASSERT_EQ(Code, 0) << "2: no open, 3: the disk never filled";
  EXPECT_EQ(S->Failure, StDiskFull);
  EXPECT_GT(S->Acked, 0);
  EXPECT_GT(S->TriedAfter, 0);
  EXPECT_EQ(S->ZeroAfter, 0) << "of " << S->TriedAfter << " inserts after the failure";
  EXPECT_EQ(S->OtherAfter, 0);

  // The file opens and holds records 1 to Kept, each where key 0 puts it.
  RmFile F;
  ASSERT_EQ(F.Open("disk/full.dat", OpenVerify), StOk);
  std::string Key(12, '\0'), R;
  int64_t Kept = 0;
  for (int16_t Op = OpGetFirst;; Op = OpGetNext) {
    int16_t St = F.Get(Op, 0, Key, R, 245);
    if (St == StEndOfFile) break;
    ASSERT_EQ(St, StOk);
    ++Kept;
    ASSERT_TRUE(R == Numbered(Kept))
        << "a hole before record " << Kept << ": found " << R.substr(0, 12);
  }
  (void)F.Close();
  EXPECT_LE(Kept, S->Acked);
  EXPECT_EQ(Kept, S->StatAfter) << "Stat after the failure told another count";
  EXPECT_GT(Kept, 0) << "no window was committed before the disk was full";
  // Under each every acknowledged insert was committed before its answer.
  if (std::string(GetParam()) == "each") {
    EXPECT_EQ(Kept, S->Acked);
  }
  std::printf("%s: %lld acknowledged, %lld kept, %lld refused after the failure\n", GetParam(),
              static_cast<long long>(S->Acked), static_cast<long long>(Kept),
              static_cast<long long>(S->TriedAfter));
  munmap(S, sizeof(Seen));
}

INSTANTIATE_TEST_SUITE_P(Policies, FullDisk, testing::Values("group", "each"),
                         [](const auto& Info) { return std::string(Info.param); });
