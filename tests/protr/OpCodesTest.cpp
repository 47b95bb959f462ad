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
  // Dropping the calls recorded so far lets the size check below count what Run sent and nothing
  // from an earlier case.
  FakeCalls().clear();
  Run();
  EXPECT_EQ(FakeCalls().size(), 1u);
  // The size check above does not end the function, so this line is also reached when no call was
  // recorded. The -1 keeps back() from being used on an empty list.
  return FakeCalls().empty() ? -1 : FakeCalls().back().Op;
}

// The two inputs fail in different ways: an unmatched mnemonic falls back to Get Equal and still
// takes a modifier, while an unmatched modifier discards the mapped code. So "junk" with "WAIT"
// gives OpGetEqual + BiasSingleWait, but "EQ" with "WAIT " gives OpUnknownModifier.
TEST_F(OpCodesTest, MnemonicAndModifierGiveTheCode) {
  struct Case {
    // These are std::string so that a case can hold a NUL character. The entry built from "NX\0"
    // with length 3 is three characters long and must not match "NX"; as a plain C string it would
    // end after the X and match.
    std::string Mnemonic, Modifier;
    int16_t Op;
  } Cases[] = {
      // Every mnemonic of the table, unmodified.
      {"EQ", "", OpGetEqual},
      {"=", "", OpGetEqual},
      {"GT", "", OpGetGreater},
      {">", "", OpGetGreater},
      {"GE", "", OpGetGreaterOrEqual},
      {">=", "", OpGetGreaterOrEqual},
      {"LT", "", OpGetLess},
      {"<", "", OpGetLess},
      {"LE", "", OpGetLessOrEqual},
      {"<=", "", OpGetLessOrEqual},
      {"LO", "", OpGetFirst},
      {"LOW", "", OpGetFirst},
      {"HI", "", OpGetLast},
      {"HIGH", "", OpGetLast},
      {"NX", "", OpGetNext},
      {"NEXT", "", OpGetNext},
      {"NXT", "", OpGetNext},
      {"NXX", "", OpGetNextExtended},
      {"NEXTX", "", OpGetNextExtended},
      {"NXTX", "", OpGetNextExtended},
      {"PV", "", OpGetPrevious},
      {"PREV", "", OpGetPrevious},
      {"PRV", "", OpGetPrevious},
      {"PVX", "", OpGetPreviousExtended},
      {"PREVX", "", OpGetPreviousExtended},
      {"PRVX", "", OpGetPreviousExtended},
      // Case does not matter.
      {"nx", "", OpGetNext},
      {"Next", "", OpGetNext},
      {"nExTx", "", OpGetNextExtended},
      {"low", "", OpGetFirst},
      {"hI", "", OpGetLast},
      // Anything else is Get Equal: blanks are not trimmed, and nothing is a prefix match.
      {" NX", "", OpGetEqual},
      {"NX ", "", OpGetEqual},
      {"", "", OpGetEqual},
      {" ", "", OpGetEqual},
      {"N", "", OpGetEqual},
      {"NEX", "", OpGetEqual},
      {"NEXTXX", "", OpGetEqual},
      {"=>", "", OpGetEqual},
      {"=<", "", OpGetEqual},
      {"EQUAL", "", OpGetEqual},
      {std::string("NX\0", 3), "", OpGetEqual},
      {"\xee"
       "X",
       "", OpGetEqual},
      // Modifiers raise the mapped code.
      {"EQ", "WAIT", OpGetEqual + BiasSingleWait},
      {"NEXT", "nowait", OpGetNext + BiasSingleNoWait},
      {"GE", "MULTWAIT", OpGetGreaterOrEqual + BiasMultipleWait},
      {"GE", "MULTNOWAIT", OpGetGreaterOrEqual + BiasMultipleNoWait},
      {"LO", "KEY", OpGetFirst + BiasKeyOnly},
      {"lo", "key", OpGetFirst + BiasKeyOnly},
      {"PVX", "MultNoWait", OpGetPreviousExtended + BiasMultipleNoWait},
      {"junk", "WAIT", OpGetEqual + BiasSingleWait},
      // An unrecognised modifier replaces the whole code.
      {"EQ", "WAIT ", OpUnknownModifier},
      {"EQ", " WAIT", OpUnknownModifier},
      {"EQ", "KEYWAIT", OpUnknownModifier},
      {"EQ", "KEY WAIT", OpUnknownModifier},
      {"EQ", "WAITKEY", OpUnknownModifier},
      {"EQ", "WAI", OpUnknownModifier},
      {"NXX", "LOCK", OpUnknownModifier},
      {"HI", " ", OpUnknownModifier},
      {"HI", std::string("\0", 1), OpUnknownModifier},
  };
  // File name, data and key are made anew for each case, because BtrGet takes the name and key by
  // non-const reference and may leave them changed.
  for (const Case& C : Cases) {
    std::vector<uint8_t> Data(100);
    std::string Name = "first.dat", Key(12, ' ');
    // BtrGet takes the modifier before the mnemonic, the reverse of the order in the table. Both
    // are strings, so the compiler would not notice a swap.
    int16_t Op = SentOp([&] { BtrGet(Name, 0, Data, Key, C.Modifier, C.Mnemonic); });
    EXPECT_EQ(Op, C.Op) << "mnemonic \"" << C.Mnemonic << "\", modifier \"" << C.Modifier << '"';
  }
}

// Here BtrLockBias is called directly, with no file involved. It adds the bias without judging the
// code it is given: -5 with "MULTWAIT" becomes -5 + BiasMultipleWait. OpUnknownModifier with
// another unknown modifier stays as it is.
TEST_F(OpCodesTest, LockBiasAddsToAnyCodeOrReplacesIt) {
  struct Case {
    std::string Modifier;
    int16_t In, Out;
  } Cases[] = {
      {"", OpGetDirect, OpGetDirect},
      {"WAIT", OpGetDirect, OpGetDirect + BiasSingleWait},
      {"NOWAIT", OpOpen, OpOpen + BiasSingleNoWait},
      {"MULTWAIT", -5, -5 + BiasMultipleWait},
      {"MULTNOWAIT", OpClose, OpClose + BiasMultipleNoWait},
      {"KEY", OpGetFirst, OpGetFirst + BiasKeyOnly},
      {"Key", OpGetFirst, OpGetFirst + BiasKeyOnly},
      {"x", OpGetDirect, OpUnknownModifier},
      {"x", OpUnknownModifier, OpUnknownModifier},
      {"wait\t", OpGetEqual, OpUnknownModifier},
  };
  for (const Case& C : Cases) {
    // BtrLockBias rewrites its second argument in place, so it works on a copy and C.In keeps the
    // starting code for the failure message.
    int16_t Op = C.In;
    BtrLockBias(C.Modifier, Op);
    EXPECT_EQ(Op, C.Out) << '"' << C.Modifier << "\" on " << C.In;
  }
}

TEST_F(OpCodesTest, StepAndGetDirectCodesTakeTheModifier) {
  std::vector<uint8_t> Data(100);
  std::string Key(4, ' ');
  using Step = void (*)(std::string&, std::span<uint8_t>, std::string&, const std::string&);
  // The step operations share one signature, so the table can hold them as plain function
  // pointers. StepDirect is expected to send the code of StepNext, here raised by BiasKeyOnly.
  struct Case {
    const char* What;
    Step Run;
    std::string Modifier;
    int16_t Op;
  } Cases[] = {
      {"StepNext", BtrStepNext, "", OpStepNext},
      {"StepFirst", BtrStepFirst, "WAIT", OpStepFirst + BiasSingleWait},
      {"StepLast", BtrStepLast, "nowait", OpStepLast + BiasSingleNoWait},
      {"StepDirect", BtrStepDirect, "KEY", OpStepNext + BiasKeyOnly},
      {"StepNextX", BtrStepNextX, "", OpStepNextExtended},
      {"StepPrev", BtrStepPrev, "MULTWAIT", OpStepPrevious + BiasMultipleWait},
      {"StepPrevX", BtrStepPrevX, "KEY", OpStepPreviousExtended + BiasKeyOnly},
      {"StepPrev", BtrStepPrev, "KEY ", OpUnknownModifier},
  };
  for (const Case& C : Cases) {
    // The call normalises the name it is given, so each case starts again from the caller's
    // spelling.
    std::string Name = "first.dat";
    EXPECT_EQ(SentOp([&] { C.Run(Name, Data, Key, C.Modifier); }), C.Op) << C.What;
  }
  std::string Name = "first.dat";
  // BtrGetDirect also takes a key number, so it does not fit the Step pointer type and is checked
  // outside the table, once with a known modifier and once with an unknown one.
  EXPECT_EQ(SentOp([&] { BtrGetDirect(Name, 0, Data, Key, "MULTNOWAIT"); }),
            OpGetDirect + BiasMultipleNoWait);
  EXPECT_EQ(SentOp([&] { BtrGetDirect(Name, 0, Data, Key, "NOPE"); }), OpUnknownModifier);
}

}  // namespace
