// The model's state: files by name, their records and key indexes, and open handles.
#pragma once

#include <array>
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <span>
#include <string>
#include <vector>

namespace model {
// One key segment as Create gave it, with the type it compares as.
struct ModelSegment {
  uint16_t Pos = 0;  // 1-based
  uint16_t Len = 0;
  uint16_t Flags = 0;
  uint8_t Type = 0;  // comparison type: extended type, 14 for binary, else 0
  uint8_t Null = 0;
};

struct ModelKey {
  std::vector<ModelSegment> Segs;
  uint16_t Flags = 0;   // the flags of its first segment
  std::size_t Len = 0;  // total of its segments
};

struct ModelFile;

// An entry of a key index: the key value, the sequence number that orders duplicates
// (when the record got this value) and the record's position.
struct ModelIndexEntry {
  std::string Value;
  uint64_t Seq = 0;
  uint32_t Pos = 0;
};

// Orders entries by key value (each segment as its type), then by sequence number.
struct ModelIndexLess {
  const ModelFile* File = nullptr;
  std::size_t KeyNo = 0;
  bool operator()(const ModelIndexEntry& A, const ModelIndexEntry& B) const;
};

using ModelIndex = std::set<ModelIndexEntry, ModelIndexLess>;

struct ModelRecord {
  std::string Bytes;
  std::vector<uint64_t> Seq;  // per key; 0 when the key leaves the record out
};

struct ModelFile {
  std::string Spec;  // what Create was given, as far as its counts reach
  uint16_t RecLen = 0;
  bool Variable = false;
  std::vector<ModelKey> Keys;
  bool HasAcs = false;
  std::array<uint8_t, 256> Acs{};
  std::map<uint32_t, ModelRecord> Records;
  std::vector<ModelIndex> Index;
  uint32_t NextPos = 1;
  uint64_t NextSeq = 1;
  int OpenCount = 0;
  int ExclusiveCount = 0;
  // Record locks: by position, the generation of the handle holding it and whether
  // it is a multiple lock.
  std::map<uint32_t, std::pair<uint32_t, bool>> Locks;
};

// Where a handle stands on a key path: a place, which stays valid when its record
// moves or goes away.
struct ModelPlace {
  std::size_t KeyNo = 0;
  std::string Value;
  uint64_t Seq = 0;
};

struct ModelHandle {
  bool Open = false;
  bool Exclusive = false;
  bool ReadOnly = false;
  uint32_t Generation = 0;
  ModelFile* File = nullptr;
  std::optional<uint32_t> Current;
  std::optional<ModelPlace> Path;
  std::optional<uint32_t> Phys;
};

// Comparison of key values, as the key's types say.
int ModelCompareKey(const ModelFile& F, std::size_t KeyNo, const std::string& A,
                    const std::string& B);
// Two fields of Len bytes as a key segment of Type compares them (letters folded with
// NoCase, no collating table).
int ModelCompareField(uint8_t Type, uint16_t Len, bool NoCase, const uint8_t* A, const uint8_t* B);

// Create: checks the specification and builds an empty file from it (status 0), or
// answers the first status that applies.
int16_t ModelParseSpec(std::span<const uint8_t> Spec, ModelFile& Out);

// Records and indexes.
std::string ModelKeyValue(const ModelFile& F, std::size_t KeyNo, const std::string& Rec);
bool ModelKeyIncludes(const ModelFile& F, std::size_t KeyNo, const std::string& Rec);
// Index entries equal in value to Value (for unique checks and Get Equal).
const ModelIndexEntry* ModelFindEqual(const ModelFile& F, std::size_t KeyNo,
                                      const std::string& Value);
// Gives a zero autoincrement value the key's highest value plus one; false when the key
// holds its type's highest value already.
bool ModelApplyAutoinc(const ModelFile& F, std::string& Rec);
uint32_t ModelStore(ModelFile& F, std::string Rec);
void ModelReplace(ModelFile& F, uint32_t Pos, std::string Rec);
void ModelErase(ModelFile& F, uint32_t Pos);
const ModelIndexEntry* ModelEntryOf(const ModelFile& F, std::size_t KeyNo, uint32_t Pos);

// Files by name and handles by position block.
ModelFile* ModelFindFile(const std::string& Name);
ModelFile& ModelMakeFile(const std::string& Name, std::unique_ptr<ModelFile> File);
ModelHandle* ModelHandleOf(const std::string& PosBlock);
void ModelNewHandle(std::string& PosBlock, ModelFile& F, bool Exclusive, bool ReadOnly);
void ModelCloseHandle(ModelHandle& H);
void ModelForgetAll();
std::vector<ModelHandle*> ModelHandlesOn(const ModelFile& F);

// The file name of a call: the key buffer up to its first blank or zero byte, in the
// form the model keys files by (the host directory it starts from, then its DOS
// components in upper case). Answers 0 or 11.
int16_t ModelFileName(const std::string& KeyBuf, std::string& Name);
}  // namespace model
