// The format of a record file's stored layout, as every backend writes it: the schema
// version a backend keeps in the file and checks when it opens one.
#pragma once

namespace recmgr::format {
// Files of an older format open for reading as they are; the first connection that
// may write brings them to the current format. (A file on the server keeps the layout
// of its tables as format 2 of its own, pg/PgFiles.cpp.)
inline constexpr int FirstFormat = 1;
inline constexpr int CurrentFormat = 3;
}  // namespace recmgr::format
