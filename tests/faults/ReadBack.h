// What a record file holds, as a fresh process would find it after a fault: the verify
// open's status and the records in physical order and along each key.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

struct FileContent {
  int16_t VerifyStatus = -1;  // Open with the verify mode
  std::vector<std::string> Physical;
  std::vector<std::vector<std::string>> ByKey;
};

// The file Name in directory Dir; KeyLens: the key buffer length of each key to walk.
FileContent ReadBack(const std::string& Dir, const std::string& Name,
                     const std::vector<int>& KeyLens);

// SQLite's own integrity check, on a copy of the file and its companions, so that the
// file is not touched: true when SQLite reads the file as sound.
bool SqliteReadsIt(const std::string& Path);
