// Comparison mnemonics and lock or key modifiers: the operation code that goes out.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "protr/PROTR.h"
#include "tests/protr/FakeFiles.h"
#include "tests/support/RecordingFake.h"

namespace {

using OpCodesTest = TwoFilesOnFake;

// The code of the one call that Run made.
template <typename F>
int16_t SentOp(F Run) {
  FakeCalls().clear();
  Run();
  EXPECT_EQ(FakeCalls().size(), 1u);
  return FakeCalls().empty() ? -1 : FakeCalls().back().Op;
}

TEST_F(OpCodesTest, MnemonicAndModifierGiveTheCode) {
  struct Case {
    std::string Mnemonic, Modifier;
    int16_t Op;
  } Cases[] = {
      // Every mnemonic of the table, unmodified.
      {"EQ", "", 5},
      {"=", "", 5},
      {"GT", "", 8},
      {">", "", 8},
      {"GE", "", 9},
      {">=", "", 9},
      {"LT", "", 10},
      {"<", "", 10},
      {"LE", "", 11},
      {"<=", "", 11},
      {"LO", "", 12},
      {"LOW", "", 12},
      {"HI", "", 13},
      {"HIGH", "", 13},
      {"NX", "", 6},
      {"NEXT", "", 6},
      {"NXT", "", 6},
      {"NXX", "", 36},
      {"NEXTX", "", 36},
      {"NXTX", "", 36},
      {"PV", "", 7},
      {"PREV", "", 7},
      {"PRV", "", 7},
      {"PVX", "", 37},
      {"PREVX", "", 37},
      {"PRVX", "", 37},
      // Case does not matter.
      {"nx", "", 6},
      {"Next", "", 6},
      {"nExTx", "", 36},
      {"low", "", 12},
      {"hI", "", 13},
      // Anything else is Get Equal: blanks are not trimmed, and nothing is a prefix match.
      {" NX", "", 5},
      {"NX ", "", 5},
      {"", "", 5},
      {" ", "", 5},
      {"N", "", 5},
      {"NEX", "", 5},
      {"NEXTXX", "", 5},
      {"=>", "", 5},
      {"=<", "", 5},
      {"EQUAL", "", 5},
      {std::string("NX\0", 3), "", 5},
      {"\xee"
       "X",
       "", 5},
      // Modifiers raise the mapped code.
      {"EQ", "WAIT", 105},
      {"NEXT", "nowait", 206},
      {"GE", "MULTWAIT", 309},
      {"GE", "MULTNOWAIT", 409},
      {"LO", "KEY", 62},
      {"lo", "key", 62},
      {"PVX", "MultNoWait", 437},
      {"junk", "WAIT", 105},
      // An unrecognised modifier replaces the whole code.
      {"EQ", "WAIT ", 1023},
      {"EQ", " WAIT", 1023},
      {"EQ", "KEYWAIT", 1023},
      {"EQ", "KEY WAIT", 1023},
      {"EQ", "WAITKEY", 1023},
      {"EQ", "WAI", 1023},
      {"NXX", "LOCK", 1023},
      {"HI", " ", 1023},
      {"HI", std::string("\0", 1), 1023},
  };
  for (const Case& C : Cases) {
    std::vector<uint8_t> Data(100);
    std::string Name = "first.dat", Key(12, ' ');
    int16_t Op = SentOp([&] { BtrGet(Name, 0, Data, Key, C.Modifier, C.Mnemonic); });
    EXPECT_EQ(Op, C.Op) << "mnemonic \"" << C.Mnemonic << "\", modifier \"" << C.Modifier << '"';
  }
}

TEST_F(OpCodesTest, LockBiasAddsToAnyCodeOrReplacesIt) {
  struct Case {
    std::string Modifier;
    int16_t In, Out;
  } Cases[] = {
      {"", 23, 23},           {"WAIT", 23, 123},   {"NOWAIT", 0, 200}, {"MULTWAIT", -5, 295},
      {"MULTNOWAIT", 1, 401}, {"KEY", 12, 62},     {"Key", 12, 62},    {"x", 23, 1023},
      {"x", 1023, 1023},      {"wait\t", 5, 1023},
  };
  for (const Case& C : Cases) {
    int16_t Op = C.In;
    BtrLockBias(C.Modifier, Op);
    EXPECT_EQ(Op, C.Out) << '"' << C.Modifier << "\" on " << C.In;
  }
}

TEST_F(OpCodesTest, StepAndGetDirectCodesTakeTheModifier) {
  std::vector<uint8_t> Data(100);
  std::string Key(4, ' ');
  using Step = void (*)(std::string&, std::span<uint8_t>, std::string&, const std::string&);
  struct Case {
    const char* What;
    Step Run;
    std::string Modifier;
    int16_t Op;
  } Cases[] = {
      {"StepNext", BtrStepNext, "", 24},        {"StepFirst", BtrStepFirst, "WAIT", 133},
      {"StepLast", BtrStepLast, "nowait", 234}, {"StepDirect", BtrStepDirect, "KEY", 74},
      {"StepNextX", BtrStepNextX, "", 38},      {"StepPrev", BtrStepPrev, "MULTWAIT", 335},
      {"StepPrevX", BtrStepPrevX, "KEY", 89},   {"StepPrev", BtrStepPrev, "KEY ", 1023},
  };
  for (const Case& C : Cases) {
    std::string Name = "first.dat";
    EXPECT_EQ(SentOp([&] { C.Run(Name, Data, Key, C.Modifier); }), C.Op) << C.What;
  }
  std::string Name = "first.dat";
  EXPECT_EQ(SentOp([&] { BtrGetDirect(Name, 0, Data, Key, "MULTNOWAIT"); }), 423);
  EXPECT_EQ(SentOp([&] { BtrGetDirect(Name, 0, Data, Key, "NOPE"); }), 1023);
}

}  // namespace
