/*
 * Gives the fuzz targets a scratch directory, decodes their input and drives the record manager.
 * EnterFuzzDir comes first, because the targets use bare file names that resolve in the directory
 * it enters. Open, Close, WalkFile and ResetRecordManager all go through FuzzHandle::Call, which
 * turns the status output into a return value. WalkFile needs a handle that is already open, and
 * gives up at once if the statistics call fails.
 */
#include "fuzz/FuzzSupport.h"

#include <stdlib.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>

#include "recmgr/RecMgrCodes.h"
#include "recmgr/RecordManager.h"

namespace fs = std::filesystem;

namespace {

// Empty until the directory exists, so it also serves as the run-once flag of EnterFuzzDir.
std::string Dir;

void RemoveDir() {
  std::error_code Ignored;
  if (!Dir.empty()) fs::remove_all(Dir, Ignored);
}

// Also passed as a signed 16-bit data length, so it must not exceed 32767.
constexpr std::size_t RecordArea = 8192;

}  // namespace

void EnterFuzzDir() {
  if (!Dir.empty()) return;
  std::string Pattern = (fs::temp_directory_path() / "qavfuzz-XXXXXX").string();
  // mkdtemp replaces the X's in place, so Pattern holds the real path only after this call.
  if (!mkdtemp(Pattern.data())) std::abort();
  Dir = Pattern;
  if (chdir(Dir.c_str()) != 0) std::abort();
  std::atexit(RemoveDir);
  // Short waits: nothing else has these files open.
  setenv("RECMGR_BUSY_MS", "10", 1);
  RecMgrLoad();
}

void RemoveRecordFile(const std::string& Name) {
  std::error_code Ignored;
  fs::remove(Name, Ignored);
  // Companion names are the full name plus a suffix, extension included. Files that do not exist
  // are passed over silently.
  for (const char* Suffix : RecordFileCompanions()) fs::remove(Name + Suffix, Ignored);
}

void WriteBytes(const std::string& Name, const uint8_t* Data, std::size_t Size) {
  std::FILE* F = std::fopen(Name.c_str(), "wb");
  if (!F) std::abort();
  // With no bytes the file is still created or emptied by the open above.
  if (Size) std::fwrite(Data, 1, Size, F);
  std::fclose(F);
}

namespace {
// Low byte first, keeping only the low 16 bits: 512 gives 0x00, 0x02.
std::string Le16(int V) {
  return std::string{static_cast<char>(V & 0xFF), static_cast<char>((V >> 8) & 0xFF)};
}
}  // namespace

// This block and each key block come to 16 bytes, so a specification with two keys is 48 bytes
// long.
std::string FileSpecBlock(int RecLen, int PageSize, int Keys, int FileFlags) {
  return Le16(RecLen) + Le16(PageSize) + Le16(Keys) + std::string(4, '\0') + Le16(FileFlags) +
         std::string(4, '\0');
}

std::string KeySpecBlock(int Pos, int Len, int Flags, int Type, int Null) {
  return Le16(Pos) + Le16(Len) + Le16(Flags) + std::string(4, '\0') + static_cast<char>(Type) +
         static_cast<char>(Null) + std::string(4, '\0');
}

uint8_t InputBytes::U8() {
  if (N == 0) return 0;
  --N;
  return *P++;
}

uint16_t InputBytes::U16() {
  // A separate statement fixes the read order; two U8 calls inside one expression could run in
  // either order. Bytes 0x34, 0x12 give 0x1234.
  uint16_t Lo = U8();
  return static_cast<uint16_t>(Lo | (U8() << 8));
}

std::string InputBytes::Take(std::size_t Len) {
  // Near the end of the input the result is shorter than asked, not padded.
  Len = std::min(Len, N);
  std::string S(reinterpret_cast<const char*>(P), Len);
  P += Len;
  N -= Len;
  return S;
}

int16_t FuzzHandle::Call(int16_t Op, std::vector<uint8_t>& Data, int16_t& DataLen, std::string& Key,
                         int16_t KeyNum) {
  int16_t Status = -1;
  // Data.size() is the room that really exists, while DataLen is the caller's claim and may be
  // larger.
  RecMgrCall(Op, Status, Pos, Data.data(), Data.size(), DataLen, Key, KeyNum);
  return Status;
}

int16_t FuzzHandle::Open(const std::string& Name, int16_t Mode) {
  std::vector<uint8_t> Data(64, 0);
  int16_t Len = 0;
  std::string Key = Name + " ";
  return Call(OpOpen, Data, Len, Key, Mode);
}

int16_t FuzzHandle::Close() {
  std::vector<uint8_t> Data(4, 0);
  int16_t Len = 0;
  std::string Key;
  return Call(OpClose, Data, Len, Key, 0);
}

void WalkFile(FuzzHandle& H, int Limit) {
  std::vector<uint8_t> Data(RecordArea);
  std::string Key(MaxKeyLen, ' ');
  int16_t Len = static_cast<int16_t>(RecordArea);
  auto Run = [&](int16_t Op, int16_t KeyNum) {
    // The call takes the length by reference and may change it, so the full size is set again each
    // time.
    Len = static_cast<int16_t>(RecordArea);
    return H.Call(Op, Data, Len, Key, KeyNum);
  };
  if (Run(OpStat, 0) != StOk) return;
  // Bytes 4 and 5 hold the key count, low byte first. The cap keeps a damaged file from stretching
  // the loop.
  int Keys = std::min<int>(Data[4] | (Data[5] << 8), MaxKeys);
  for (int K = 0; K < Keys; ++K) {
    int16_t KeyNum = static_cast<int16_t>(K);
    for (auto [First, Next] :
         {std::pair{OpGetFirst, OpGetNext},
          {OpGetLast, OpGetPrevious},
          {int16_t(OpGetFirst + BiasKeyOnly), int16_t(OpGetNext + BiasKeyOnly)}}) {
      int16_t St = Run(First, KeyNum);
      // StDataLength does not end the walk, and Limit stops one that would otherwise go round in
      // circles.
      for (int I = 0; I < Limit && (St == StOk || St == StDataLength); ++I) St = Run(Next, KeyNum);
    }
    // Searches from the key value the last read left in the key buffer.
    for (int16_t Op : {OpGetEqual, OpGetGreater, OpGetGreaterOrEqual, OpGetLess, OpGetLessOrEqual})
      Run(Op, KeyNum);
  }
  for (auto [First, Next] : {std::pair{OpStepFirst, OpStepNext}, {OpStepLast, OpStepPrevious}}) {
    int16_t St = Run(First, 0);
    for (int I = 0; I < Limit && (St == StOk || St == StDataLength); ++I) {
      std::vector<uint8_t> Where(PositionLen);
      int16_t WhereLen = PositionLen;
      if (H.Call(OpGetPosition, Where, WhereLen, Key, 0) == StOk) {
        // Growing the area keeps the position in its leading bytes, so one buffer hands the
        // position in and has room for the record.
        Where.resize(RecordArea);
        WhereLen = static_cast<int16_t>(RecordArea);
        H.Call(OpGetDirect, Where, WhereLen, Key, 0);
      }
      St = Run(Next, 0);
    }
  }
}

void ResetRecordManager() {
  RecMgrLoad();
  std::vector<uint8_t> Data(4, 0);
  int16_t Len = 0;
  std::string Key;
  // The reset goes out on a fresh position block, so it needs no handle from the caller.
  FuzzHandle H;
  H.Call(OpReset, Data, Len, Key, ResetOwnStation);
}
