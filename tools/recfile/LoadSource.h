// The records a load reads, whatever the input's format: unload, flat, CSV or JSON
// lines. The input is a file that can be read twice: once to check it, once to load.
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>

#include "tools/recfile/FileDesc.h"
#include "tools/recfile/RecordStream.h"
#include "tools/recfile/TextInput.h"

namespace recfile {

struct LoadSource {
  std::string Name;  // for messages
  std::FILE* In = nullptr;
  uint64_t Size = 0;  // bytes
  InputFormat Format = InputFormat::Unload;
  InputReader Binary;  // unload and flat
  TextInput Text;      // csv and json
};

enum class SourceStatus { Record, Refused, End, Broken };

// Opens Path ("-": standard input). Standard input and anything else that cannot be
// read twice is copied to a temporary file first. Throws DataError with the reason.
void OpenLoadSource(LoadSource& S, const std::string& Path);
void CloseLoadSource(LoadSource& S);
void RewindLoadSource(LoadSource& S);

// The next record; Why says what is wrong after Refused (this record) or Broken (the
// input from here on). Where names the record ("record 4", "line 7").
SourceStatus NextRecord(LoadSource& S, std::string& Record, std::string& Where, std::string& Why);

// Bytes consumed so far, for the progress line.
uint64_t SourceOffset(const LoadSource& S);

}  // namespace recfile
