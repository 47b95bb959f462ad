// Small helpers for the tool's tests: byte strings and text checks.
#pragma once

#include <gtest/gtest.h>

#include <initializer_list>
#include <string>

// A byte string from a list of byte values.
inline std::string Bytes(std::initializer_list<int> Values) {
  std::string Out;
  for (int V : Values) Out.push_back(static_cast<char>(V));
  return Out;
}

// Whether Text holds Part; a failure shows the whole text.
inline testing::AssertionResult Contains(const std::string& Text, const std::string& Part) {
  if (Text.find(Part) != std::string::npos) return testing::AssertionSuccess();
  return testing::AssertionFailure() << "\"" << Part << "\" is not in:\n" << Text;
}
