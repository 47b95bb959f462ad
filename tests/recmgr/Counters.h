// A file of counters for the lock tests: 16-byte records, an 8-byte integer id (key 0,
// unique) and an 8-byte count.
#pragma once

#include <cstdint>
#include <string>

#include "tests/recmgr/RmTest.h"

inline constexpr int CounterLen = 16;

inline std::string CounterSpec() {
  return FileSpecBytes(CounterLen, 512, 1) + KeySpecBytes(1, 8, KfExtendedType, KtInteger);
}

inline std::string Int64Bytes(int64_t N) {
  std::string S(8, '\0');
  for (int I = 0; I < 8; ++I) S[static_cast<std::size_t>(I)] = static_cast<char>(N >> (8 * I));
  return S;
}

inline int64_t Int64At(const std::string& S, std::size_t At) {
  uint64_t V = 0;
  for (int I = 7; I >= 0; --I)
    V = (V << 8) | static_cast<uint8_t>(S[At + static_cast<std::size_t>(I)]);
  return static_cast<int64_t>(V);
}

inline std::string Counter(int64_t Id, int64_t Count) { return Int64Bytes(Id) + Int64Bytes(Count); }
inline int64_t CountOf(const std::string& R) { return R.size() == CounterLen ? Int64At(R, 8) : -1; }

// Get Equal on the id, with Bias (0, or a lock bias) added; the record lands in R.
inline int16_t GetCounter(RmFile& F, int64_t Id, std::string& R, int16_t Bias = 0) {
  std::string Key = Int64Bytes(Id);
  return F.Get(static_cast<int16_t>(OpGetEqual + Bias), 0, Key, R, CounterLen);
}

// Creates Name with counters 1 to N, all at zero.
inline int16_t MakeCounters(const std::string& Name, int N) {
  if (int16_t St = RmCreate(Name, CounterSpec())) return St;
  RmFile F;
  if (int16_t St = F.Open(Name)) return St;
  for (int I = 1; I <= N; ++I)
    if (int16_t St = F.Insert(Counter(I, 0))) return St;
  return F.Close();
}

// Unlock (27) with the key number Which; Data is the data buffer (a position for -1).
inline int16_t Unlock(RmFile& F, int16_t Which, std::string Data = std::string(4, '\0')) {
  std::string Key;
  return F.Call(OpUnlock, Data, Key, Which);
}

// The position of record R's first four bytes, as Unlock -1 takes it.
inline std::string PositionBytes(uint32_t Pos) { return Int64Bytes(Pos).substr(0, 4); }
