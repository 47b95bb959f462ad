// The format of a record file's stored layout, as every backend writes it: the schema
// version a backend keeps in the file and checks when it opens one.
#pragma once

namespace recmgr::format {
// Files of format 1 open for reading as they are; the first connection that may write
// brings them to the current format.
inline constexpr int FirstFormat = 1;
inline constexpr int CurrentFormat = 2;
}  // namespace recmgr::format
