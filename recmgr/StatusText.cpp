#include "recmgr/StatusText.h"

namespace {

struct Meaning {
  int16_t Status;
  const char* Text;
};

constexpr Meaning Meanings[] = {
    {0, "success"},
    {1, "invalid operation"},
    {2, "I/O error"},
    {3, "file not open"},
    {4, "key value not found"},
    {5, "duplicate key value"},
    {6, "invalid key number"},
    {7, "different key number"},
    {8, "invalid positioning"},
    {9, "end of file"},
    {10, "modifiable key value error"},
    {11, "invalid file name"},
    {12, "file not found"},
    {18, "disk full"},
    {19, "unrecoverable error"},
    {20, "record manager inactive"},
    {21, "key buffer too short"},
    {22, "data buffer length"},
    {23, "position block length"},
    {24, "page size error"},
    {25, "create I/O error"},
    {26, "number of keys"},
    {27, "invalid key position"},
    {28, "invalid record length"},
    {29, "invalid key length"},
    {30, "not a record file"},
    {31, "file already extended"},
    {34, "invalid extension name"},
    {35, "directory error"},
    {36, "transaction error"},
    {37, "transaction is active"},
    {39, "end/abort transaction error"},
    {41, "operation not allowed"},
    {43, "invalid record address"},
    {45, "inconsistent key flags"},
    {46, "access to file denied"},
    {48, "invalid alternate collating sequence"},
    {49, "key type error"},
    {50, "owner already set"},
    {51, "invalid owner"},
    {59, "file already exists"},
    {62, "incorrect descriptor"},
    {78, "deadlock detected"},
    {84, "record in use"},
    {85, "file in use"},
    {86, "file table full"},
    {88, "incompatible mode"},
};

}  // namespace

const char* StatusMeaning(int16_t Status) {
  for (const Meaning& M : Meanings)
    if (M.Status == Status) return M.Text;
  return "unknown status";
}

std::string StatusText(int16_t Status) {
  return std::string(StatusMeaning(Status)) + " (status " + std::to_string(Status) + ")";
}
