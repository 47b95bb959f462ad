/*
 * Writes records to a stdio stream as annotated hex, CSV, JSON lines or the unload format. A
 * caller runs DumpBegin once, DumpRecord for each record and DumpEnd last, all on one DumpOutput,
 * which holds the format, the field layout, the record count and the reason for the last failed
 * conversion. Without a layout, CSV and JSON fall back to the record's length and its bytes in
 * hex.
 */
#include "tools/recfile/DumpFormat.h"

#include "tools/recfile/RecordStream.h"

namespace recfile {

namespace {

void WriteText(std::FILE* Out, std::string_view Text) {
  std::fwrite(Text.data(), 1, Text.size(), Out);
}

// A field's text in UTF-8: text fields converted from the records' code page.
bool TextOf(const DumpOutput& D, std::string_view Record, const Field& F, std::string& Out) {
  Out = FieldText(Record, F);
  if (F.Type != FieldType::Text) return true;
  std::string Converted, Why;
  if (!ToUtf8(Out, D.Enc, Converted, Why)) {
    // WriteHex cuts the reason out after the first ": ", so the separator must stay.
    D.Problem = "field " + F.Name + ": " + Why;
    return false;
  }
  Out = std::move(Converted);
  return true;
}

// The line is built in full before it is written, so a field that fails to convert leaves no
// partial row in the output.
bool WriteCsv(DumpOutput& D, std::string_view Record) {
  std::string Line;
  if (D.Fields.empty()) {
    Line = std::to_string(Record.size()) + "," + HexOf(Record);
  } else {
    std::string Value;
    for (size_t I = 0; I < D.Fields.size(); ++I) {
      if (!TextOf(D, Record, D.Fields[I], Value)) return false;
      if (I) Line += ',';
      Line += CsvField(Value);
    }
  }
  Line += '\n';
  WriteText(D.Out, Line);
  return true;
}

bool WriteJson(DumpOutput& D, std::string_view Record) {
  // Ordered, so that the members come in the layout's order.
  nlohmann::ordered_json Line = nlohmann::ordered_json::object();
  if (D.Fields.empty()) {
    Line["length"] = Record.size();
    Line["hex"] = HexOf(Record);
  } else {
    std::string Value;
    for (const Field& F : D.Fields) {
      std::string_view Bytes;
      // A text field for which FieldBytes finds nothing goes to FieldJson with the other types,
      // not through the conversion.
      if (F.Type == FieldType::Text && FieldBytes(Record, F, Bytes)) {
        if (!TextOf(D, Record, F, Value)) return false;
        Line[F.Name] = Value;
      } else {
        Line[F.Name] = nlohmann::ordered_json(FieldJson(Record, F));
      }
    }
  }
  // Field names come from the command line and need not be UTF-8.
  WriteText(D.Out, Line.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace) + "\n");
  return true;
}

// "record 3, 40 bytes: key0 "smith", key2 7", then the bytes. A text value that does
// not convert is shown in hex, with the reason: the bytes below show it anyway.
void WriteHex(DumpOutput& D, std::string_view Record) {
  // Ordinal counts from 0, the printed record numbers from 1.
  std::string Text =
      "record " + std::to_string(D.Ordinal + 1) + ", " + std::to_string(Record.size()) + " bytes";
  std::string Value;
  for (size_t I = 0; I < D.Fields.size(); ++I) {
    const Field& F = D.Fields[I];
    std::string_view Bytes;
    Text += (I ? ", " : ": ") + F.Name + " ";
    if (!FieldBytes(Record, F, Bytes))
      Text += "null";
    else if (F.Type != FieldType::Text)
      Text += nlohmann::json(FieldJson(Record, F)).dump();
    else if (TextOf(D, Record, F, Value))
      Text += nlohmann::json(Value).dump();
    else
      Text += "0x" + HexOf(Bytes) + " (" + D.Problem.substr(D.Problem.find(": ") + 2) + ")";
  }
  WriteText(D.Out, Text + "\n" + HexLines(Record));
}

}  // namespace

// The CSV header must match the rows of WriteCsv: the field names, or "length,hex" when there is
// no layout.
void DumpBegin(DumpOutput& D) {
  D.Ordinal = 0;
  if (D.Format != DumpFormat::Csv || !D.Header) return;
  std::string Line;
  if (D.Fields.empty()) {
    Line = "length,hex";
  } else {
    for (size_t I = 0; I < D.Fields.size(); ++I) {
      if (I) Line += ',';
      Line += CsvField(D.Fields[I].Name);
    }
  }
  Line += '\n';
  WriteText(D.Out, Line);
}

// False means a text field did not convert: D.Problem says why and nothing was written for the
// record. Ordinal advances even then, so later records keep their numbers. Hex output has its own
// fallback and does not fail this way.
bool DumpRecord(DumpOutput& D, std::string_view Record) {
  bool Written = true;
  switch (D.Format) {
    case DumpFormat::Hex:
      WriteHex(D, Record);
      break;
    case DumpFormat::Csv:
      Written = WriteCsv(D, Record);
      break;
    case DumpFormat::Json:
      Written = WriteJson(D, Record);
      break;
    case DumpFormat::Unload:
      WriteUnloadRecord(D.Out, Record);
      break;
  }
  ++D.Ordinal;
  return Written;
}

void DumpEnd(DumpOutput& D) {
  if (D.Format == DumpFormat::Unload) WriteUnloadEnd(D.Out);
  std::fflush(D.Out);
}

// Quotes a value that holds a comma, a quote or a line end, or that begins or ends with a blank,
// which some readers would trim. The value a"b becomes "a""b".
std::string CsvField(std::string_view Value) {
  bool Quote = Value.find_first_of(",\"\r\n") != std::string_view::npos ||
               (!Value.empty() && (Value.front() == ' ' || Value.back() == ' '));
  if (!Quote) return std::string(Value);
  std::string Out = "\"";
  for (char C : Value) {
    if (C == '"') Out += '"';
    Out += C;
  }
  Out += '"';
  return Out;
}

// Sixteen bytes to a line: a 20-byte record gives lines at 0000 and 0010. An empty record gives no
// lines.
std::string HexLines(std::string_view Record) {
  static const char Digits[] = "0123456789abcdef";
  std::string Out;
  for (size_t Row = 0; Row < Record.size(); Row += 16) {
    char Offset[32];
    std::snprintf(Offset, sizeof Offset, "  %04zx ", Row);
    Out += Offset;
    std::string Text;
    for (size_t I = Row; I < Row + 16; ++I) {
      if (I < Record.size()) {
        // Unsigned, because char may be signed and a byte from 0x80 up would then give a negative
        // index into Digits.
        uint8_t B = static_cast<uint8_t>(Record[I]);
        Out += ' ';
        Out += Digits[B >> 4];
        Out += Digits[B & 15];
        Text += (B >= 0x20 && B < 0x7F) ? static_cast<char>(B) : '.';
      } else {
        // Three blanks stand in for each missing byte, so the text column of a short last line
        // stays aligned.
        Out += "   ";
      }
    }
    Out += "  |" + Text + "|\n";
  }
  return Out;
}

}  // namespace recfile
