// Interrupts during a conversion: Ctrl-C, a hang-up or a termination request must not
// leave the history half converted. Once caught, they only raise a flag that the run
// looks at between steps; a broken output pipe no longer ends the program.
#pragma once

namespace convert {

// Catches SIGINT, SIGTERM and SIGHUP from now on, and ignores SIGPIPE.
void CatchInterrupts();

// True once one of the caught signals has arrived.
bool Interrupted();

// Forgets an interrupt that has arrived (for tests).
void ClearInterrupt();

}  // namespace convert
