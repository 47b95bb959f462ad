// History records as byte strings, for the converter's tests.
#pragma once

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <string>

#include "convert/HistRec.h"

// The new record that MapHistRec builds from the old record's 246 bytes, in a buffer
// that held zero bytes.
inline std::string MappedHistBytes(const std::string& Old) {
  OldHistRec O;
  NewHistRec N{};
  std::memcpy(&O, Old.data(), sizeof O);
  convert::MapHistRec(O, N);
  return std::string(reinterpret_cast<const char*>(&N), sizeof N);
}

// An old record: Key in the first 11 bytes, every field after it distinct per Seed, zero
// bytes and bytes above 127 included.
inline std::string OldRecord(const std::string& Key, int Seed = 0) {
  std::string R(OldHistLen, '\0');
  for (int I = 0; I < OldHistLen; ++I) R[I] = static_cast<char>(I * 13 + Seed);
  R.replace(0, std::min<size_t>(Key.size(), 11), Key.substr(0, 11));
  return R;
}

// Count old records with distinct keys, and in Expected what the new file must hold of
// them along key 0.
inline std::string DistinctHistory(int Count, std::string& Expected) {
  std::string Records;
  Expected.clear();
  for (int I = 0; I < Count; ++I) {
    char Key[12];
    std::snprintf(Key, sizeof Key, "K%010d", I);
    Records += OldRecord(Key, I);
    Expected += MappedHistBytes(OldRecord(Key, I));
  }
  return Records;
}
