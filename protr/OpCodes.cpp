// Operation codes: comparison mnemonics to Get operations, and the lock and key
// modifiers that raise a code.
#include "protr/OpCodes.h"

#include <string_view>

#include "protr/LibInternal.h"
#include "recmgr/RecMgrCodes.h"

namespace {

// One row per code; rows are tried in this order, and a mnemonic matches only as a
// whole (same length, same bytes).
struct MnemonicRow {
  std::string_view Texts[3];
  int16_t Op;
};

constexpr MnemonicRow Mnemonics[] = {
    {{"EQ", "="}, OpGetEqual},
    {{"GT", ">"}, OpGetGreater},
    {{"GE", ">="}, OpGetGreaterOrEqual},
    {{"LT", "<"}, OpGetLess},
    {{"LE", "<="}, OpGetLessOrEqual},
    {{"LO", "LOW"}, OpGetFirst},
    {{"HI", "HIGH"}, OpGetLast},
    {{"NX", "NEXT", "NXT"}, OpGetNext},
    {{"NXX", "NEXTX", "NXTX"}, OpGetNextExtended},
    {{"PV", "PREV", "PRV"}, OpGetPrevious},
    {{"PVX", "PREVX", "PRVX"}, OpGetPreviousExtended},
};

struct Modifier {
  std::string_view Text;
  int16_t Bias;
};

// Compared in this order; the empty modifier leaves the code alone.
constexpr Modifier Modifiers[] = {
    {"WAIT", BiasSingleWait},       {"NOWAIT", BiasSingleNoWait},
    {"MULTWAIT", BiasMultipleWait}, {"MULTNOWAIT", BiasMultipleNoWait},
    {"KEY", BiasKeyOnly},           {"", 0},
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
