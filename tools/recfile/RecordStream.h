// Reading and writing records in the load formats: a flat file of fixed-length records, or the
// sequential unload format (each record as its length in ASCII decimal, a comma, the
// record's bytes, CR LF; a Ctrl-Z byte may end the file).
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>

namespace recfile {

enum class InputFormat { Flat, Unload, Csv, Json };

// The longest record the unload format's reader takes in; longer ones are framing
// errors, since no record file can hold them and skipping them would need the memory.
constexpr size_t UnloadLengthLimit = 1 << 24;

struct InputReader {
  std::FILE* In = nullptr;
  InputFormat Format = InputFormat::Unload;
  size_t FlatLength = 0;  // the length of a flat record
  uint64_t Offset = 0;    // bytes consumed so far
  std::string Error;      // what is wrong with the input, after InputStatus::Malformed
};

enum class InputStatus { Record, End, Malformed };

// The next record into Record. A flat file whose size is not a multiple of the record
// length ends with one shorter record. A malformed unload file stops the reading: what
// follows cannot be framed.
InputStatus ReadRecord(InputReader& Reader, std::string& Record);

// One record in the unload format, and the Ctrl-Z that ends the file.
void WriteUnloadRecord(std::FILE* Out, std::string_view Record);
void WriteUnloadEnd(std::FILE* Out);

}  // namespace recfile
