// The history records that the record manager benchmarks store: 245-byte records with
// the four keys of the new history layout, made from their number and never kept in
// memory, and the order they are inserted in.
#pragma once

#include <algorithm>
#include <bit>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>

namespace history {

constexpr std::size_t RecLen = 245;

// Which records a file holds and in what order they come.
struct Shape {
  uint32_t Records = 1000000;
  uint64_t Seed = 1;
  bool Sorted = false;  // inserted in key 0 order instead of at random
};

inline uint64_t Mix64(uint64_t X) {
  X += 0x9E3779B97F4A7C15ull;
  X = (X ^ (X >> 30)) * 0xBF58476D1CE4E5B9ull;
  X = (X ^ (X >> 27)) * 0x94D049BB133111EBull;
  return X ^ (X >> 31);
}

inline void PutText(uint8_t* At, std::size_t Width, const std::string& Text) {
  std::memset(At, ' ', Width);
  std::memcpy(At, Text.data(), std::min(Width, Text.size()));
}

// Record I of the file: a unique 12-byte first text (key 0 and, with four blanks, key
// 3), two 30-byte texts from small pools (keys 1 and 2, many duplicates), other fields,
// zero bytes at the end. Sorted makes the first texts rise with I, so that records come
// in key 0 order.
inline void MakeRecord(const Shape& O, uint32_t I, uint8_t* Rec) {
  uint64_t H = Mix64(O.Seed * 1000003u + I);
  std::memset(Rec, 0, RecLen);
  char First[13];
  uint32_t N = I;
  for (int C = 0; C < 5; ++C)
    First[C] = O.Sorted ? 'K' : static_cast<char>('A' + (H >> (5 * C)) % 26);
  for (int C = 11; C >= 5; --C, N /= 36) First[C] = "0123456789ABCDEFGHIJKLMNOPQRSTUVWXYZ"[N % 36];
  First[12] = 0;
  PutText(Rec, 12, First);
  PutText(Rec + 12, 4, "");
  PutText(Rec + 16, 30, "STREET " + std::to_string((H >> 32) % 500));
  PutText(Rec + 46, 30, "TOWN " + std::to_string((H >> 44) % 100));
  uint64_t Fill = H;
  for (std::size_t B = 76; B < 213; ++B) {
    if ((B & 7) == 0) Fill = Mix64(Fill);
    Rec[B] = static_cast<uint8_t>(Fill >> (8 * (B & 7)));
  }
}

// Record numbers in the order of insertion, computed instead of kept, so that no
// process's peak memory holds a table of them: in key 0 order (rising), or shuffled by
// a permutation of [0, Records), made by walking the cycles of a permutation of the
// next power of two (multiplications by odd numbers and right shifts are invertible
// there).
class InsertOrder {
 public:
  explicit InsertOrder(const Shape& O) : N(O.Records), Seed(Mix64(O.Seed)), Sorted(O.Sorted) {
    while (Mask < N - 1) Mask = Mask << 1 | 1;
    Half = static_cast<uint32_t>(std::max(1, std::popcount(Mask) / 2));
  }
  uint32_t operator[](uint32_t I) const {
    if (Sorted) return I;
    uint32_t X = I;
    do X = Scramble(X);
    while (X >= N);
    return X;
  }

 private:
  uint32_t Scramble(uint32_t X) const {
    X = (X + static_cast<uint32_t>(Seed)) & Mask;
    X = (X * 0x9E3779B1u) & Mask;
    X ^= X >> Half;
    X = (X * (static_cast<uint32_t>(Seed >> 32) | 1u)) & Mask;
    X ^= X >> Half;
    return X;
  }
  uint32_t N, Mask = 1, Half = 1;
  uint64_t Seed;
  bool Sorted;
};

inline std::string U16(int V) { return {static_cast<char>(V & 0xFF), static_cast<char>(V >> 8)}; }

inline std::string KeySpec(int Pos, int Len, int Flags) {
  return U16(Pos) + U16(Len) + U16(Flags) + std::string(10, '\0');
}

// The file's specification: keys 0 to 2 with duplicates, key 3 unique, all modifiable.
inline std::string Spec() {
  return U16(245) + U16(1024) + U16(4) + std::string(10, '\0') + KeySpec(1, 12, 3) +
         KeySpec(17, 30, 3) + KeySpec(47, 30, 3) + KeySpec(1, 16, 2);
}

// What this process passed through read and write calls so far (/proc/self/io): bytes,
// and the number of read calls.
struct Io {
  uint64_t Written = 0, Read = 0, ReadCalls = 0;
};

inline Io IoSoFar() {
  Io Out;
  std::FILE* F = std::fopen("/proc/self/io", "r");
  if (!F) return Out;
  char Name[64];
  unsigned long long V = 0;
  while (std::fscanf(F, "%63s %llu", Name, &V) == 2) {
    if (std::strcmp(Name, "wchar:") == 0) Out.Written = V;
    if (std::strcmp(Name, "rchar:") == 0) Out.Read = V;
    if (std::strcmp(Name, "syscr:") == 0) Out.ReadCalls = V;
  }
  std::fclose(F);
  return Out;
}

}  // namespace history
