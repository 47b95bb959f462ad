// DOS names on a case-sensitive file system.
#include <gtest/gtest.h>

#include <stdlib.h>
#include <filesystem>

#include "dos/DosPath.h"
#include "tests/support/TempDir.h"

namespace fs = std::filesystem;

namespace {

using namespace dos;

TEST(DosPath, ResolvesEveryComponentWithoutRegardToCase) {
  TempDir Dir(true);
  fs::create_directories("Data/Sub");
  WriteFileBytes("Data/Sub/QavHist.Dat", "x");
  std::string Host;
  // A component that exists takes its spelling from the disk, and a missing last one is put in
  // upper case: data\SUB\new.dat gives Data/Sub/NEW.DAT with NotFound. A missing directory on the
  // way gives PathNotFound instead.
  struct Case {
    const char* Name;
    DosPathStatus Status;
    const char* Host;
  } Cases[] = {
      {"qavhist.dat", DosPathStatus::NotFound, "QAVHIST.DAT"},
      {"data\\sub\\QAVHIST.DAT", DosPathStatus::Found, "Data/Sub/QavHist.Dat"},
      {"DATA/SUB/qavhist.dat", DosPathStatus::Found, "Data/Sub/QavHist.Dat"},
      {"data\\SUB\\new.dat", DosPathStatus::NotFound, "Data/Sub/NEW.DAT"},
      {"data\\nosub\\new.dat", DosPathStatus::PathNotFound, ""},
      {"data\\sub\\qavhist.dat\\x", DosPathStatus::PathNotFound, ""},  // a file on the way
      {"", DosPathStatus::BadName, ""},
      {"bad|name", DosPathStatus::BadName, ""},
      {"q:file.dat", DosPathStatus::BadDrive, ""},
  };
  // A mapping inherited from the environment would keep q:file.dat from giving BadDrive.
  unsetenv("RECMGR_DRIVE_Q");
  for (auto& C : Cases) {
    Host.clear();
    EXPECT_EQ(ResolveDosPath(C.Name, Host), C.Status) << C.Name;
    // An empty expected Host means that the output is not checked, not that it must be empty.
    if (*C.Host) {
      EXPECT_EQ(Host, C.Host) << C.Name;
    }
  }
}

TEST(DosPath, ExactMatchWinsAndTiesGoToTheFirstInByteOrder) {
  TempDir Dir(true);
  WriteFileBytes("abc.dat", "1");
  WriteFileBytes("ABC.DAT", "2");
  WriteFileBytes("Abc.dat", "3");
  std::string Host;
  EXPECT_EQ(ResolveDosPath("Abc.dat", Host), DosPathStatus::Found);
  EXPECT_EQ(Host, "Abc.dat");
  // No entry is spelled aBC.dat, so byte order decides among the three: upper-case letters sort
  // before lower-case ones, which puts ABC.DAT ahead of Abc.dat and abc.dat.
  EXPECT_EQ(ResolveDosPath("aBC.dat", Host), DosPathStatus::Found);
  EXPECT_EQ(Host, "ABC.DAT");
}

TEST(DosPath, DrivesMapThroughTheEnvironment) {
  TempDir Dir;
  fs::create_directories(Dir.Path() / "Hist");
  setenv("RECMGR_DRIVE_D", Dir.Path().c_str(), 1);
  std::string Host;
  EXPECT_EQ(ResolveDosPath("d:\\hist\\f.dat", Host), DosPathStatus::NotFound);
  EXPECT_EQ(Host, (Dir.Path() / "Hist" / "F.DAT").string());
  // Without a backslash after the colon the name still starts at the mapped directory.
  EXPECT_EQ(ResolveDosPath("D:f.dat", Host), DosPathStatus::NotFound);
  EXPECT_EQ(Host, (Dir.Path() / "F.DAT").string());
  unsetenv("RECMGR_DRIVE_D");
}

TEST(DosPath, SplitsDirectoryAndName) {
  struct Case {
    const char *Name, *Dir, *Last;
  } Cases[] = {
      {"B.DAT", "", "B.DAT"},     {"C:\\A\\B.DAT", "C:\\A", "B.DAT"},
      {"\\B.DAT", "\\", "B.DAT"}, {"C:B.DAT", "C:", "B.DAT"},
      {"a/b/c", "a/b", "c"},      {"C:\\B", "C:\\", "B"},
  };
  for (auto& C : Cases) {
    std::string Dir, Last;
    // The separator before the last name is dropped unless it is the root: C:\A\B.DAT gives C:\A,
    // but C:\B keeps C:\.
    SplitDosPath(C.Name, Dir, Last);
    EXPECT_EQ(Dir, C.Dir) << C.Name;
    EXPECT_EQ(Last, C.Last) << C.Name;
  }
}

}  // namespace
