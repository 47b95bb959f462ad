// A record file's definition: record length, flags, keys and their segments, the
// alternate collating table. Parsed from the Create data buffer, kept in the file as
// the bytes that Create was given, and written back by Stat.
#pragma once

#include <array>
#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "recmgr/RecMgrCodes.h"
#include "recmgr/format/LittleEndian.h"

namespace recmgr::format {
struct SegDef {
  uint16_t Pos = 0;  // 0-based offset in the record
  uint16_t Len = 0;
  uint16_t Flags = 0;
  uint8_t Type = KtString;  // resolved: binary without extended type is KtUnsigned
  uint8_t Null = 0;
};

struct KeyDef {
  std::vector<SegDef> Segs;
  uint16_t Flags = 0;  // of the first segment; flags 1, 2, 8 and 512 agree on all
  uint16_t Len = 0;    // the key value's length: all segments together
  bool Dup() const { return Flags & KfDuplicates; }
  bool Modifiable() const { return Flags & KfModifiable; }
};

struct FileDef {
  uint16_t RecLen = 0;
  uint16_t PageSize = 0;
  uint16_t FileFlags = 0;
  std::vector<KeyDef> Keys;
  bool HasCollation = false;
  std::array<uint8_t, 256> Collation{};
  std::string Spec;  // the bytes Create was given: file, key specs, collating block
  bool Variable() const { return FileFlags & FfVariable; }
};

// Checks a Create data buffer (exactly the bytes the data length covers) and fills
// Def. Returns 0 or the first status that applies.
int16_t ParseFileSpec(std::span<const uint8_t> Buf, FileDef& Def);

// The Stat layout: the stored specification with the record count in the file
// specification and each key's count of distinct values in its segments' specs.
std::string StatLayout(const FileDef& Def, uint32_t Records, const std::vector<uint32_t>& Distinct);

// The type a segment compares as: its extended type (flag 256), else unsigned binary
// for the binary flag, else a string.
uint8_t ResolveType(uint16_t Flags, uint8_t ExtType);

// Whether Type is a key type this record manager compares, and whether a field of Len
// bytes suits it (types without a fixed size take any length).
bool SupportedKeyType(uint8_t Type);
bool LengthFitsKeyType(uint8_t Type, uint16_t Len);

}  // namespace recmgr::format
