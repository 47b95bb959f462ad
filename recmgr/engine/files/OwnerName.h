// An owner name as a call carries it, in a copy that wipes itself.
#pragma once

#include <cstddef>
#include <string>

namespace recmgr::engine {

struct OwnerName {
  std::string Text;
  OwnerName() = default;
  OwnerName(const OwnerName&) = delete;
  OwnerName& operator=(const OwnerName&) = delete;
  ~OwnerName();
};

// The bytes up to the first zero byte, blanks trimmed at both ends.
void TakeOwnerName(const char* P, std::size_t Len, OwnerName& Out);

}  // namespace recmgr::engine
