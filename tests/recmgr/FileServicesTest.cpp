// File Services (90) on the real record manager: holds against other programs,
// journals and identity, wherever the file lies (a directory, or the server when the
// tests run against one).
#include <sqlite3.h>

#include "recmgr/FileServices.h"
#include "tests/recmgr/Counters.h"
#include "tests/recmgr/RmTest.h"
#include "tests/support/ChildHold.h"

namespace {

class FileServices : public RmTest {};
using FileServicesLocal = FileServices;  // a local file's own database

TEST_F(FileServices, JournalsAreWrittenReadAndRemovedByName) {
  std::string Body, Why;
  EXPECT_EQ(recmgr::ReadJournal("STEPS.JNL", Body), StFileNotFound);
  ASSERT_EQ(recmgr::WriteJournal("STEPS.JNL", "first\nsecond\n", Why), StOk) << Why;
  ASSERT_EQ(recmgr::ReadJournal("steps.jnl", Body), StOk);  // names have no letter case
  EXPECT_EQ(Body, "first\nsecond\n");
  ASSERT_EQ(recmgr::WriteJournal("STEPS.JNL", "again", Why), StOk) << Why;
  ASSERT_EQ(recmgr::ReadJournal("STEPS.JNL", Body), StOk);
  EXPECT_EQ(Body, "again");
  EXPECT_EQ(recmgr::RemoveJournal("STEPS.JNL", Why), StOk) << Why;
  EXPECT_EQ(recmgr::ReadJournal("STEPS.JNL", Body), StFileNotFound);
  EXPECT_EQ(recmgr::RemoveJournal("STEPS.JNL", Why), StOk);  // gone already
}

TEST_F(FileServices, IdentityNamesTheFileNotTheName) {
  ASSERT_EQ(MakeCounters("a.dat", 1), StOk);
  ASSERT_EQ(MakeCounters("b.dat", 1), StOk);
  std::string A, B, Again;
  ASSERT_EQ(recmgr::FileIdentity("A.DAT", A), StOk);
  ASSERT_EQ(recmgr::FileIdentity("b.dat", B), StOk);
  EXPECT_FALSE(A.empty());
  EXPECT_NE(A, B);
  ASSERT_EQ(recmgr::FileIdentity("a.dat", Again), StOk);
  EXPECT_EQ(A, Again);
  EXPECT_EQ(recmgr::FileIdentity("none.dat", Again), StFileNotFound);
}

TEST_F(FileServices, AHoldAloneKeepsOutEveryOtherOpenAndMeetsEveryOtherOne) {
  ASSERT_EQ(MakeCounters("held.dat", 2), StOk);
  std::string Why;
  {
    // Another program has the file open through the record manager.
    ChildHold Other([] {
      static RmFile F;
      return F.Open("held.dat") == StOk;
    });
    ASSERT_TRUE(Other.Holding);
    EXPECT_EQ(recmgr::HoldAlone("held.dat", Why), StFileInUse);
    EXPECT_NE(Why.find("open through the record manager"), std::string::npos) << Why;
  }
  ASSERT_EQ(recmgr::HoldAlone("held.dat", Why), StOk) << Why;
  EXPECT_EQ(recmgr::HoldAlone("held.dat", Why), StOk);  // already this program's
  EXPECT_TRUE(recmgr::HeldThroughout("held.dat"));
  {
    ChildHold Other([] {
      RmFile F;
      return F.Open("held.dat") == StFileInUse;
    });
    EXPECT_TRUE(Other.Holding);
  }
  recmgr::LetGoAll("held.dat");
  RmFile F;
  EXPECT_EQ(F.Open("held.dat"), StOk);
  EXPECT_EQ(recmgr::HoldAlone("nothing.dat", Why), StFileNotFound);
}

TEST_F(FileServicesLocal, AHoldAloneMeetsARawDatabaseConnection) {
  ASSERT_EQ(MakeCounters("raw.dat", 1), StOk);
  std::string Why;
  ChildHold Other([] {
    static sqlite3* Db = nullptr;
    return sqlite3_open("RAW.DAT", &Db) == SQLITE_OK &&  // as Create named it
           sqlite3_exec(Db, "BEGIN; SELECT count(*) FROM recfile;", nullptr, nullptr, nullptr) ==
               SQLITE_OK;
  });
  ASSERT_TRUE(Other.Holding);
  EXPECT_EQ(recmgr::HoldAlone("raw.dat", Why), StFileInUse);
  EXPECT_NE(Why.find("open as an SQLite database"), std::string::npos) << Why;
}

TEST_F(FileServices, AnUnknownServiceOrABadNameIsRefused) {
  std::string PosBlock(PosBlockLen, '\0'), Key = "a.dat";
  uint8_t Area[16] = {};
  int16_t Len = 0, Status = 0;
  RecMgrCall(OpFileServices, Status, PosBlock, Area, sizeof Area, Len, Key, 99);
  EXPECT_EQ(Status, StBadKeyNum);
  std::string Why;
  EXPECT_EQ(recmgr::WriteJournal("", "text", Why), StBadFileName);
  // A name longer than a key buffer is refused, never cut to another file's name.
  ASSERT_EQ(MakeCounters("a.dat", 1), StOk);
  std::string Id;
  EXPECT_EQ(recmgr::FileIdentity("a.dat" + std::string(300, ' '), Id), StBadFileName);
}

}  // namespace
