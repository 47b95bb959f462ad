// The DOS rename: messages, letter case, companions, and never replacing a file.
#include <gtest/gtest.h>

#include <stdlib.h>

#include <filesystem>

#include "dos/Rename.h"
#include "dos/RunError.h"
#include "recmgr/RecordManager.h"
#include "tests/support/TempDir.h"

namespace fs = std::filesystem;

namespace {

using namespace dos;

// The cases share one set of files, so a refusal that changed anything would also upset the cases
// after it.
TEST(Rename, RefusalsGiveTheirMessagesAndChangeNothing) {
  TempDir Dir(true);
  fs::create_directories("Other");
  fs::create_directories("Hist");
  // P and R map to two directories under the same temporary one, so "Rename across disks" has to
  // come from the drives in the names and not from a host rename that fails between file systems.
  setenv("RECMGR_DRIVE_P", (Dir.Path() / "Hist").c_str(), 1);
  setenv("RECMGR_DRIVE_R", (Dir.Path() / "Other").c_str(), 1);
  unsetenv("RECMGR_DRIVE_U");
  WriteFileBytes("QavHist.Dat", "old");
  WriteFileBytes("OldHist.dat", "keep");
  WriteFileBytes("Hist/A.DAT", "a");
  struct Case {
    const char *From, *To, *Message;
  } Cases[] = {
      {"QAVHist.DAT", "OLDHist.DAT", "File already exists"},  // the target in another case
      {"QAVHist.DAT", "qavhist.DAT", "File already exists"},  // its own name in another case
      {"QAVHist.DAT", "oldhist.dat", "File already exists"},
      {"missing.dat", "new.dat", "File not found"},
      {"nodir\\qavhist.dat", "new.dat", "Path not found"},
      {"qavhist.dat", "nodir\\new.dat", "Path not found"},
      {"qavhist.dat\\x", "new.dat", "Path not found"},
      {"p:a.dat", "r:a.dat", "Rename across disks"},
      {"bad|name", "new.dat", "Bad file name"},
      {"qavhist.dat", "new*.dat", "Bad file name"},
      {"", "new.dat", "Bad file name"},
      {"u:a.dat", "u:b.dat", "Illegal function call"},  // a drive that maps to nothing
  };
  for (const Case& C : Cases) {
    EXPECT_STREQ(RenameMessage(DosRenameFile(C.From, C.To, RecordFileCompanions())), C.Message)
        << C.From << " " << C.To;
  }
  EXPECT_EQ(ReadFileBytes("QavHist.Dat"), "old");
  EXPECT_EQ(ReadFileBytes("OldHist.dat"), "keep");
  EXPECT_EQ(ReadFileBytes("Hist/A.DAT"), "a");
  // The four entries are Hist, Other, QavHist.Dat and OldHist.dat; a fifth would be a new name
  // left behind by a refused rename.
  EXPECT_EQ(std::distance(fs::directory_iterator("."), fs::directory_iterator()), 4);
  EXPECT_TRUE(fs::is_empty("Other"));
  unsetenv("RECMGR_DRIVE_P");
  unsetenv("RECMGR_DRIVE_R");
}

TEST(Rename, RefusalsSayTheRealCause) {
  TempDir Dir(true);
  WriteFileBytes("from.dat", "from");
  WriteFileBytes("To.Dat", "to");
  // Only the companion exists, with no other.dat beside it, so the second refusal below can come
  // from nothing but this file.
  WriteFileBytes("other.dat-wal", "stale");
  std::string Why;
  // The target is asked for as TO.DAT, but the cause names the entry as the disk spells it,
  // To.Dat.
  EXPECT_EQ(DosRenameFile("from.dat", "TO.DAT", RecordFileCompanions(), &Why),
            RenameResult::AlreadyExists);
  EXPECT_EQ(Why, "To.Dat exists already");
  EXPECT_EQ(RenameHostFile("from.dat", "other.dat", RecordFileCompanions(), &Why),
            RenameResult::AlreadyExists);
  EXPECT_EQ(Why, "other.dat-wal exists already");
  try {
    DosRename("from.dat", "to.dat", RecordFileCompanions());
    FAIL() << "no run-time error";
  } catch (const RunTimeError& Err) {
    // The report joins the message, the calling function, the two names as the caller wrote them,
    // and last the cause with the spelling found on disk.
    EXPECT_EQ(RunErrorReport(Err),
              "Run-time error: File already exists in TestBody: renaming from.dat to to.dat: "
              "To.Dat exists already");
  }
}

TEST(Rename, MovesTheFileUnderTheUpperCaseNameWithItsCompanions) {
  TempDir Dir(true);
  WriteFileBytes("qavhist.dat", "main");
  WriteFileBytes("qavhist.dat-wal", "wal");
  WriteFileBytes("qavhist.dat-journal", "journal");
  // Both names are resolved without regard to case: the source finds qavhist.dat, and the free
  // target becomes OLDHIST.DAT. The companions' suffixes are added to that name unchanged, which
  // gives OLDHIST.DAT-wal with a lower-case ending.
  EXPECT_EQ(DosRenameFile("QAVHist.DAT", "OLDHist.DAT", RecordFileCompanions()),
            RenameResult::Done);
  EXPECT_EQ(ReadFileBytes("OLDHIST.DAT"), "main");
  EXPECT_EQ(ReadFileBytes("OLDHIST.DAT-wal"), "wal");
  EXPECT_EQ(ReadFileBytes("OLDHIST.DAT-journal"), "journal");
  // The source had no -shm file; a companion that is absent neither stops the rename nor gets
  // created.
  EXPECT_FALSE(fs::exists("OLDHIST.DAT-shm"));
  // Three entries in all prove that the old names are gone, so the files were moved and not
  // copied.
  EXPECT_EQ(std::distance(fs::directory_iterator("."), fs::directory_iterator()), 3);
}

TEST(Rename, NeverReplacesAFileOrACompanion) {
  TempDir Dir(true);
  WriteFileBytes("from.dat", "from");
  WriteFileBytes("from.dat-wal", "from wal");
  WriteFileBytes("to.dat", "to");
  // Straight to the host rename, past the DOS name check: the rename itself refuses.
  EXPECT_EQ(RenameHostFile("from.dat", "to.dat", RecordFileCompanions()),
            RenameResult::AlreadyExists);
  EXPECT_EQ(ReadFileBytes("to.dat"), "to");
  // A leftover companion under the new name would be taken for the moved file's own.
  WriteFileBytes("other.dat-shm", "stale");
  EXPECT_EQ(RenameHostFile("from.dat", "other.dat", RecordFileCompanions()),
            RenameResult::AlreadyExists);
  // The main file's new name was free, so this shows that a blocked companion name also keeps the
  // main file from moving.
  EXPECT_FALSE(fs::exists("other.dat"));
  EXPECT_EQ(ReadFileBytes("from.dat"), "from");
  EXPECT_EQ(ReadFileBytes("from.dat-wal"), "from wal");
}

TEST(Rename, AFailedCompanionMovePutsEverythingBack) {
  TempDir Dir(true);
  WriteFileBytes("a", "main");
  WriteFileBytes("a-wal", "wal");
  WriteFileBytes("a-journal", "journal");
  // The longest name a directory entry can have with "-wal" after it: the journal's
  // name under it is too long, so that move fails after the others have been made.
  std::string Long(255 - 4, 'L');
  // Long has 251 bytes: with "-wal" it reaches exactly 255 and fits, with "-journal" it would need
  // 259. The name that is too long comes back as BadName.
  EXPECT_EQ(RenameHostFile("a", Long, RecordFileCompanions()), RenameResult::BadName);
  EXPECT_EQ(ReadFileBytes("a"), "main");
  EXPECT_EQ(ReadFileBytes("a-wal"), "wal");
  EXPECT_EQ(ReadFileBytes("a-journal"), "journal");
  // The count catches a file left under the long name even when all three old names are back.
  EXPECT_EQ(std::distance(fs::directory_iterator("."), fs::directory_iterator()), 3);
}

// The call has a function of its own because the error's place is the function that calls
// DosRename; made in the test itself, it would give TestBody.
void RenameInPlace() { DosRename("missing.dat", "new.dat", RecordFileCompanions()); }

TEST(Rename, RefusalEndsTheProgramWithTheRunTimeErrorAtTheCaller) {
  TempDir Dir(true);
  try {
    RenameInPlace();
    FAIL() << "no run-time error";
  } catch (const RunTimeError& Err) {
    // The message stays bare so that it can be compared as a whole; the file names travel apart
    // from it in Detail.
    EXPECT_STREQ(Err.what(), "File not found");
    EXPECT_EQ(Err.Place, "RenameInPlace");  // the procedure, no signature, no source line
    EXPECT_EQ(Err.Detail, "renaming missing.dat to new.dat");
  }
}

}  // namespace
