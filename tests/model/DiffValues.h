// Random values for the comparison runs, and the small byte helpers they need.
#pragma once

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <random>
#include <string>

namespace model {
using Rng = std::mt19937_64;

// Values come from a generator the caller passes in, so within one build the same seed repeats the
// same run; the other helpers shape bytes for calls or print them. Pick underlies Chance and Bytes
// and needs N of at least 1, since N - 1 would wrap at zero.
inline std::size_t Pick(Rng& R, std::size_t N) {
  return std::uniform_int_distribution<std::size_t>(0, N - 1)(R);
}
// Pick gives 0 to 99, so 0 percent is never true and 100 always is.
inline bool Chance(Rng& R, int Percent) { return static_cast<int>(Pick(R, 100)) < Percent; }
inline int Range(Rng& R, int Lo, int Hi) { return std::uniform_int_distribution<int>(Lo, Hi)(R); }

inline std::string Bytes(Rng& R, std::size_t N) {
  std::string S(N, '\0');
  for (char& C : S) C = static_cast<char>(Pick(R, 256));
  return S;
}

inline std::string Pad(const std::string& S, std::size_t N, char Fill = ' ') {
  std::string Out = S.substr(0, N);
  Out.resize(N, Fill);
  return Out;
}

template <typename T>
std::string LE(T V) {
  std::string S(sizeof(T), '\0');
  std::memcpy(S.data(), &V, sizeof(T));
  return S;
}

inline std::string Hex(const std::string& S, std::size_t Max = 48) {
  static const char* Digits = "0123456789abcdef";
  std::string Out;
  for (std::size_t I = 0; I < S.size() && I < Max; ++I) {
    Out += Digits[static_cast<uint8_t>(S[I]) >> 4];
    Out += Digits[static_cast<uint8_t>(S[I]) & 15];
  }
  if (S.size() > Max) Out += "..(" + std::to_string(S.size()) + ")";
  return Out;
}

inline uint64_t EnvNumber(const char* Name, uint64_t Default) {
  const char* V = std::getenv(Name);
  // Base 0 takes 16, 0x10 and 020 as the same number.
  return V && *V ? std::strtoull(V, nullptr, 0) : Default;
}
}  // namespace model
