// The store that new local files of recfile are made on.
#include <cstdlib>

#include "tools/recfile/Commands.h"

namespace recfile {

void ChooseStore(const std::string& Store) {
  if (!Store.empty()) setenv("RECMGR_STORE", Store.c_str(), 1);
}

}  // namespace recfile
