// Interrupts of a program's long work (a conversion, a load): Ctrl-C, a hang-up or a
// termination request must not leave a file half written. Once caught, they only raise
// a flag that the program looks at between steps; a broken output pipe no longer ends
// the program.
#pragma once

namespace dos {

// Catches SIGINT, SIGTERM and SIGHUP from now on, and ignores SIGPIPE.
void CatchInterrupts();

// True once one of the caught signals has arrived.
bool Interrupted();

// Forgets an interrupt that has arrived (for tests).
void ClearInterrupt();

}  // namespace dos
