// The checksum of a stored record: XXH3 (64 bits) over its bytes, seeded with its
// position, so that a record's bytes moved to another position fail too.
#include <xxhash.h>
#if defined(__x86_64__) || defined(__i386__)
// The same hash, with the vector instructions this processor has (chosen once).
#include <xxh_x86dispatch.h>
#endif

#include "recmgr/engine/Store.h"

namespace recmgr::engine {
uint64_t RecordChecksum(int64_t Pos, std::string_view Data) {
  return XXH3_64bits_withSeed(Data.data(), Data.size(), static_cast<uint64_t>(Pos));
}
}  // namespace recmgr::engine
