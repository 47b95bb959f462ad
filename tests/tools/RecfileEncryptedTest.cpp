// recfile stat on an encrypted file: it says so, with the owner name from the
// environment, and never shows the name.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "protr/PROTR.h"
#include "recmgr/RecordManager.h"
#include "tests/support/TempDir.h"
#include "tests/tools/RecfileRun.h"
#include "tests/tools/TestHelpers.h"

namespace {

#ifdef RECFILE_PATH

// The file is created by the tool, then given an owner by library calls in this process, and read
// by the tool again.
TEST(RecfileEncrypted, StatSaysTheFileIsEncrypted) {
  TempDir Dir(true);
  ASSERT_EQ(RunRecfile(Dir, "create sealed.dat --record-length 20 --key 1:4:0").Exit, 0);
  // Without this check, a stat that printed "encrypted" for any file would also pass below.
  EXPECT_FALSE(Contains(RunRecfile(Dir, "stat sealed.dat").Out, "encrypted"));
  BtrRestartLibrary();
  RecMgrLoad();
  std::string Name = "sealed.dat", Owner = "Zq9-Sealed";
  std::vector<uint8_t> Rec(20);
  int16_t DataLen = 0;
  std::string NoOwner;
  BtrOpen(Name, 0, Rec, 20, DataLen, NoOwner);
  ASSERT_EQ(BtrStatus, 0);
  BtrSetOwner(Name, -1, -1, Owner);
  ASSERT_EQ(BtrStatus, 0);
  // The close comes before the tool opens the file from its own process.
  BtrClose(Name);

  ToolRun With = RunRecfile(Dir, "stat sealed.dat", "", "RECFILE_OWNER=Zq9-Sealed");
  EXPECT_EQ(With.Exit, 0) << With.Err;
  EXPECT_TRUE(Contains(With.Out, "encrypted")) << With.Out;
  // Searching for the first three characters also catches a shortened name.
  EXPECT_EQ((With.Out + With.Err).find("Zq9"), std::string::npos);
  // With no owner given the same stat fails, so the owner was really set.
  EXPECT_EQ(RunRecfile(Dir, "stat sealed.dat").Exit, 1);
}

#endif

}  // namespace
