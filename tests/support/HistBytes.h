// History records as byte strings, for the converter's tests.
#pragma once

#include <cstring>
#include <string>

#include "convert/HistRec.h"

// The new record that MapHistRec builds from the old record's 246 bytes, in a buffer
// that held zero bytes.
inline std::string MappedHistBytes(const std::string& Old) {
  OldHistRec O;
  NewHistRec N{};
  std::memcpy(&O, Old.data(), sizeof O);
  MapHistRec(O, N);
  return std::string(reinterpret_cast<const char*>(&N), sizeof N);
}
