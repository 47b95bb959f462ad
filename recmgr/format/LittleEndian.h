// Little-endian integers in byte buffers, as every number that crosses RecMgrCall is
// laid out (specifications, positions, lengths, counts).
#pragma once

#include <cstddef>
#include <cstdint>

namespace recmgr {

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

inline uint16_t GetU16(const uint8_t* P) { return static_cast<uint16_t>(GetUnsignedLE(P, 2)); }
inline uint32_t GetU32(const uint8_t* P) { return static_cast<uint32_t>(GetUnsignedLE(P, 4)); }
inline void PutU16(uint8_t* P, uint16_t V) { PutLE(P, 2, V); }
inline void PutU32(uint8_t* P, uint32_t V) { PutLE(P, 4, V); }

}  // namespace recmgr
