// What the record manager's statuses mean, for messages to the user.
#pragma once

#include <cstdint>

// A short meaning of Status ("duplicate key value"); "unknown status" for one that the
// record manager does not give.
const char* StatusMeaning(int16_t Status);
