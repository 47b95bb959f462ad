// File maintenance on an open file (Stat, Extend, Set Owner, Clear Owner), checked call
// by call against the recording fake.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "protr/PROTR.h"
#include "tests/protr/FakeFiles.h"
#include "tests/support/RecordingFake.h"

namespace {

// Each test scripts the fake's answer, makes one library call, then compares what the fake
// recorded and what came back in the caller's variables. The fixture has already opened two files
// and emptied the call list, so a count of one means the operation made a single call. Two routes
// show up: Extend and Clear Owner share one call shape and pass the returned length on to LastLen,
// while Stat uses the caller's area and Set Owner uses WorkBuf, both leaving LastLen alone.
class FileMaintTest : public TwoFilesOnFake {
 protected:
  // The count check does not stop the test, so at(0) is what guards an empty list, by throwing.
  // The reference points into the fake's list and is good only until that list is cleared.
  static const RecordedCall& OnlyCall() {
    EXPECT_EQ(FakeCalls().size(), 1u);
    return FakeCalls().at(0);
  }
};

// Bytes must not be longer than Size, since the copy has no bound of its own.
std::vector<uint8_t> Padded(const std::string& Bytes, size_t Size) {
  std::vector<uint8_t> V(Size, ' ');
  std::copy(Bytes.begin(), Bytes.end(), V.begin());
  return V;
}

// A call made through the record call with a 4-byte scratch area: the slot's block
// and record length.
void ExpectRecordCall(const RecordedCall& C, int16_t Op, const std::string& Token, int16_t RecLen,
                      const std::string& Key, uint8_t KeyNum) {
  EXPECT_EQ(C.Op, Op);
  EXPECT_EQ(C.PosBlock, BlockOf(Token)) << Op;
  // Area size and stated length differ on purpose: for second.dat the area has 4 bytes but the
  // length handed over is 246.
  EXPECT_EQ(C.DataSize, 4u) << Op;
  EXPECT_EQ(C.DataLen, RecLen) << Op;
  EXPECT_EQ(C.KeyBuf, Key) << Op;
  EXPECT_EQ(C.KeyNum, KeyNum) << Op;
}

TEST_F(FileMaintTest, StatHandsOverTheCallersAreaLengthAnd64BlankKey) {
  // The scripted length 48 differs from the 400 passed in, so the write-back to DataLen can be
  // told from an untouched variable.
  FakeScript({.Status = StOk, .DataLen = 48, .Data = "STATS", .KeyBuf = "EXT.DAT"});
  uint8_t Data[400] = {};
  int16_t DataLen = 400;
  std::string Name = "  Second.Dat ", Key = std::string(100, 'k');  // longer than 64
  BtrStat(Name, Data, DataLen, Key);

  const RecordedCall& C = OnlyCall();
  EXPECT_EQ(C.Op, OpStat);
  EXPECT_EQ(C.PosBlock, BlockOf("BLOCK-2"));
  // Comparing addresses proves that the caller's own array is passed, not a copy.
  EXPECT_EQ(C.DataPtr, Data);
  EXPECT_EQ(C.DataSize, 400u);
  EXPECT_EQ(C.DataLen, 400);
  EXPECT_EQ(C.KeyBuf, std::string(64, ' '));
  EXPECT_EQ(C.KeyNum, 0);

  EXPECT_EQ(Name, "SECOND.DAT ");
  EXPECT_EQ(CurSlot, 2);
  EXPECT_EQ(DataLen, 48);  // reported back to the caller
  EXPECT_EQ(std::string(reinterpret_cast<char*>(Data), 5), "STATS");
  EXPECT_EQ(Key, "EXT.DAT" + std::string(57, ' '));  // 64 bytes: blanks where nothing was written
}

TEST_F(FileMaintTest, ExtendNormalisesTheExtensionAndGoesThroughTheRecordCall) {
  FakeScript({.Status = StAlreadyExtended, .DataLen = 12});
  std::string Name = "second.dat", Ext = "  c:\\data\\more.ext ";
  // The -1 arrives as key number 255, its low byte.
  BtrExtend(Name, -1, Ext);

  ExpectRecordCall(OnlyCall(), OpExtend, "BLOCK-2", 246, "C:\\DATA\\MORE.EXT ", 255);
  EXPECT_EQ(BtrStatus, StAlreadyExtended);
  EXPECT_EQ(Ext, "C:\\DATA\\MORE.EXT ");
  EXPECT_EQ(LastLen, 12);
}

TEST_F(FileMaintTest, ClearOwnerGoesThroughTheRecordCall) {
  // A failing status with length 3 shows that LastLen is set even when the operation is refused.
  FakeScript({.Status = StInvalidOwner, .DataLen = 3});
  std::string Name = "first.dat";
  BtrClearOwner(Name);

  ExpectRecordCall(OnlyCall(), OpClearOwner, "BLOCK-1", 100, "", 0);
  EXPECT_EQ(BtrStatus, StInvalidOwner);
  EXPECT_EQ(Name, "FIRST.DAT ");
  EXPECT_EQ(LastLen, 3);
}

TEST_F(FileMaintTest, SetOwnerAccessModes) {
  struct Case {
    int16_t ReadNeedsOwner, Encrypt;
    uint8_t Mode;
  } Cases[] = {
      {-1, 0, OwnerEveryAccess},
      {0, 0, OwnerReadFree},
      {-1, -1, OwnerEncrypted},
      {0, -1, OwnerEncryptedReadFree},
      // Only -1 and 0 count: every other pair is the first mode.
      {1, 0, OwnerEveryAccess},
      {0, 1, OwnerEveryAccess},
      {1, 1, OwnerEveryAccess},
      {-1, 1, OwnerEveryAccess},
      {1, -1, OwnerEveryAccess},
      {2, -1, OwnerEveryAccess},
      {-2, 0, OwnerEveryAccess},
  };
  for (const Case& K : Cases) {
    // Emptied every round, so that entry 0 is this round's call.
    FakeCalls().clear();
    std::string Name = "second.dat", Owner = "pw";
    BtrSetOwner(Name, K.ReadNeedsOwner, K.Encrypt, Owner);
    ASSERT_EQ(FakeCalls().size(), 1u);
    EXPECT_EQ(FakeCalls()[0].KeyNum, K.Mode) << K.ReadNeedsOwner << "," << K.Encrypt;
  }
}

TEST_F(FileMaintTest, SetOwnerNameForms) {
  struct Case {
    // After is the form sent and also left in the caller's variable: "  Ab  " is trimmed to "Ab"
    // and gets a zero byte, length 3. A blank or empty name becomes nine blanks with no zero byte.
    // Expected values holding a zero byte need an explicit length, or the literal would end there.
    std::string Owner, After;
  } Cases[] = {
      {"abc  ", std::string("abc\0", 4)},
      {"  Ab  ", std::string("Ab\0", 3)},
      {std::string("pw\0", 3), std::string("pw\0", 3)},  // no second zero byte
      {std::string(" pw\0 ", 5), std::string("pw\0", 3)},
      {"MiXeD CaSe", std::string("MiXeD CaSe\0", 11)},  // case and inner blanks kept
      {"", std::string(9, ' ')},
      {"      ", std::string(9, ' ')},
  };
  for (const Case& K : Cases) {
    FakeCalls().clear();
    FakeScript({.Status = StOk, .DataLen = 1});  // written into the library's own length
    std::string Name = "second.dat", Owner = K.Owner;
    BtrSetOwner(Name, -1, 0, Owner);
    ASSERT_EQ(FakeCalls().size(), 1u);
    const RecordedCall& C = FakeCalls()[0];
    EXPECT_EQ(C.Op, OpSetOwner);
    EXPECT_EQ(C.PosBlock, BlockOf("BLOCK-2"));
    EXPECT_EQ(C.DataPtr, WorkBuf.data());
    EXPECT_EQ(C.DataSize, 768u);
    // The whole area is compared, so leftovers count: after "abc" and its zero byte, the shorter
    // "Ab" must find byte 3 blank again.
    EXPECT_EQ(C.Data, Padded(K.After, 768)) << K.Owner;
    EXPECT_EQ(C.DataLen, static_cast<int16_t>(K.After.size())) << K.Owner;
    EXPECT_EQ(C.KeyBuf, K.After) << K.Owner;
    EXPECT_EQ(Owner, K.After) << K.Owner;
  }
}

TEST_F(FileMaintTest, SetOwnerKeyBufferIsACopy) {
  // The fake writes "XY" into the key buffer it is given; Owner keeping its seven bytes shows that
  // the write never reaches the caller.
  FakeScript({.Status = StOwnerAlreadySet, .KeyBuf = "XY"});
  std::string Name = "second.dat", Owner = "secret";
  BtrSetOwner(Name, 0, 0, Owner);
  EXPECT_EQ(BtrStatus, StOwnerAlreadySet);
  EXPECT_EQ(Owner, std::string("secret\0", 7));
}

// Which operations move LastLen: the two made through the record call, and only on a
// file that is in the table.
TEST_F(FileMaintTest, OnlyExtendAndClearOwnerMoveLastLen) {
  struct Case {
    const char* Op;
    // Run takes the name by reference because the rewritten name is checked after the call.
    std::function<void(std::string&)> Run;
    bool Moves;
  } Cases[] = {
      {"Stat",
       [](std::string& N) {
         uint8_t D[10];
         int16_t L = 10;
         std::string K;
         BtrStat(N, D, L, K);
       },
       false},
      {"Extend",
       [](std::string& N) {
         std::string E = "x";
         BtrExtend(N, 0, E);
       },
       true},
      {"SetOwner",
       [](std::string& N) {
         std::string O = "o";
         BtrSetOwner(N, -1, 0, O);
       },
       false},
      {"ClearOwner", [](std::string& N) { BtrClearOwner(N); }, true},
  };
  for (const Case& K : Cases) {
    LastLen = 5;
    // 77 differs from the starting 5, so either outcome for LastLen is visible, and the error
    // status shows that success is not required.
    FakeScript({.Status = StDataLength, .DataLen = 77});
    std::string Name = "first.dat";
    K.Run(Name);
    EXPECT_EQ(BtrStatus, StDataLength) << K.Op;
    EXPECT_EQ(LastLen, K.Moves ? 77 : 5) << K.Op;

    // A file not in the table: status 3, no call, LastLen kept, CurSlot on the free slot.
    FakeCalls().clear();
    LastLen = 5;
    std::string Missing = " none.dat";
    K.Run(Missing);
    EXPECT_EQ(BtrStatus, StNotOpen) << K.Op;
    EXPECT_TRUE(FakeCalls().empty()) << K.Op;
    EXPECT_EQ(LastLen, 5) << K.Op;
    EXPECT_EQ(Missing, "NONE.DAT ") << K.Op;
    // The two open files hold slots 1 and 2, which makes 3 the free one.
    EXPECT_EQ(CurSlot, 3) << K.Op;
  }
}

// Extend normalises its extension even when the file is not found, whereas Stat blanks the key and
// Set Owner trims the name only for a file in the table.
TEST_F(FileMaintTest, NotInTheTableLeavesKeyAndOwnerButRewritesTheExtension) {
  std::string Name = "missing", Key = "old key", Owner = "  owner  ", Ext = " more.ext";
  uint8_t Data[8] = {};
  int16_t DataLen = 8;
  BtrStat(Name, Data, DataLen, Key);
  EXPECT_EQ(Key, "old key");
  EXPECT_EQ(DataLen, 8);
  BtrSetOwner(Name, -1, 0, Owner);
  EXPECT_EQ(Owner, "  owner  ");
  BtrExtend(Name, 0, Ext);
  EXPECT_EQ(Ext, "MORE.EXT ");
  EXPECT_EQ(BtrStatus, StNotOpen);
  EXPECT_TRUE(FakeCalls().empty());
}

}  // namespace
