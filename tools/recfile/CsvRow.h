// One CSV row at a time, read through libcsv: values separated by commas, quoted ones
// with their quotes doubled, rows ended by LF or CR LF. Strict: a quote inside a value
// that does not start with one, text after a closing quote, and an input that ends
// inside a quoted value are errors. Blanks are part of a value; empty lines are no rows.
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

namespace recfile {

// Where the reading is: the line it is on, the bytes consumed, and the line the last
// row started on.
struct CsvPlace {
  uint64_t Line = 1;
  uint64_t Offset = 0;
  uint64_t RowLine = 0;
};

// The next row's values, unquoted. False at the end of the input, and false with Error
// set ("line 2, column 3: ...") for a row that breaks the syntax.
bool ReadCsvRow(std::FILE* In, std::vector<std::string>& Values, CsvPlace& At, std::string& Error);

}  // namespace recfile
