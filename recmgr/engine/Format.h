// The stored format's facts (recmgr/format/), in the engine's own terms.
#pragma once

#include "recmgr/format/FileFormat.h"
#include "recmgr/format/FileSpec.h"
#include "recmgr/format/KeyCodec.h"

namespace recmgr::engine {
using namespace recmgr::format;
}  // namespace recmgr::engine
