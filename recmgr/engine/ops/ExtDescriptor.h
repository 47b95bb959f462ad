// The descriptor of the extended Gets and Steps (36 to 39): where the walk starts, the
// filter that records must pass, and the fields extracted from each record that
// passes. Pure functions over bytes; the walking is in ExtendedOps.cpp.
//
// Layout (integers little-endian): header (2-byte length of the whole descriptor, tag
// "EG" or "UC"); filter (2-byte maximum reject count, 2-byte number of terms, then per
// term: type 1, length 2, offset 2, comparison 1, connector 1, value: length bytes, or
// 2 bytes with CmpOtherField); extractor (2-byte number of records wanted, 2-byte
// number of fields, then per field its length 2 and offset 2).
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace recmgr::engine {

// The reject count when the descriptor asks for 0.
inline constexpr uint16_t DefaultMaxRejects = 65535;

struct ExtTerm {
  uint8_t Type = 0;  // a key type
  uint16_t Len = 0;
  uint16_t Offset = 0;
  uint8_t Cmp = 0;  // CmpEqual ... CmpLessOrEqual, modifiers taken off
  bool NoCase = false;
  bool OtherField = false;
  uint16_t Other = 0;  // with OtherField: the offset of the field compared with
  std::string Value;   // otherwise: the value, Len bytes
  uint8_t Connector = 0;
  // Made by the parse: the value in the sortable form of a key of one segment of this
  // type; Plain when that form is the bytes as they stand.
  std::string Encoded;
  bool Plain = false;
};

struct ExtField {
  uint16_t Len = 0;
  uint16_t Offset = 0;
};

struct ExtDescriptor {
  bool FromCurrent = false;  // "UC": starts with the current record
  uint16_t MaxRejects = DefaultMaxRejects;
  std::vector<ExtTerm> Terms;
  uint16_t Wanted = 0;
  std::vector<ExtField> Fields;
  std::size_t ExtractLen = 0;  // the fields' lengths together
};

// Reads the descriptor at the start of Area (the caller's whole data area). 0, or 62
// when its lengths do not add up (its own length against what its counts need and
// against the area), or a type, comparison, connector or count is unknown or
// impossible.
int16_t ParseExtDescriptor(std::span<const uint8_t> Area, ExtDescriptor& D);

// Whether every field the descriptor names lies within a record of RecLen bytes: 0,
// or 65.
int16_t CheckExtFields(const ExtDescriptor& D, std::size_t RecLen);

// Fills in what the parse makes of a term (Encoded and Plain).
void PrepareExtTerm(ExtTerm& T);

// Whether Rec (which holds every field, CheckExtFields) passes the filter. Each term
// compares its field as its key type orders values; "and" binds before "or".
bool ExtPasses(const ExtDescriptor& D, std::string_view Rec);

// The answer of an extended Get or Step, built in the caller's area: a 2-byte count,
// then per record the length of its extracted bytes (2), its position (4) and the
// bytes.
struct ExtAnswer {
  std::span<uint8_t> Area;
  std::size_t Used = 2;
  uint16_t Count = 0;

  explicit ExtAnswer(std::span<uint8_t> Into) : Area(Into) {}
  // Extracts Rec's fields and adds them; false, with nothing added, when they do not
  // fit the area.
  bool Add(const ExtDescriptor& D, uint32_t Pos, std::string_view Rec);
  // Writes the count; the answer's length.
  std::size_t Finish();
};

// Insert Extended's data buffer: a 2-byte count, then per record a 2-byte length and
// its bytes. The records as views into Buf; 0, or 62 when the lengths run past Buf.
int16_t ParseExtRecords(std::span<const uint8_t> Buf, std::vector<std::string_view>& Records);

}  // namespace recmgr::engine
