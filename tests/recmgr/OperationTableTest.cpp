// The table of operation codes (RecMgrCodes.h), which the fuzzer and whatever goes
// through every operation draw from, holds exactly the codes the record manager serves.
#include <algorithm>
#include <iterator>

#include "tests/recmgr/RmTest.h"

namespace {

class OperationTable : public RmTest {};

TEST_F(OperationTable, HoldsExactlyTheCodesThatAreServed) {
  EXPECT_TRUE(std::is_sorted(std::begin(OperationCodes), std::end(OperationCodes)));
  // Every code below the first bias: one that is listed reaches its operation, which
  // answers with its own status (on a position block that names no open file, mostly
  // "file not open"); one that is not listed answers "invalid operation".
  for (int Op = 0; Op < BiasKeyOnly; ++Op) {
    // Set Directory would leave the test's directory; Stop would end the record manager.
    if (Op == OpSetDirectory || Op == OpStop) continue;
    SCOPED_TRACE(Op);
    bool Listed = std::find(std::begin(OperationCodes), std::end(OperationCodes), Op) !=
                  std::end(OperationCodes);
    RmFile Fresh;
    std::string Data(512, '\0'), Key(255, ' ');
    EXPECT_EQ(Fresh.Call(static_cast<int16_t>(Op), Data, Key, 0) != StInvalidOp, Listed);
  }
}

}  // namespace
