// Little-endian integers in byte buffers, as every number that crosses RecMgrCall is
// laid out (specifications, positions, lengths, counts).
#pragma once

#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstring>

namespace recmgr {

inline uint16_t ByteSwapped(uint16_t V) { return __builtin_bswap16(V); }
inline uint32_t ByteSwapped(uint32_t V) { return __builtin_bswap32(V); }
inline uint64_t ByteSwapped(uint64_t V) { return __builtin_bswap64(V); }

inline uint64_t GetUnsignedLE(const uint8_t* P, std::size_t N) {
  uint64_t V = 0;
  for (std::size_t I = N; I-- > 0;) V = (V << 8) | P[I];
  return V;
}

// N bytes (1 to 8) of a two's complement number.
inline int64_t GetSignedLE(const uint8_t* P, std::size_t N) {
  uint64_t V = GetUnsignedLE(P, N);
  if (N < 8 && (P[N - 1] & 0x80)) V |= ~uint64_t{0} << (8 * N);
  return static_cast<int64_t>(V);
}

inline void PutLE(uint8_t* P, std::size_t N, uint64_t V) {
  for (std::size_t I = 0; I < N; ++I) P[I] = static_cast<uint8_t>(V >> (8 * I));
}

// Fixed widths as one load or store each (the byte loops above are not always folded
// into one by the compiler, and these are read on every call).
template <typename T>
inline T LoadLE(const void* P) {
  T V;
  std::memcpy(&V, P, sizeof V);
  if constexpr (std::endian::native == std::endian::big) V = ByteSwapped(V);
  return V;
}
template <typename T>
inline void StoreLE(void* P, T V) {
  if constexpr (std::endian::native == std::endian::big) V = ByteSwapped(V);
  std::memcpy(P, &V, sizeof V);
}

inline uint16_t GetU16(const uint8_t* P) { return LoadLE<uint16_t>(P); }
inline uint32_t GetU32(const uint8_t* P) { return LoadLE<uint32_t>(P); }
inline void PutU16(uint8_t* P, uint16_t V) { StoreLE(P, V); }
inline void PutU32(uint8_t* P, uint32_t V) { StoreLE(P, V); }

}  // namespace recmgr
