/*
 * Encrypts and authenticates one database page at a time, in the caller's buffer. SealPage and
 * OpenPage mirror each other: both compute the same body range and build the same Associated
 * bytes, so a change to one needs the same change in the other. OpenPage ends in HideSealing,
 * which can also clear just a part of a page. HeaderIsSealed and HeaderPageSize need no key, as
 * they read the clear header.
 */
#include "recmgr/engine/backends/crypt/PageCipher.h"

#include <sodium.h>

#include <algorithm>
#include <cstring>

#include "recmgr/format/LittleEndian.h"

namespace recmgr::engine {

namespace {

static_assert(PageNonceLen == crypto_aead_xchacha20poly1305_ietf_NPUBBYTES);
static_assert(PageTagLen == crypto_aead_xchacha20poly1305_ietf_ABYTES);
static_assert(PageKeyLen == crypto_aead_xchacha20poly1305_ietf_KEYBYTES);

// The associated data: the page number and, on page 1, the clear header.
struct Associated {
  uint8_t Bytes[4 + ClearHeaderLen];
  std::size_t Len = 4;
  Associated(uint32_t Pgno, const uint8_t* Page) {
    PutU32(Bytes, Pgno);
    if (Pgno == 1) {
      std::memcpy(Bytes + 4, Page, ClearHeaderLen);
      Len += ClearHeaderLen;
    }
  }
};

std::size_t BodyStart(uint32_t Pgno) { return Pgno == 1 ? ClearHeaderLen : 0; }

}  // namespace

std::size_t CheckOffset(std::size_t PageSize) { return PageSize - FileCheckLen; }

void SealPage(const FileKey& K, uint32_t Pgno, uint8_t* Page, std::size_t Size) {
  if (Pgno == 1) {
    // Mark and salt must be in place before Associated copies the header, or the tag would cover
    // other bytes than OpenPage finds.
    std::memcpy(Page + CipherMarkAt, CipherMark, sizeof CipherMark);
    std::memcpy(Page + CipherSaltAt, K.Salt, FileSaltLen);
    std::memcpy(Page + CheckOffset(Size), K.Check, FileCheckLen);
  }
  uint8_t* Nonce = Page + Size - PageReserve;
  uint8_t* Tag = Nonce + PageNonceLen;
  randombytes_buf(Nonce, PageNonceLen);
  Associated Ad(Pgno, Page);
  std::size_t From = BodyStart(Pgno), Len = Size - PageReserve - From;
  crypto_aead_xchacha20poly1305_ietf_encrypt_detached(Page + From, Tag, nullptr, Page + From, Len,
                                                      Ad.Bytes, Ad.Len, nullptr, Nonce, K.Key);
}

bool OpenPage(const FileKey& K, uint32_t Pgno, uint8_t* Page, std::size_t Size) {
  // Keeps the unsigned subtraction for Len from wrapping on a page too small to have a body.
  if (Size <= PageReserve + ClearHeaderLen) return false;
  const uint8_t* Nonce = Page + Size - PageReserve;
  const uint8_t* Tag = Nonce + PageNonceLen;
  Associated Ad(Pgno, Page);
  std::size_t From = BodyStart(Pgno), Len = Size - PageReserve - From;
  if (crypto_aead_xchacha20poly1305_ietf_decrypt_detached(Page + From, nullptr, Page + From, Len,
                                                          Tag, Ad.Bytes, Ad.Len, Nonce, K.Key) != 0)
    return false;
  // Comes after the tag check, because page 1's associated data includes the mark and salt zeroed
  // here.
  HideSealing(Pgno, Page, Size, 0, Size);
  return true;
}

void HideSealing(uint32_t Pgno, uint8_t* Bytes, std::size_t Len, std::size_t At,
                 std::size_t PageSize) {
  // Clips a range of the page to the bytes at hand: with At 80 and Len 16, the range 72 to 92
  // becomes 80 to 92 and zeroes Bytes[0] to Bytes[11].
  auto Clear = [&](std::size_t From, std::size_t To) {
    From = std::max(From, At);
    To = std::min(To, At + Len);
    if (From < To) std::memset(Bytes + (From - At), 0, To - From);
  };
  if (Pgno == 1) Clear(CipherMarkAt, CipherSaltAt + FileSaltLen);
  Clear(PageSize - PageReserve, PageSize);
}

bool HeaderIsSealed(const uint8_t* Header) {
  return std::memcmp(Header + CipherMarkAt, CipherMark, sizeof CipherMark) == 0 &&
         Header[ReserveByteAt] == PageReserve;
}

uint32_t HeaderPageSize(const uint8_t* Header) {
  uint32_t Size = (uint32_t{Header[PageSizeAt]} << 8) | Header[PageSizeAt + 1];
  // The field is big-endian: 0x10 0x00 gives 4096. 65536 does not fit two bytes and is stored as
  // 1.
  return Size == 1 ? 65536 : Size;
}

}  // namespace recmgr::engine
