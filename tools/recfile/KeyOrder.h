// How a key orders its values, for verify: segment by segment, each as its type.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "tools/recfile/FileDesc.h"

namespace recfile {

// Compares two values of Key (each the key's segments' bytes, in order): below 0 when A
// comes first, 0 when they are equal, above 0 when B comes first. Collating is the
// file's 265-byte collating sequence (empty when it has none). Nothing when the order
// of these values is not known here: a key type without known rules, a NaN float, a
// collating sequence that is missing.
std::optional<int> CompareKeys(std::string_view A, std::string_view B, const KeyDesc& Key,
                               std::string_view Collating);

}  // namespace recfile
