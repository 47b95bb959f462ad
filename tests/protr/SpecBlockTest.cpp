// BtrLoadSpec: the first 265 bytes of a DOS file appended to SpecBuf.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <string>

#include "dos/RunError.h"
#include "protr/PROTR.h"
#include "tests/support/Nobody.h"
#include "tests/support/TempDir.h"

namespace {

// Since 7 is odd, the bytes run through all 256 values before repeating, and two patterns with
// different small seeds differ at every offset. Seed 3 gives 3, 10, 17 and so on, where seed 2
// gives 2, 9, 16, so a byte left over from another block shows up in a comparison.
std::string Pattern(size_t Size, int Seed) {
  std::string S(Size, '\0');
  for (size_t I = 0; I < Size; ++I)
    S[I] = static_cast<char>((I * 7 + static_cast<size_t>(Seed)) & 0xFF);
  return S;
}

std::string Zeros(size_t N) { return std::string(N, '\0'); }

class SpecBlockTest : public ::testing::Test {
 protected:
  void SetUp() override { BtrRestartLibrary(); }
  // Made the current directory, so the bare names given to BtrLoadSpec are looked up here.
  TempDir Dir{true};
};

TEST_F(SpecBlockTest, AppendsTheFirst265BytesAndLeavesTheStatus) {
  const std::string Bytes = Pattern(300, 1);
  WriteFileBytes(Dir / "coll.alt", Bytes);
  BtrFileSpec(245, 1024, 1, 0, 0, 1, 12, 32, 0);
  // A value set by hand: it would be lost if the load wrote any status, even a successful one.
  BtrStatus = 42;
  BtrLoadSpec("coll.alt");
  EXPECT_EQ(BtrStatus, 42);
  ASSERT_EQ(SpecBuf.size(), 32u + 265u);
  EXPECT_EQ(SpecBuf.substr(32), Bytes.substr(0, 265));
  // A second load goes after the first instead of replacing it: 32 + 2 * 265 = 562 bytes.
  BtrLoadSpec("coll.alt");
  EXPECT_EQ(SpecBuf.size(), 32u + 530u);
}

TEST_F(SpecBlockTest, WhatTheFileLacksIsZeroNeverAnEarlierBlock) {
  WriteFileBytes(Dir / "full.alt", Pattern(265, 2));
  WriteFileBytes(Dir / "short.alt", Pattern(10, 3));
  WriteFileBytes(Dir / "empty.alt", "");
  struct Case {
    const char* Name;
    std::string Block;
  } Cases[] = {
      {"full.alt", Pattern(265, 2)}, {"short.alt", Pattern(10, 3) + Zeros(255)},
      {"full.alt", Pattern(265, 2)}, {"missing.alt", Zeros(265)},
      {"full.alt", Pattern(265, 2)}, {"empty.alt", Zeros(265)},
  };
  // The full file is loaded before each deficient one, so a buffer reused without zeroing would
  // show seed 2 bytes where zeros belong.
  for (const Case& C : Cases) {
    SpecBuf.clear();
    BtrLoadSpec(C.Name);
    EXPECT_EQ(SpecBuf, C.Block) << C.Name;
  }
  // A missing block file is not made.
  EXPECT_FALSE(std::filesystem::exists(Dir / "missing.alt"));
  // Both spellings are checked because a DOS name may be upper-cased on its way to a
  // case-sensitive file system.
  EXPECT_FALSE(std::filesystem::exists(Dir / "MISSING.ALT"));
}

TEST_F(SpecBlockTest, NameIsResolvedAsADosName) {
  std::filesystem::create_directory(Dir / "Sub");
  WriteFileBytes(Dir / "Sub/Coll.Alt", Pattern(265, 4));
  // Against Sub/Coll.Alt on disk, the first name differs in case and separator, the second in case
  // alone, the third in separator alone.
  for (const char* Name : {"SUB\\COLL.ALT", "sub/coll.alt", "Sub\\Coll.Alt"}) {
    SpecBuf.clear();
    BtrLoadSpec(Name);
    EXPECT_EQ(SpecBuf, Pattern(265, 4)) << Name;
  }
}

TEST_F(SpecBlockTest, AFileThatCannotBeReadEndsTheProgram) {
  std::filesystem::create_directory(Dir / "adir");
  WriteFileBytes(Dir / "locked.alt", Pattern(265, 5));
  chmod((Dir / "locked.alt").c_str(), 0);
  // A setting inherited from the environment could otherwise give Q: a directory and change the
  // expected message.
  unsetenv("RECMGR_DRIVE_Q");
  struct Case {
    const char* Name;
    const char* Message;
  } Cases[] = {
      {"adir", "Path/File access error"},
      {"nodir\\x.alt", "Path not found"},
      {"adir\\nodir\\x.alt", "Path not found"},
      {"bad?name", "Bad file name"},
      {"", "Bad file name"},
      {"Q:\\x.alt", "Path not found"},
      {"locked.alt", "Permission denied"},
  };
  // Permissions bind every user but root: as root, each case runs as the user nobody.
  OpenToNobody(Dir.Path());
  for (const Case& C : Cases) {
    int Code = AsNobody([&] {
      // Gives SpecBuf some content, so that a failed load that cleared it would be noticed as well
      // as one that appended.
      BtrKeySpec(1, 2, 3, 4);
      const std::string Before = SpecBuf;
      try {
        BtrLoadSpec(C.Name);
        return 1;  // BtrLoadSpec returned
      } catch (const dos::RunTimeError& E) {
        if (std::string(E.what()) != C.Message) return 2;
      }
      return SpecBuf == Before ? 0 : 3;
    });
    EXPECT_EQ(Code, 0) << C.Name << " (1: no error, 2: another message, 3: SpecBuf changed)";
  }
}

}  // namespace
