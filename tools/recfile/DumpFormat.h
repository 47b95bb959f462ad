// The formats in which dump writes records: hex, CSV, JSON lines and the unload format.
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>
#include <string_view>
#include <vector>

#include "tools/recfile/Fields.h"

namespace recfile {

enum class DumpFormat { Hex, Csv, Json, Unload };

struct DumpOutput {
  std::FILE* Out = stdout;
  DumpFormat Format = DumpFormat::Hex;
  std::vector<Field> Fields;  // CSV columns and JSON members; none: length and hex
  bool Header = true;         // CSV: a first line with the column names
  uint64_t Ordinal = 0;       // records written so far
};

void DumpBegin(DumpOutput& D);
void DumpRecord(DumpOutput& D, std::string_view Record);
void DumpEnd(DumpOutput& D);

// A CSV field: quoted (with doubled quotes) when it holds a comma, a quote, a line end
// or a leading or trailing blank.
std::string CsvField(std::string_view Value);

// The record as hex lines: offset, 16 bytes in hex, and the printable ones as text.
std::string HexLines(std::string_view Record);

}  // namespace recfile
