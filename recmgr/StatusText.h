// What RecMgrCall's statuses mean, in words, for messages to the user.
#pragma once

#include <cstdint>
#include <string>

// A short meaning of Status ("duplicate key value"); "unknown status" for one that the
// record manager does not give.
const char* StatusMeaning(int16_t Status);

// The meaning with its number: "duplicate key value (status 5)".
std::string StatusText(int16_t Status);
