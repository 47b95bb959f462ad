// How a page of an encrypted record file is sealed: XChaCha20-Poly1305 (libsodium's
// IETF construction) over the page's bytes, under the file's page key, with a fresh
// random nonce at every write and the page number as associated data, so that a page
// moved to another place fails as a changed one does. Nonce and tag go into the bytes
// SQLite reserves at the end of every page; on page 1, after them, the key check.
//
// Page 1 begins with the 100 bytes of the database header. They stay in the clear
// (the page size and the format must be read before any key exists) and are
// authenticated with the page; their bytes 72-91, which SQLite leaves to
// applications, hold the mark of an encrypted file and its salt.
#pragma once

#include <cstddef>
#include <cstdint>

#include "recmgr/engine/FileKey.h"

namespace recmgr::engine {

inline constexpr std::size_t PageNonceLen = 24;
inline constexpr std::size_t PageTagLen = 16;
// The bytes reserved at the end of every page: nonce, tag, and room for the check.
inline constexpr std::size_t PageReserve = PageNonceLen + PageTagLen + FileCheckLen;
inline constexpr std::size_t ClearHeaderLen = 100;
inline constexpr std::size_t CipherMarkAt = 72;  // in the header: the mark ...
inline constexpr char CipherMark[4] = {'Q', 'A', 'V', 'e'};
inline constexpr std::size_t CipherSaltAt = 76;   // ... and the salt
inline constexpr std::size_t ReserveByteAt = 20;  // the header's count of reserved bytes
inline constexpr std::size_t PageSizeAt = 16;

// Seals Page (Size bytes, page number Pgno) in place; page 1 gets the mark, the salt
// and the check first.
void SealPage(const FileKey& K, uint32_t Pgno, uint8_t* Page, std::size_t Size);
// Opens a sealed page in place: false when its tag does not match (changed bytes, a
// page of another place or file, or another key). The page comes back as SQLite wrote
// it: the sealing's bytes (nonce, tag, check, and on page 1 mark and salt) are zero
// again, as SQLite keeps them, so that the checksums SQLite's log computed over the
// page hold for what it reads back.
bool OpenPage(const FileKey& K, uint32_t Pgno, uint8_t* Page, std::size_t Size);
// Zeroes the sealing's bytes in the Len bytes read from offset At of page Pgno.
void HideSealing(uint32_t Pgno, uint8_t* Bytes, std::size_t Len, std::size_t At,
                 std::size_t PageSize);

// What the clear header of a database file says about encryption: whether it bears
// the mark (and the reserve a sealed page needs), and its salt. Header holds at least
// ClearHeaderLen bytes.
bool HeaderIsSealed(const uint8_t* Header);
uint32_t HeaderPageSize(const uint8_t* Header);
// Where page 1 keeps the key check: its offset in the page.
std::size_t CheckOffset(std::size_t PageSize);

}  // namespace recmgr::engine
