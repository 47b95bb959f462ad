#include "dos/Interrupts.h"

#include <signal.h>

#include <initializer_list>

namespace dos {

namespace {

volatile sig_atomic_t Caught = 0;

void Note(int) { Caught = 1; }

}  // namespace

void CatchInterrupts() {
  struct sigaction Action {};
  Action.sa_handler = Note;
  Action.sa_flags = SA_RESTART;
  sigemptyset(&Action.sa_mask);
  for (int Signal : {SIGINT, SIGTERM, SIGHUP}) sigaction(Signal, &Action, nullptr);
  signal(SIGPIPE, SIG_IGN);
}

bool Interrupted() { return Caught != 0; }

void ClearInterrupt() { Caught = 0; }

}  // namespace dos
