// Operation codes: comparison mnemonics to Get operations, and the lock and key
// modifiers that raise a code.
#include "protr/OpCodes.h"

#include <iterator>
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

// Room for the longest mnemonic or modifier; a longer text matches none.
constexpr std::size_t LongestText = 10;

constexpr bool EveryTextFits() {
  for (std::size_t R = 0; R < std::size(Mnemonics); ++R)
    for (std::size_t I = 0; I < std::size(Mnemonics[R].Texts); ++I)
      if (Mnemonics[R].Texts[I].size() > LongestText) return false;
  for (std::size_t M = 0; M < std::size(Modifiers); ++M)
    if (Modifiers[M].Text.size() > LongestText) return false;
  return true;
}
static_assert(EveryTextFits());

// Text upper-cased into Buf, or false when it is longer than any text it could match.
bool Upper(const std::string& Text, char (&Buf)[LongestText], std::string_view& Out) {
  if (Text.size() > LongestText) return false;
  for (std::size_t I = 0; I < Text.size(); ++I) {
    char C = Text[I];
    Buf[I] = C >= 'a' && C <= 'z' ? static_cast<char>(C - 'a' + 'A') : C;
  }
  Out = std::string_view(Buf, Text.size());
  return true;
}

}  // namespace

int16_t protr::MnemonicOp(const std::string& Text) {
  char Buf[LongestText];
  std::string_view U;
  if (!Upper(Text, Buf, U)) return OpGetEqual;
  for (const MnemonicRow& Row : Mnemonics)
    for (std::string_view T : Row.Texts)
      if (!T.empty() && U == T) return Row.Op;
  return OpGetEqual;
}

void BtrLockBias(const std::string& Text, int16_t& Op) {
  char Buf[LongestText];
  std::string_view U;
  if (Upper(Text, Buf, U))
    for (const Modifier& M : Modifiers) {
      if (U == M.Text) {
        Op = static_cast<int16_t>(Op + M.Bias);
        return;
      }
    }
  Op = OpUnknownModifier;
}
