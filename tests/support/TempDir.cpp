/*
 * Makes a uniquely named directory and deletes its tree when the object goes, and reads and writes
 * whole files as raw bytes.
 */
#include "tests/support/TempDir.h"

#include <fstream>
#include <iterator>
#include <stdexcept>

#include <stdlib.h>

TempDir::TempDir(bool MakeCurrent) : Current(MakeCurrent) {
  std::string Pattern = (std::filesystem::temp_directory_path() / "qavtest-XXXXXX").string();
  // mkdtemp replaces the X's in place, so Pattern holds the real name afterwards.
  if (!mkdtemp(Pattern.data())) throw std::runtime_error("mkdtemp failed");
  Dir = Pattern;
  if (Current) {
    Before = std::filesystem::current_path();
    std::filesystem::current_path(Dir);
  }
}

TempDir::~TempDir() {
  // Errors are swallowed, since an exception leaving a destructor would end the process.
  std::error_code Ignored;
  if (Current) std::filesystem::current_path(Before, Ignored);
  // A test may have taken the owner's rights away; without them the entries could not be removed.
  std::filesystem::permissions(Dir, std::filesystem::perms::owner_all,
                               std::filesystem::perm_options::add, Ignored);
  std::filesystem::remove_all(Dir, Ignored);
}

std::string ReadFileBytes(const std::string& Path) {
  std::ifstream In(Path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(In), std::istreambuf_iterator<char>());
}

void WriteFileBytes(const std::string& Path, const std::string& Bytes) {
  std::ofstream Out(Path, std::ios::binary | std::ios::trunc);
  Out.write(Bytes.data(), static_cast<std::streamsize>(Bytes.size()));
}
