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

// Whether Text, upper-cased, is Upper (which is upper-case already).
bool UpperEquals(std::string_view Text, std::string_view Upper) {
  if (Text.size() != Upper.size()) return false;
  for (std::size_t I = 0; I < Text.size(); ++I) {
    char C = Text[I];
    if (C >= 'a' && C <= 'z') C = static_cast<char>(C - 'a' + 'A');
    if (C != Upper[I]) return false;
  }
  return true;
}

}  // namespace

int16_t MnemonicOp(const std::string& Text) {
  for (const MnemonicRow& Row : Mnemonics)
    for (std::string_view T : Row.Texts)
      if (!T.empty() && UpperEquals(Text, T)) return Row.Op;
  return OpGetEqual;
}

void BtrLockBias(const std::string& Text, int16_t& Op) {
  for (const Modifier& M : Modifiers) {
    if (UpperEquals(Text, M.Text)) {
      Op = static_cast<int16_t>(Op + M.Bias);
      return;
    }
  }
  Op = OpUnknownModifier;
}
