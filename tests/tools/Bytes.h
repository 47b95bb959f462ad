// A byte string from a list of byte values, for test records.
#pragma once

#include <initializer_list>
#include <string>

inline std::string Bytes(std::initializer_list<int> Values) {
  std::string Out;
  for (int V : Values) Out.push_back(static_cast<char>(V));
  return Out;
}
