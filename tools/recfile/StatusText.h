// The record manager's statuses in words, for messages.
#pragma once

#include <cstdint>
#include <string>

#include "convert/StatusText.h"

// "duplicate key value (status 5)".
std::string StatusText(int16_t Status);
