// Reading records from CSV and JSON lines through a field layout, as dump writes them.
#pragma once

#include <cstdint>
#include <cstdio>
#include <optional>
#include <string>
#include <vector>

#include "tools/recfile/CsvRow.h"
#include "tools/recfile/Encoding.h"
#include "tools/recfile/Fields.h"

namespace recfile {

struct TextInput {
  std::FILE* In = nullptr;
  bool Json = false;
  bool Header = true;         // CSV: the first line names the columns
  std::vector<Field> Fields;  // the layout
  Encoding Enc = Encoding::Ascii;
  size_t RecordLength = 0;  // the length a record starts with
  // Read state.
  uint64_t Line = 0;         // the line the last record started on
  uint64_t NextLine = 1;     // JSON: the line the next record starts on
  CsvPlace Csv;              // CSV: where the reader is
  uint64_t Offset = 0;       // bytes consumed
  std::vector<int> Columns;  // CSV: the field of each column
  bool Started = false;
  std::string Error;       // after Malformed or Refused: what is wrong
  bool TextFault = false;  // after Refused: text that the code page cannot hold
};

enum class TextStatus { Record, Refused, End, Malformed };

// The next record. Refused: this record cannot be made (a value that does not fit, a
// character without a byte in the code page), Error says why; the reading can go on.
// Malformed: the input itself is broken (CSV syntax, JSON that does not parse, a
// header that names no field), Error says where; what follows cannot be read.
TextStatus ReadTextRecord(TextInput& T, std::string& Record);

// Puts the reader back to the start of its file, for a second pass.
void RewindTextInput(TextInput& T);

}  // namespace recfile
