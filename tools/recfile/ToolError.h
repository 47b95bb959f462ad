// How recfile's commands fail. Main turns each into a message on standard error and an
// exit code: 2 for a usage error (a bad option, description or field layout), 1 for a
// record manager or data error.
#pragma once

#include <stdexcept>
#include <string>

namespace recfile {

constexpr int ExitOk = 0;
constexpr int ExitDataError = 1;
constexpr int ExitUsage = 2;

struct UsageError : std::runtime_error {
  using std::runtime_error::runtime_error;
};

struct DataError : std::runtime_error {
  using std::runtime_error::runtime_error;
};

}  // namespace recfile
