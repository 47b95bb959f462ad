/*
 * Reads the environment at each call; an unset variable gives false.
 */
#include "tests/support/StoreSetting.h"

#include <cstdlib>
#include <cstring>

bool OnLmdbStore() {
  const char* V = std::getenv("RECMGR_STORE");
  return V && std::strcmp(V, "lmdb") == 0;
}
