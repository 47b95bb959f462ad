// The reference model of the record manager: the same operations and statuses as the
// record manager behind RecMgrCall, kept in plain in-memory maps (no SQLite, no disk).
// It exists so that randomized tests can run one sequence of calls against both and
// compare every answer.
//
// Install it with RecMgrInstall(ModelEntry); ModelReset() forgets every file and handle.
#pragma once

#include <cstdint>
#include <span>
#include <string>

namespace model {
void ModelEntry(int16_t Op, int16_t& Status, std::string& PosBlock, std::span<uint8_t> Data,
                int16_t& DataLen, std::string& KeyBuf, uint8_t KeyNum);

void ModelReset();
}  // namespace model
