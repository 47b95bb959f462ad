// The existence test on a Linux directory.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>

#include "dos/FileExists.h"
#include "tests/support/TempDir.h"

namespace fs = std::filesystem;

namespace {

using namespace dos;

TEST(FileExists, FindsFilesButNoOtherEntries) {
  TempDir Dir(true);
  WriteFileBytes("QAVHIST.DAT", "x");
  WriteFileBytes("ro.dat", "x");
  chmod("ro.dat", 0444);
  WriteFileBytes("none.dat", "x");
  chmod("none.dat", 0);
  fs::create_directory("adir.dat");
  fs::create_directories("Sub/Deeper");
  WriteFileBytes("Sub/Inner.Dat", "x");
  WriteFileBytes("[x].dat", "x");
  ASSERT_EQ(mkfifo("pipe.dat", 0600), 0);
  fs::create_symlink("QAVHIST.DAT", "link.dat");
  fs::create_symlink("gone.dat", "dead.dat");
  fs::create_symlink("adir.dat", "dirlink.dat");

  struct Case {
    std::string Name;
    int16_t Result;
  } Cases[] = {
      {"qavhist.dat", -1},
      {"QAVHist.DAT", -1},
      {"ro.dat", -1},    // read-only
      {"none.dat", -1},  // no permission bits at all
      {"adir.dat", 0},   // a directory is never found
      {"dirlink.dat", 0},
      {"pipe.dat", 0},
      {"link.dat", -1},
      {"dead.dat", 0},
      {"sub\\inner.dat", -1},
      {"SUB/INNER.DAT", -1},
      {"sub\\deeper", 0},
      {"nosub\\inner.dat", 0},
      {"qavhist.dat\\x", 0},
      {"missing.dat", 0},
      {"qavhist.dat ", 0},  // blanks are part of the name
      {"", 0},
      {std::string("qavhist.dat\0", 12), -1},  // ends in its own terminator
      {std::string("qavhist.dat\0junk", 16), -1},
      {std::string("\0", 1), 0},
      {"q*.dat", -1},
      {"QAV?IST.*", -1},
      {"*.DAT", -1},
      {"adir.*", 0},  // only the directory matches
      {"*.xyz", 0},
      {"s*\\inner.dat", 0},  // wildcards only in the last component
      {"[x].dat", -1},       // DOS has no bracket patterns
      {"[X]*", -1},
      {"[a-z]*", 0},
      {"bad|name.dat", 0},
      {"sub\\", 0},
  };
  for (const Case& C : Cases) EXPECT_EQ(FileExists(C.Name), C.Result) << "name '" << C.Name << "'";
}

TEST(FileExists, UnreadableDirectoryGivesZero) {
  TempDir Dir(true);
  fs::create_directory("locked");
  WriteFileBytes("locked/f.dat", "x");
  chmod("locked", 0);
  chmod(".", 0755);
  // Permissions bind every user but root: as root, the test looks as user nobody.
  pid_t Child = fork();
  if (Child == 0) {
    if (geteuid() == 0 && setuid(65534) != 0) _exit(2);
    _exit(FileExists("locked\\*.dat") == 0 ? 0 : 1);
  }
  int Status = 0;
  waitpid(Child, &Status, 0);
  chmod("locked", 0700);
  ASSERT_TRUE(WIFEXITED(Status));
  EXPECT_EQ(WEXITSTATUS(Status), 0);
}

TEST(FileExists, ListsEveryEntryOfTheNameInAnyCase) {
  TempDir Dir(true);
  WriteFileBytes("qavhist.dat", "1");
  WriteFileBytes("QAVHIST.DAT", "2");
  fs::create_directory("QavHist.Dat");
  WriteFileBytes("other.dat", "3");
  auto Found = DosMatches("qavhist.dat");
  std::sort(Found.begin(), Found.end());
  EXPECT_EQ(Found, (std::vector<std::string>{"QAVHIST.DAT", "QavHist.Dat", "qavhist.dat"}));
  EXPECT_TRUE(DosMatches("nothing.dat").empty());
}

}  // namespace
