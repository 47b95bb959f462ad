// The main path: create a file, open it, insert, read along a key, Stat, close,
// reopen and find everything again.
#include "tests/recmgr/RmTest.h"

namespace {

std::string SmallSpec() { return FileSpecBytes(16, 512, 1) + KeySpecBytes(1, 4, 1); }

}  // namespace

TEST_F(RmTest, CreateOpenInsertReadStatAndReopen) {
  ASSERT_EQ(RmCreate("small.dat", SmallSpec()), StOk);
  if (!OnServerBackend()) {
    EXPECT_TRUE(std::filesystem::exists("SMALL.DAT"));
  }

  RmFile F;
  ASSERT_EQ(F.Open("small.dat"), StOk);
  for (const char* R : {"cccc-3", "aaaa-1", "bbbb-2", "aaaa-4"})
    ASSERT_EQ(F.Insert(Rec(R, 16)), StOk);

  std::vector<std::string> Want = {Rec("aaaa-1", 16), Rec("aaaa-4", 16), Rec("bbbb-2", 16),
                                   Rec("cccc-3", 16)};
  EXPECT_EQ(Scan(F, 0, 4), Want);

  std::string S;
  ASSERT_EQ(F.Stat(S), StOk);
  ASSERT_EQ(S.size(), 32u);
  EXPECT_EQ(S.substr(6, 4), std::string("\x04\0\0\0", 4));   // records
  EXPECT_EQ(S.substr(22, 4), std::string("\x03\0\0\0", 4));  // distinct values of key 0
  EXPECT_EQ(S.substr(0, 6), SmallSpec().substr(0, 6));
  ASSERT_EQ(F.Close(), StOk);

  RmFile G;
  ASSERT_EQ(G.Open("SMALL.dat"), StOk);
  EXPECT_EQ(Scan(G, 0, 4), Want);
  ASSERT_EQ(G.Close(), StOk);
  // At rest the file is one file.
  if (OnServerBackend()) return;
  int Entries = 0;
  for ([[maybe_unused]] auto& E : std::filesystem::directory_iterator(Dir.Path())) ++Entries;
  EXPECT_EQ(Entries, 1);
}
