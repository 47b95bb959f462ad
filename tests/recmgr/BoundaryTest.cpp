// The record manager call boundary.
#include <gtest/gtest.h>

#include "dos/RunError.h"
#include "recmgr/RecMgrCall.h"
#include "tests/support/RecordingFake.h"

namespace {

TEST(Boundary, NothingInstalledAnswers20AndTouchesNothing) {
  FakeUninstall();
  // Status starts at 0, so the 20 checked below can only have been written by the call itself.
  int16_t Status = 0, DataLen = 7;
  std::string Pos(128, 'p'), Key = "key";
  uint8_t Data[4] = {1, 2, 3, 4};
  RecMgrCall(12, Status, Pos, Data, sizeof Data, DataLen, Key, 0);
  EXPECT_EQ(Status, 20);
  EXPECT_EQ(DataLen, 7);
  EXPECT_EQ(Pos, std::string(128, 'p'));
  EXPECT_EQ(Key, "key");
  EXPECT_EQ(Data[0], 1);
  EXPECT_EQ(Data[3], 4);
}

TEST(Boundary, KeyNumberTravelsAsItsLowByte) {
  FakeInstall();
  int16_t Status = 0, DataLen = 0;
  std::string Pos(128, ' '), Key;
  // The low byte of -1 (0xFFFF) is 0xFF = 255 and that of -2 is 254. 0x1FF also gives 255, so once
  // sent it can't be told from -1.
  for (int16_t K : {int16_t{-1}, int16_t{-2}, int16_t{3}, int16_t{0x1FF}}) {
    RecMgrCall(5, Status, Pos, nullptr, 0, DataLen, Key, K);
  }
  // Stops the test here on a wrong count, since the indexing below would run past the list.
  ASSERT_EQ(FakeCalls().size(), 4u);
  EXPECT_EQ(FakeCalls()[0].KeyNum, 255);
  EXPECT_EQ(RecMgrKeyNum(FakeCalls()[0].KeyNum), -1);
  EXPECT_EQ(FakeCalls()[1].KeyNum, 254);
  EXPECT_EQ(FakeCalls()[2].KeyNum, 3);
  EXPECT_EQ(FakeCalls()[3].KeyNum, 255);
  FakeUninstall();
}

TEST(Boundary, KeyBufferOver255BytesIsARunTimeError) {
  FakeInstall();
  int16_t Status = 0, DataLen = 0;
  std::string Pos(128, ' '), Key(255, 'k');
  RecMgrCall(5, Status, Pos, nullptr, 0, DataLen, Key, 0);
  // A key of exactly 255 bytes still gets through. The count relies on the call list holding
  // nothing from earlier tests.
  EXPECT_EQ(FakeCalls().size(), 1u);
  Key.push_back('k');
  try {
    RecMgrCall(5, Status, Pos, nullptr, 0, DataLen, Key, 0);
    FAIL() << "no run-time error";
  } catch (const dos::RunTimeError& Err) {
    EXPECT_STREQ(Err.what(), "Illegal function call");
    EXPECT_NE(Err.Place.find("RecMgrCall"), std::string::npos);
  }
  EXPECT_EQ(FakeCalls().size(), 1u);  // the second call never arrived
  FakeUninstall();
}

TEST(Boundary, TheAreaTravelsWithItsSize) {
  FakeInstall();
  FakeScript({.Status = 0, .Data = std::string(100, 'x')});
  int16_t Status = 0, DataLen = 1000;
  std::string Pos(128, ' '), Key;
  // Both the 100 scripted bytes and DataLen exceed the 8 passed as the size. The array has 12, so
  // a copy running one byte over would show in Area[8].
  uint8_t Area[12] = {};
  uint8_t Guard[4] = {9, 9, 9, 9};
  RecMgrCall(6, Status, Pos, Area, 8, DataLen, Key, 0);
  EXPECT_EQ(FakeCalls()[0].DataSize, 8u);
  EXPECT_EQ(Area[7], 'x');
  EXPECT_EQ(Area[8], 0);
  EXPECT_EQ(Guard[0], 9);
  FakeUninstall();
}

}  // namespace
