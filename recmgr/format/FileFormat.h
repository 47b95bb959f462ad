// The format of a record file's stored layout, as every backend writes it: the schema
// version a backend keeps in the file and checks when it opens one.
#pragma once

namespace recmgr::format {
// Files of an older format open for reading as they are; the first connection that
// may write brings them to the current format. (A file on the server keeps the layout
// of its tables as format 2 of its own, pg/PgFiles.cpp.)
inline constexpr int FirstFormat = 1;
inline constexpr int CurrentFormat = 3;

// A file of the LMDB store is an LMDB file: its first meta page holds, after a page
// header of 16 bytes, LMDB's magic number and its format version, as u32 in the
// machine's byte order.
inline constexpr unsigned LmdbMagicAt = 16;
inline constexpr unsigned LmdbMagic = 0xBEEFC0DE, LmdbVersion = 1;

// The locks that the programs sharing a local record file take on it, far above any
// byte a store locks itself: the turnstile, the writer's gate, the closing mark, then
// one byte per record position. A program that holds the gate's byte (even with a read
// lock) keeps every writer of the record manager waiting.
inline constexpr long long LockBase = 1LL << 40;
inline constexpr long long WriterGateByte = LockBase + 1;
}  // namespace recmgr::format
