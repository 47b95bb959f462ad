// The specification builders' bytes, and Create, Create Supplemental Index and Drop
// Supplemental Index as they reach the record manager, checked against the fake.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "dos/RunError.h"
#include "protr/PROTR.h"
#include "tests/protr/FakeFiles.h"
#include "tests/protr/HistoryOnDisk.h"
#include "tests/support/RecordingFake.h"

namespace {

using FileSpecTest = TwoFilesOnFake;

// Writes two uppercase digits per byte with one blank between bytes, so the expected strings read
// as dumps. The loop variable is unsigned, so 0xF5 indexes digits 15 and 5 and gives "F5" instead
// of a negative index.
std::string Hex(const std::string& Bytes) {
  static const char* Digits = "0123456789ABCDEF";
  std::string Out;
  for (unsigned char C : Bytes) {
    if (!Out.empty()) Out += ' ';
    Out += Digits[C >> 4];
    Out += Digits[C & 15];
  }
  return Out;
}

// The whole WorkBuf image that a call should send: Bytes first, blanks up to WorkBufLen. Bytes
// must not be longer than WorkBufLen, as the copy has no check of its own.
std::vector<uint8_t> Padded(const std::string& Bytes) {
  std::vector<uint8_t> V(WorkBufLen, ' ');
  std::copy(Bytes.begin(), Bytes.end(), V.begin());
  return V;
}

// Words go out low byte first: 245 is 0x00F5 and becomes "F5 00", 1024 is 0x0400 and becomes "00
// 04". The first 16 bytes describe the file, the next 16 its first key.
TEST_F(FileSpecTest, FileSpecBytes) {
  BtrFileSpec(245, 1024, 4, 0, 0, 1, 12, KfDuplicates | KfModifiable, KtString);
  EXPECT_EQ(Hex(SpecBuf),
            "F5 00 00 04 04 00 00 00 00 00 00 00 00 00 00 00 "
            "01 00 0C 00 03 00 00 00 00 00 00 00 00 00 00 00");
  // Every field in its place, two's complement.
  BtrFileSpec(-1, 0x1234, -2, 0x0102, -32768, 0x7FFF, -1, 0x0304, 0x0605);
  EXPECT_EQ(Hex(SpecBuf),
            "FF FF 34 12 FE FF 00 00 00 00 02 01 00 00 00 80 "
            "FF 7F FF FF 04 03 00 00 00 00 05 06 00 00 00 00");
}

// Here the key type and the null value take one byte each, at offsets 10 and 11 of the key's 16
// bytes, where the plain form stores its type as one word. Type 14 with null value 255 gives "0E
// FF"; null value 32 gives "20".
TEST_F(FileSpecTest, ExtendedFormsTakeTypeAndNullValueAsBytes) {
  BtrFileSpecX(100, 512, 2, FfVariable, 0, 3, 4, KfExtendedType, KtUnsigned, 255);
  BtrKeySpecX(-1, 2, KfExtendedType | KfNullAll, KtString, 32);
  EXPECT_EQ(Hex(SpecBuf),
            "64 00 00 02 02 00 00 00 00 00 01 00 00 00 00 00 "
            "03 00 04 00 00 01 00 00 00 00 0E FF 00 00 00 00 "
            "FF FF 02 00 08 01 00 00 00 00 00 20 00 00 00 00");
}

// Both values must fit one byte, 0 to 255. The cases step just outside at either end, one argument
// at a time, then take both extremes of int16_t together.
TEST_F(FileSpecTest, OneByteValuesOutOfRangeEndTheProgram) {
  struct Case {
    int16_t ExtType, NullValue;
  } Cases[] = {{-1, 0}, {256, 0}, {0, -1}, {0, 256}, {-32768, 32767}};
  for (const Case& C : Cases) {
    SCOPED_TRACE(std::to_string(C.ExtType) + ", " + std::to_string(C.NullValue));
    // Puts 80 known bytes in SpecBuf, so that a builder which appended or cleared before it
    // checked its arguments would show in the comparison below.
    HistorySpec();
    const std::string Before = SpecBuf;
    try {
      BtrKeySpecX(1, 2, 0, C.ExtType, C.NullValue);
      ADD_FAILURE() << "BtrKeySpecX returned";
    } catch (const dos::RunTimeError& E) {
      EXPECT_STREQ(E.what(), "Illegal function call");
    }
    try {
      // A successful file specification throws away what SpecBuf held, so this also proves that
      // the range check comes before the clearing.
      BtrFileSpecX(245, 1024, 1, 0, 0, 1, 2, 0, C.ExtType, C.NullValue);
      ADD_FAILURE() << "BtrFileSpecX returned";
    } catch (const dos::RunTimeError& E) {
      EXPECT_STREQ(E.what(), "Illegal function call");
    }
    EXPECT_EQ(SpecBuf, Before);  // nothing half-built is left behind
  }
}

TEST_F(FileSpecTest, BuildersAppendInOrderAndFileSpecStartsAfresh) {
  BtrKeySpec(5, 6, 7, 8);  // a supplemental index has no file specification
  EXPECT_EQ(SpecBuf.size(), 16u);
  // One file specification and four key specifications of 16 bytes each make 80. Without the fresh
  // start the earlier key would bring it to 96.
  HistorySpec();
  EXPECT_EQ(SpecBuf.size(), 80u);  // the key specification before it is gone
  // Skips the file specification and key 0, which are built by one call, and leaves keys 1 to 3 in
  // the order they were added: positions 17, 47 and 1, or 0x11, 0x2F and 0x01.
  EXPECT_EQ(Hex(SpecBuf.substr(32)),
            "11 00 1E 00 03 00 00 00 00 00 00 00 00 00 00 00 "
            "2F 00 1E 00 03 00 00 00 00 00 00 00 00 00 00 00 "
            "01 00 10 00 02 00 00 00 00 00 00 00 00 00 00 00");
  BtrStatus = 42;
  HistorySpec();
  EXPECT_EQ(BtrStatus, 42);  // builders leave the status alone
  EXPECT_TRUE(FakeCalls().empty());
}

// Both creates send the same call and differ just in the key number, which tells the record
// manager whether an existing file may be replaced.
TEST_F(FileSpecTest, CreateHandsSpecBufOverThroughWorkBuf) {
  struct Case {
    const char* What;
    void (*Create)(std::string&);
    uint8_t KeyNum;
  } Cases[] = {{"Create", BtrCreate, CreateReplace},
               {"CreateNew", BtrCreateNew, static_cast<uint8_t>(CreateKeepExisting)}};
  for (const Case& C : Cases) {
    SCOPED_TRACE(C.What);
    FakeCalls().clear();
    HistorySpec();
    const std::string Spec = SpecBuf;
    std::string Name = "  qavhist.dat ";
    // Starts on a slot that the lookup will not choose. The name is not in the table, so CurSlot
    // must move to the lowest free slot, 3.
    CurSlot = 1;
    // The answer changes the length and the key buffer, so the checks below can tell whether
    // either change leaks back to the caller.
    FakeScript({.Status = StOk, .DataLen = 5, .KeyBuf = "XX"});
    C.Create(Name);

    ASSERT_EQ(FakeCalls().size(), 1u);
    const RecordedCall& Call = FakeCalls()[0];
    EXPECT_EQ(Call.Op, OpCreate);
    EXPECT_EQ(Call.PosBlock, std::string(128, ' '));
    EXPECT_EQ(Call.DataPtr, WorkBuf.data());
    EXPECT_EQ(Call.DataSize, 768u);
    EXPECT_EQ(Call.DataLen, 80);
    EXPECT_EQ(Call.Data, Padded(Spec));  // 80 bytes, then 688 blanks
    EXPECT_EQ(Call.KeyBuf, "QAVHIST.DAT ");
    EXPECT_EQ(Call.KeyNum, C.KeyNum);

    EXPECT_EQ(Name, "QAVHIST.DAT ");  // the record manager's writes went to a copy
    EXPECT_TRUE(SpecBuf.empty());
    EXPECT_EQ(CurSlot, 3);                   // as the lookup left it
    EXPECT_TRUE(FileTable[2].Name.empty());  // no slot taken
  }
}

// Once the call is attempted the specification is used up, even if it is refused or nobody
// answers. A caller that wants to try again has to build it anew.
TEST_F(FileSpecTest, CreateEmptiesSpecBufWhateverTheStatus) {
  FakeScript({.Status = StFileExists});
  HistorySpec();
  std::string Name = "a.dat";
  BtrCreateNew(Name);
  EXPECT_EQ(BtrStatus, StFileExists);
  EXPECT_TRUE(SpecBuf.empty());

  FakeUninstall();  // no record manager resident
  HistorySpec();
  Name = "a.dat";
  BtrCreate(Name);
  EXPECT_EQ(BtrStatus, StInactive);
  EXPECT_TRUE(SpecBuf.empty());
}

// An empty specification is not caught by the library: the call still goes out, with length 0 and
// WorkBuf blanked.
TEST_F(FileSpecTest, CreateWithEmptySpecBufSendsOnlyBlanks) {
  std::string Name = "x";
  BtrCreate(Name);
  ASSERT_EQ(FakeCalls().size(), 1u);
  EXPECT_EQ(FakeCalls()[0].DataLen, 0);
  EXPECT_EQ(FakeCalls()[0].Data, std::vector<uint8_t>(768, ' '));
}

// Create looks the name up, which moves CurSlot to 2, but passes a blank position block. Handing
// over the slot's own block would let the call disturb the open file's position.
TEST_F(FileSpecTest, CreateOfAnOpenFileStillGoesOutAndLeavesTheSlot) {
  std::string Name = "second.dat";
  HistorySpec();
  BtrCreate(Name);
  ASSERT_EQ(FakeCalls().size(), 1u);
  EXPECT_EQ(FakeCalls()[0].PosBlock, std::string(128, ' '));  // not the slot's
  EXPECT_EQ(CurSlot, 2);
  EXPECT_EQ(FileTable[1].Name, "SECOND.DAT ");
  EXPECT_EQ(FileTable[1].PosBlock, BlockOf("BLOCK-2"));
  EXPECT_EQ(FileTable[1].RecLen, 246);
}

// WorkBuf holds 768 bytes: a longer specification is refused whole, never cut.
TEST_F(FileSpecTest, SpecBufBeyondWorkBufIsRefusedAndKept) {
  struct Case {
    const char* What;
    void (*Run)(std::string&);
  } Cases[] = {{"Create", BtrCreate}, {"CreateNew", BtrCreateNew}, {"AddIndex", BtrAddIndex}};
  for (const Case& C : Cases) {
    SCOPED_TRACE(C.What);
    FakeCalls().clear();
    // The history specification gives 80 bytes and the loop adds 43 keys of 16 to reach 768. One
    // more key makes 784, the shortest whole specification that no longer fits.
    HistorySpec();
    while (SpecBuf.size() < 768) BtrKeySpec(1, 2, 0, 0);
    ASSERT_EQ(SpecBuf.size(), 768u);
    BtrKeySpec(1, 2, 0, 0);
    const std::string TooLong = SpecBuf;
    // A known filling shows that the length is checked before WorkBuf is blanked or copied into.
    WorkBuf.fill('w');
    // This file is open, so BtrAddIndex gets past its lookup and it is the length that stops it.
    std::string Name = "second.dat ";
    C.Run(Name);
    EXPECT_TRUE(FakeCalls().empty());
    EXPECT_EQ(BtrStatus, StDataLength);
    EXPECT_EQ(SpecBuf, TooLong);
    EXPECT_EQ(WorkBuf[0], 'w');
    EXPECT_EQ(Name, "SECOND.DAT ");

    // Exactly 768 bytes go out whole.
    SpecBuf.resize(768);
    C.Run(Name);
    ASSERT_EQ(FakeCalls().size(), 1u);
    EXPECT_EQ(FakeCalls()[0].DataLen, 768);
    EXPECT_EQ(FakeCalls()[0].Data, std::vector<uint8_t>(TooLong.begin(), TooLong.begin() + 768));
    EXPECT_TRUE(SpecBuf.empty());
  }
}

// Unlike Create, this call needs the open file's position block. It sends key specifications
// alone, here two of 16 bytes, with an empty key buffer and key number 0.
TEST_F(FileSpecTest, AddIndexUsesTheSlotAndEmptiesSpecBuf) {
  BtrKeySpec(3, 8, KfSupplemental | KfDuplicates, KtString);
  BtrKeySpec(11, 2, KfSupplemental, KtString);
  const std::string Spec = SpecBuf;
  // A planted value: the fake reports length 1, and LastLen must not take it, since this is not a
  // record call.
  LastLen = -7;
  FakeScript({.Status = StDuplicate, .DataLen = 1});
  std::string Name = " Second.Dat";
  BtrAddIndex(Name);

  ASSERT_EQ(FakeCalls().size(), 1u);
  const RecordedCall& C = FakeCalls()[0];
  EXPECT_EQ(C.Op, OpCreateIndex);
  EXPECT_EQ(C.PosBlock, BlockOf("BLOCK-2"));
  EXPECT_EQ(C.DataPtr, WorkBuf.data());
  EXPECT_EQ(C.DataLen, 32);
  EXPECT_EQ(C.Data, Padded(Spec));
  EXPECT_EQ(C.KeyBuf, "");
  EXPECT_EQ(C.KeyNum, 0);
  EXPECT_EQ(BtrStatus, StDuplicate);
  EXPECT_TRUE(SpecBuf.empty());  // whatever the status
  EXPECT_EQ(LastLen, -7);
  EXPECT_EQ(Name, "SECOND.DAT ");
}

// A failed lookup makes no call and so does not use up the specification; the caller may still
// find it in SpecBuf. The next open discards it, so the file has to be opened before the index is
// described.
TEST_F(FileSpecTest, AddIndexOnAFileNotOpenKeepsSpecBufUntilAnOpen) {
  BtrKeySpec(3, 8, KfSupplemental | KfDuplicates, KtString);
  const std::string Spec = SpecBuf;
  std::string Name = "third.dat";
  BtrAddIndex(Name);
  EXPECT_EQ(BtrStatus, StNotOpen);
  EXPECT_TRUE(FakeCalls().empty());
  EXPECT_EQ(SpecBuf, Spec);
  OpenOnFake("third.dat", 50, "BLOCK-3");
  EXPECT_TRUE(SpecBuf.empty());
}

// Dropping an index goes the way of a record call: the slot's record length, 246, is sent although
// the area has just 4 bytes, and LastLen takes the length that comes back. SpecBuf plays no part
// and stays as it was.
TEST_F(FileSpecTest, DropIndexIsARecordCallWithAScratchArea) {
  HistorySpec();
  const std::string Spec = SpecBuf;
  LastLen = -7;
  FakeScript({.Status = StOk, .DataLen = 12});
  std::string Name = "second.dat";
  BtrDropIndex(Name, -1);

  ASSERT_EQ(FakeCalls().size(), 1u);
  const RecordedCall& C = FakeCalls()[0];
  EXPECT_EQ(C.Op, OpDropIndex);
  EXPECT_EQ(C.PosBlock, BlockOf("BLOCK-2"));
  EXPECT_EQ(C.DataSize, 4u);
  EXPECT_EQ(C.Data, std::vector<uint8_t>(4, 0));
  EXPECT_EQ(C.DataLen, 246);
  EXPECT_EQ(C.KeyBuf, "");
  // The key number travels as one byte, so -1 arrives as 255.
  EXPECT_EQ(C.KeyNum, 255);
  EXPECT_EQ(LastLen, 12);
  EXPECT_EQ(SpecBuf, Spec);

  // With no slot for the name there is no second call, and LastLen still shows the 12 from the
  // first.
  Name = "nothere";
  BtrDropIndex(Name, 1);
  EXPECT_EQ(BtrStatus, StNotOpen);
  EXPECT_EQ(FakeCalls().size(), 1u);
  EXPECT_EQ(LastLen, 12);
}

}  // namespace
