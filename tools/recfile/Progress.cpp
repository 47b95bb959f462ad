/*
 * Draws a line on standard error that overwrites itself while a long job runs. ProgressStart looks
 * for a terminal and resets the counters, ProgressTick redraws when call count and clock allow,
 * and ProgressEnd wipes the line. The state is shared by the whole program, so one job at a time
 * can be shown.
 */
#include "tools/recfile/Progress.h"

#include <unistd.h>

#include <chrono>
#include <cstdio>

namespace recfile {

namespace {

using Clock = std::chrono::steady_clock;
constexpr auto RedrawEvery = std::chrono::milliseconds(250);

bool Shown = false;    // a line is on the terminal
bool Enabled = false;  // standard error is a terminal
const char* ProgressVerb = "";
const char* ProgressUnit = "";
uint64_t ProgressTotal = 0;
Clock::time_point LastDraw;
uint32_t Calls = 0;

}  // namespace

void ProgressStart(const char* Verb, uint64_t Total, const char* Unit) {
  Enabled = isatty(STDERR_FILENO) == 1;
  ProgressVerb = Verb;
  ProgressUnit = Unit;
  ProgressTotal = Total;
  LastDraw = Clock::now();
  Calls = 0;
}

void ProgressTick(uint64_t Done) {
  // The clock is read only every 256 calls.
  if (!Enabled || (++Calls & 0xFF) != 0) return;
  Clock::time_point Now = Clock::now();
  if (Now - LastDraw < RedrawEvery) return;
  LastDraw = Now;
  // 512 of 2048 shows 25%, and a Done beyond the total stays at 100. The closing escape erases
  // what a longer earlier line left behind.
  if (ProgressTotal)
    std::fprintf(stderr, "\r%s: %llu of %llu %s (%u%%)\x1b[K", ProgressVerb,
                 static_cast<unsigned long long>(Done),
                 static_cast<unsigned long long>(ProgressTotal), ProgressUnit,
                 static_cast<unsigned>(Done >= ProgressTotal ? 100 : Done * 100 / ProgressTotal));
  else
    std::fprintf(stderr, "\r%s: %llu %s\x1b[K", ProgressVerb, static_cast<unsigned long long>(Done),
                 ProgressUnit);
  std::fflush(stderr);
  Shown = true;
}

void ProgressEnd() {
  // Without a drawn line no escape sequence is sent, which keeps redirected output free of them.
  if (Shown) std::fputs("\r\x1b[K", stderr);
  std::fflush(stderr);
  Shown = false;
  Enabled = false;
}

}  // namespace recfile
