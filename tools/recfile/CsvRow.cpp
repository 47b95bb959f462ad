/*
 * Pulls one row out of a stdio stream by feeding libcsv a byte at a time and stopping once its row
 * callback fires, so the next call continues right after that row. ReadCsvRow hands a Row to
 * libcsv as the callbacks' state: OnValue appends to it and OnRowEnd ends the loop. The caller
 * keeps one CsvPlace across calls, because line and offset carry on from it.
 */
#include "tools/recfile/CsvRow.h"

#include <csv.h>

namespace recfile {

namespace {

struct Row {
  std::vector<std::string>* Values;
  bool Ended = false;
};

void OnValue(void* Bytes, size_t Len, void* State) {
  auto& R = *static_cast<Row*>(State);
  if (Bytes && Len)
    R.Values->emplace_back(static_cast<const char*>(Bytes), Len);
  else
    R.Values->emplace_back();
}

void OnRowEnd(int, void* State) { static_cast<Row*>(State)->Ended = true; }

// No byte is a blank to trim: a value keeps what it holds.
int NoBlanks(unsigned char) { return 0; }

std::string Where(uint64_t Line, uint64_t Column) {
  return "line " + std::to_string(Line) + ", column " + std::to_string(Column);
}

// Owns a parser for one row.
struct Parser {
  csv_parser P{};
  bool Ready = false;
  Parser() {
    Ready = csv_init(&P, CSV_STRICT | CSV_STRICT_FINI) == 0;
    if (Ready) csv_set_space_func(&P, NoBlanks);
  }
  ~Parser() {
    if (Ready) csv_free(&P);
  }
};

}  // namespace

bool ReadCsvRow(std::FILE* In, std::vector<std::string>& Values, CsvPlace& At, std::string& Error) {
  Values.clear();
  Error.clear();
  Parser Csv;
  if (!Csv.Ready) {
    Error = "out of memory for the CSV reader";
    return false;
  }
  Row R{&Values};
  bool Started = false;
  uint64_t Column = 0;
  int C;
  while (!R.Ended && (C = std::getc(In)) != EOF) {
    unsigned char Byte = static_cast<unsigned char>(C);
    ++At.Offset;
    ++Column;
    // Line ends ahead of the row belong to empty lines, so RowLine passes over them; it then stays
    // put while a quoted value spans lines.
    if (!Started && Byte != '\n' && Byte != '\r') {
      Started = true;
      At.RowLine = At.Line;
    }
    if (csv_parse(&Csv.P, &Byte, 1, OnValue, OnRowEnd, &R) != 1) {
      Error =
          Where(At.Line, Column) +
          (Byte == '"' ? ": a quote inside a value that does not start with one; quote the whole "
                         "value and double the quotes in it"
                       : ": text after the closing quote of a value");
      return false;
    }
    if (Byte == '\n') {
      ++At.Line;
      Column = 0;
    } else if (Byte == '\r') {
      // CR LF is one line end; a CR alone is one too.
      int Next = std::getc(In);
      if (Next == '\n') {
        ++At.Offset;
        // Inside a quoted value this LF must reach the parser to be kept; between rows libcsv
        // ignores it.
        unsigned char Lf = '\n';
        csv_parse(&Csv.P, &Lf, 1, OnValue, OnRowEnd, &R);
      } else if (Next != EOF) {
        std::ungetc(Next, In);
      }
      ++At.Line;
      Column = 0;
    }
  }
  if (R.Ended) return true;
  // A last row without a line end is delivered here. With nothing pending, Ended stays false and
  // Error empty: the end of the input.
  if (csv_fini(&Csv.P, OnValue, OnRowEnd, &R) != 0) {
    Error = "line " + std::to_string(At.RowLine) + ": the file ends inside a quoted value";
    return false;
  }
  return R.Ended;
}

}  // namespace recfile
