// Fuzz target: the bytes of a record file. The file is opened with the verify mode,
// then normally, and read along every key and in physical order. Whatever the bytes,
// every call must answer a status.
//
// An LMDB file is opened normally only when the verify mode accepted it: LMDB trusts
// the pages of its trees of records and keys, which only the verify mode checks whole
// (docs/file-format.md); the pages that every open reads are checked at every open.
#include <cstring>

#include "fuzz/FuzzSupport.h"
#include "recmgr/RecMgrCodes.h"

namespace {
// LMDB's magic number, in its first meta page after the page's header.
bool LmdbBytes(const uint8_t* Data, std::size_t Size) {
  constexpr std::size_t MagicAt = 16;
  constexpr uint32_t LmdbMagic = 0xBEEFC0DE;
  uint32_t Magic = 0;
  if (Size < MagicAt + 4) return false;
  std::memcpy(&Magic, Data + MagicAt, 4);
  return Magic == LmdbMagic;
}
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* Data, std::size_t Size) {
  EnterFuzzDir();
  const std::string Name = "FUZZ.DAT";
  RemoveRecordFile(Name);
  WriteBytes(Name, Data, Size);
  bool Lmdb = LmdbBytes(Data, Size);
  for (int16_t Mode : {OpenVerify, OpenReadOnly, OpenNormal}) {
    FuzzHandle H;
    if (H.Open(Name, Mode) != StOk) {
      if (Lmdb && Mode == OpenVerify) break;
      continue;
    }
    WalkFile(H, 500);
    H.Close();
  }
  ResetRecordManager();
  RemoveRecordFile(Name);
  return 0;
}
