// The library's vocabulary for operation codes: comparison mnemonics and lock or key
// modifiers (BtrLockBias, in PROTR.h).
#pragma once

#include <cstdint>
#include <string>

namespace protr {

// The Get operation a comparison mnemonic names ("EQ", "NX", "LOW", ...), compared
// after upper-casing; anything unrecognised, the empty string included, is Get Equal.
int16_t MnemonicOp(const std::string& Mnemonic);

}  // namespace protr
