#include "dos/Console.h"

#include <unistd.h>

#include <cstdio>

namespace dos {

void ClearScreen() {
  if (!isatty(STDOUT_FILENO)) return;
  // Cursor home, then erase the whole screen.
  std::fputs("\033[H\033[2J", stdout);
  std::fflush(stdout);
}

void PrintLine(std::string_view Bytes) {
  std::fwrite(Bytes.data(), 1, Bytes.size(), stdout);
  std::fputc('\n', stdout);
}

bool ConsoleWritten() { return std::fflush(stdout) == 0 && !std::ferror(stdout); }

}  // namespace dos
