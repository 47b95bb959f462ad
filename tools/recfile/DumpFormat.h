// The formats in which dump writes records: hex, CSV, JSON lines and the unload format.
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>
#include <string_view>
#include <vector>

#include "tools/recfile/Encoding.h"
#include "tools/recfile/Fields.h"

namespace recfile {

enum class DumpFormat { Hex, Csv, Json, Unload };

struct DumpOutput {
  std::FILE* Out = stdout;
  DumpFormat Format = DumpFormat::Hex;
  std::vector<Field> Fields;       // CSV columns and JSON members; none: length and hex
  bool Header = true;              // CSV: a first line with the column names
  Encoding Enc = Encoding::Ascii;  // of the text in the records
  uint64_t Ordinal = 0;            // records dumped so far
  mutable std::string Problem;     // why the last record was not written
};

void DumpBegin(DumpOutput& D);
// Writes one record; false, with D.Problem, when a text field does not convert to
// UTF-8: then nothing of the record is written.
bool DumpRecord(DumpOutput& D, std::string_view Record);
void DumpEnd(DumpOutput& D);

// A CSV field: quoted (with doubled quotes) when it holds a comma, a quote, a line end
// or a leading or trailing blank.
std::string CsvField(std::string_view Value);

// The record as hex lines: offset, 16 bytes in hex, and the printable ones as text.
std::string HexLines(std::string_view Record);

}  // namespace recfile
