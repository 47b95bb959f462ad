// The console: clearing the screen and printing lines.
#pragma once

#include <string_view>

namespace dos {

// Clears the screen when standard output is a terminal; otherwise writes nothing, so
// that redirected output holds only what is printed.
void ClearScreen();

// Writes Bytes unchanged (zero bytes and bytes above 127 included), then a line end.
void PrintLine(std::string_view Bytes);

// False once a write to standard output has failed.
bool ConsoleWritten();

}  // namespace dos
