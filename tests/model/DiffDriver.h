// Random sequences of calls on a few record files: inserts with duplicate and unique
// keys, updates that move keys, deletes, every Get and Step direction, Get Key forms,
// positions, Stat, Create with spoilt specifications, bad position blocks, short data
// lengths and short key buffers, in every open mode.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "tests/model/DiffLayouts.h"

namespace model {
// Runs Steps random calls on one file of each layout against the record manager and
// the model; a report of the first divergence (cut down to the calls it needs), if any.
// Summary, when given, receives how often each operation answered each status.
std::optional<std::string> RunRandomCalls(uint64_t Seed, std::vector<Layout> Files,
                                          std::size_t Steps, std::string* Summary = nullptr);
}  // namespace model
