// The specification builders: a 16-byte file specification and 16-byte key
// specifications appended to SpecBuf, integers as 2 bytes little-endian.
#include "dos/RunError.h"
#include "protr/LibInternal.h"
#include "recmgr/format/LittleEndian.h"

using namespace protr;

namespace {

void PutWord(std::string& Spec, size_t At, int16_t Value) {
  recmgr::PutU16(reinterpret_cast<uint8_t*>(Spec.data() + At), static_cast<uint16_t>(Value));
}

// A one-byte field takes only 0 to 255; anything else ends the program.
char OneByte(int16_t Value) {
  if (Value < 0 || Value > UINT8_MAX)
    dos::RunError("Illegal function call", "the value " + std::to_string(Value) +
                                               " does not fit a one-byte field (0 to 255)");
  return static_cast<char>(Value);
}

std::string KeySpec(int16_t KeyPos, int16_t KeyLen, int16_t KeyFlags) {
  std::string Spec(KeySpecLen, '\0');
  PutWord(Spec, 0, KeyPos);
  PutWord(Spec, 2, KeyLen);
  PutWord(Spec, 4, KeyFlags);
  return Spec;
}

void StartFileSpec(int16_t RecLen, int16_t PageSize, int16_t NumIndexes, int16_t FileFlags,
                   int16_t PreAlloc) {
  SpecBuf.assign(FileSpecLen, '\0');
  PutWord(SpecBuf, 0, RecLen);
  PutWord(SpecBuf, 2, PageSize);
  PutWord(SpecBuf, 4, NumIndexes);
  PutWord(SpecBuf, 10, FileFlags);
  PutWord(SpecBuf, 14, PreAlloc);
}

}  // namespace

void BtrKeySpec(int16_t KeyPos, int16_t KeyLen, int16_t KeyFlags, int16_t KeyType) {
  std::string Spec = KeySpec(KeyPos, KeyLen, KeyFlags);
  PutWord(Spec, 10, KeyType);  // extended key type in the low byte, null value in the high
  SpecBuf += Spec;
}

void BtrKeySpecX(int16_t KeyPos, int16_t KeyLen, int16_t KeyFlags, int16_t ExtType,
                 int16_t NullValue) {
  std::string Spec = KeySpec(KeyPos, KeyLen, KeyFlags);
  Spec[10] = OneByte(ExtType);
  Spec[11] = OneByte(NullValue);
  SpecBuf += Spec;
}

void BtrFileSpec(int16_t RecLen, int16_t PageSize, int16_t NumIndexes, int16_t FileFlags,
                 int16_t PreAlloc, int16_t KeyPos, int16_t KeyLen, int16_t KeyFlags,
                 int16_t KeyType) {
  StartFileSpec(RecLen, PageSize, NumIndexes, FileFlags, PreAlloc);
  BtrKeySpec(KeyPos, KeyLen, KeyFlags, KeyType);
}

void BtrFileSpecX(int16_t RecLen, int16_t PageSize, int16_t NumIndexes, int16_t FileFlags,
                  int16_t PreAlloc, int16_t KeyPos, int16_t KeyLen, int16_t KeyFlags,
                  int16_t ExtType, int16_t NullValue) {
  // The one-byte values are checked first, so a refused call leaves SpecBuf as it was.
  OneByte(ExtType);
  OneByte(NullValue);
  StartFileSpec(RecLen, PageSize, NumIndexes, FileFlags, PreAlloc);
  BtrKeySpecX(KeyPos, KeyLen, KeyFlags, ExtType, NullValue);
}
