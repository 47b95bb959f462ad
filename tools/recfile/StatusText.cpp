/*
 * The wording comes first, the number after it in brackets.
 */
#include "tools/recfile/StatusText.h"

std::string StatusText(int16_t Status) {
  return std::string(StatusMeaning(Status)) + " (status " + std::to_string(Status) + ")";
}
