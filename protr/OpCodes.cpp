// Operation codes: comparison mnemonics to Get operations, and the lock and key
// modifiers that raise a code.
#include "protr/OpCodes.h"

#include <string_view>

#include "protr/LibInternal.h"

namespace {

constexpr int16_t OpGetEqual = 5;
constexpr int16_t OpUnknownModifier = 1023;

// One row per code; rows are tried in this order, and a mnemonic matches only as a
// whole (same length, same bytes).
struct MnemonicRow {
  std::string_view Texts[3];
  int16_t Op;
};

constexpr MnemonicRow Mnemonics[] = {
    {{"EQ", "="}, 5},                // Get Equal
    {{"GT", ">"}, 8},                // Get Greater
    {{"GE", ">="}, 9},               // Get Greater or Equal
    {{"LT", "<"}, 10},               // Get Less
    {{"LE", "<="}, 11},              // Get Less or Equal
    {{"LO", "LOW"}, 12},             // Get First
    {{"HI", "HIGH"}, 13},            // Get Last
    {{"NX", "NEXT", "NXT"}, 6},      // Get Next
    {{"NXX", "NEXTX", "NXTX"}, 36},  // Get Next Extended
    {{"PV", "PREV", "PRV"}, 7},      // Get Previous
    {{"PVX", "PREVX", "PRVX"}, 37},  // Get Previous Extended
};

struct Modifier {
  std::string_view Text;
  int16_t Bias;
};

// Compared in this order; the empty modifier leaves the code alone.
constexpr Modifier Modifiers[] = {
    {"WAIT", 100}, {"NOWAIT", 200}, {"MULTWAIT", 300}, {"MULTNOWAIT", 400}, {"KEY", 50}, {"", 0},
};

}  // namespace

int16_t MnemonicOp(const std::string& Text) {
  std::string Upper = Text;
  UpperAscii(Upper);
  for (const MnemonicRow& Row : Mnemonics)
    for (std::string_view T : Row.Texts)
      if (!T.empty() && Upper == T) return Row.Op;
  return OpGetEqual;
}

void BtrLockBias(const std::string& Text, int16_t& Op) {
  std::string Upper = Text;
  UpperAscii(Upper);
  for (const Modifier& M : Modifiers) {
    if (Upper == M.Text) {
      Op = static_cast<int16_t>(Op + M.Bias);
      return;
    }
  }
  Op = OpUnknownModifier;
}
