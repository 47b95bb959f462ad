// A temporary directory for a test, removed with everything in it afterwards.
// Optionally made the current directory for the test's lifetime.
#pragma once

#include <filesystem>
#include <string>

class TempDir {
 public:
  explicit TempDir(bool MakeCurrent = false);
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;

  const std::filesystem::path& Path() const { return Dir; }
  std::string operator/(const std::string& Name) const { return (Dir / Name).string(); }

 private:
  std::filesystem::path Dir;
  std::filesystem::path Before;
  bool Current;
};

// Reads a whole file; empty when it cannot be read.
std::string ReadFileBytes(const std::string& Path);
void WriteFileBytes(const std::string& Path, const std::string& Bytes);
