// The record manager's statuses in words, for messages.
#pragma once

#include <cstdint>
#include <string>

// The meaning of a status ("duplicate key value"); "unknown status" for a number the
// record manager does not use.
const char* StatusMeaning(int16_t Status);

// "duplicate key value (status 5)".
std::string StatusText(int16_t Status);
