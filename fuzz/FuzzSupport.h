// What the fuzz targets share: a private working directory, a reader of the fuzz
// input, calls through RecMgrCall, and walks over an open record file.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "recmgr/RecMgrCall.h"

// Once per process: loads the record manager and makes a temporary directory the
// current one (removed at exit). libFuzzer reads its corpus files while the target runs,
// so corpus folders must be given by absolute paths (scripts/fuzz does).
void EnterFuzzDir();
// Removes a record file and its companions from the current directory.
void RemoveRecordFile(const std::string& Name);
void WriteBytes(const std::string& Name, const uint8_t* Data, std::size_t Size);

// Specification blocks for Create, little-endian as they travel.
std::string FileSpecBlock(int RecLen, int PageSize, int Keys, int FileFlags = 0);
std::string KeySpecBlock(int Pos, int Len, int Flags, int Type = 0, int Null = 0);

// Takes values from the front of the input; past its end every value is zero.
struct InputBytes {
  const uint8_t* P;
  std::size_t N;
  bool Empty() const { return N == 0; }
  uint8_t U8();
  uint16_t U16();
  std::string Take(std::size_t Len);
};

// One position block and calls on it, with a data area of exactly the size given.
struct FuzzHandle {
  std::string Pos = std::string(PosBlockLen, ' ');
  int16_t Call(int16_t Op, std::vector<uint8_t>& Data, int16_t& DataLen, std::string& Key,
               int16_t KeyNum);
  int16_t Open(const std::string& Name, int16_t Mode);
  int16_t Close();
};

// Reads the whole open file: along every key both ways (records and key-only forms),
// in physical order both ways, and positions read back directly. At most Limit
// records per walk.
void WalkFile(FuzzHandle& H, int Limit);

// Closes everything the process has open and makes sure the record manager is loaded.
void ResetRecordManager();
