// A record file's description: what Create needs (record length, page size, file
// flags, each key's segments, a collating sequence) and, for dump, a field layout.
// Read from options or from a JSON file, built from what Stat reports, written as
// JSON and in words.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "recmgr/RecMgrCodes.h"
#include "tools/recfile/Fields.h"

namespace recfile {

struct KeySegment {
  int Position = 1;  // of the segment's first byte, counted from 1
  int Length = 1;
  int Flags = 0;          // as Create takes them: 16 on every segment but a key's last
  int Type = 0;           // extended key type (with flag 256)
  int Null = 0;           // null value (with flag 8 or 512)
  uint32_t Distinct = 0;  // distinct key values, as Stat reports them
};

using KeyDesc = std::vector<KeySegment>;

struct FileDesc {
  int RecordLength = 0;  // -1 when a JSON description leaves it out
  int PageSize = 0;      // 0: the default for the record length
  int FileFlags = 0;
  int PreAllocate = 0;
  std::vector<KeyDesc> Keys;
  std::string CollatingFile;  // DOS name of a file whose first 265 bytes are the sequence
  std::string Collating;      // or the 265 bytes themselves
  std::vector<Field> Fields;
  // Reported by Stat.
  uint32_t Records = 0;
  std::string Extension;
};

// "POS:LEN:FLAGS[:TYPE[:NULL]]": one key segment. Numbers in decimal or 0x hex; TYPE a
// number or a key type name; giving TYPE sets the extended-type flag. Throws UsageError.
KeySegment ParseKeyOption(std::string_view Text);

// Groups segments into keys: a segment with flag 16 joins the next one. Throws
// UsageError when the last segment asks for a next one.
std::vector<KeyDesc> GroupSegments(const std::vector<KeySegment>& Segments);

// Reads a description from JSON; throws UsageError naming what is wrong.
FileDesc DescFromJson(const nlohmann::json& Json);
FileDesc ReadDescFile(const std::string& Path);

// The description as JSON that DescFromJson reads back (with the counts Stat gave).
nlohmann::ordered_json DescToJson(const FileDesc& Desc);

// Checks what the library's call values can carry (16-bit numbers, type and null in a
// byte, at least one key, the whole specification in 768 bytes) and fills in the
// default page size. Every other rule is Create's to judge. Throws UsageError.
void CheckDesc(FileDesc& Desc);

int DefaultPageSize(int RecordLength);

// Throws UsageError ("What must lie from Low to High") unless Value lies in that range.
void CheckRange(long long Value, long long Low, long long High, const std::string& What);

// The file's description from Stat's data. False, with Error, when the data does not
// hold a whole specification.
bool DescFromStat(std::span<const uint8_t> Data, FileDesc& Desc, std::string& Error);

// The description in words, as stat shows it.
std::string DescInWords(const FileDesc& Desc);

// The bytes of a key value: the record's bytes of each segment, in order; empty when the
// record does not reach the key's end.
std::string KeyValueOf(std::string_view Record, const KeyDesc& Key);
int KeyLength(const KeyDesc& Key);

// Compares two values of Key (each the key's segments' bytes, in order) as the record
// manager orders them (recmgr/format/KeyCodec.h): below 0 when A comes first, 0 when
// they are equal, above 0 when B comes first. Collating is the file's 265-byte
// collating sequence (empty when it has none). Nothing when the record manager would
// not take such a key: a key type it does not know, a collating sequence that is
// missing, a value shorter than the key.
std::optional<int> CompareKeys(std::string_view A, std::string_view B, const KeyDesc& Key,
                               std::string_view Collating);

}  // namespace recfile
