/*
 * Expands the status list into a constant table that StatusMeaning searches from the top and
 * StatusText draws its wording from.
 */
#include "recmgr/StatusText.h"

#include "recmgr/RecMgrCodes.h"

namespace {

struct Meaning {
  int16_t Status;
  const char* Text;
};

#define RECMGR_STATUS_MEANING(Name, Number, Text) {Name, Text},
constexpr Meaning Meanings[] = {RECMGR_STATUSES(RECMGR_STATUS_MEANING)};
#undef RECMGR_STATUS_MEANING

}  // namespace

// The text returned has static storage, so callers may keep it and must not free it.
const char* StatusMeaning(int16_t Status) {
  for (const Meaning& M : Meanings)
    if (M.Status == Status) return M.Text;
  return "unknown status";
}

std::string StatusText(int16_t Status) {
  return std::string(StatusMeaning(Status)) + " (status " + std::to_string(Status) + ")";
}
