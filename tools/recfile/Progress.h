// A progress line on standard error for long loads and dumps, shown only when standard
// error is a terminal and redrawn at most a few times a second.
#pragma once

#include <cstdint>

namespace recfile {

// Starts a progress line: Verb ("loading") and, when known, the total (0: unknown);
// Unit names what is counted ("records", "bytes").
void ProgressStart(const char* Verb, uint64_t Total, const char* Unit);
// Reports Done so far; cheap when nothing is to be redrawn.
void ProgressTick(uint64_t Done);
// Clears the line.
void ProgressEnd();

}  // namespace recfile
