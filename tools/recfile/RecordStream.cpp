/*
 * Cuts an input stream into records and writes the unload form. ReadRecord chooses by format: flat
 * takes FlatLength bytes at a time, unload reads a decimal length, a comma, that many bytes and a
 * line end, as in "3,abc". Offset moves on with the bytes consumed, and Malformed puts it into the
 * message.
 */
#include "tools/recfile/RecordStream.h"

#include <string_view>

namespace recfile {

namespace {

constexpr int CtrlZ = 0x1A;

InputStatus Malformed(InputReader& R, const std::string& What) {
  R.Error = What + " at byte " + std::to_string(R.Offset);
  return InputStatus::Malformed;
}

// A short read leaves Record at the size that really came, which is how the callers notice a cut.
size_t ReadBytes(InputReader& R, std::string& Record, size_t Length) {
  Record.resize(Length);
  size_t Got = std::fread(Record.data(), 1, Length, R.In);
  Record.resize(Got);
  R.Offset += Got;
  return Got;
}

// A last record shorter than FlatLength is still returned as a record; its size shows it.
InputStatus ReadFlat(InputReader& R, std::string& Record) {
  size_t Got = ReadBytes(R, Record, R.FlatLength);
  return Got == 0 ? InputStatus::End : InputStatus::Record;
}

InputStatus ReadUnload(InputReader& R, std::string& Record) {
  int C = std::getc(R.In);
  // Empty lines at the very end (an editor's last line end) end the file too.
  while (C == '\r' || C == '\n') {
    ++R.Offset;
    C = std::getc(R.In);
    if (C == EOF || C == CtrlZ) return InputStatus::End;
    if (C != '\r' && C != '\n') return Malformed(R, "an empty line between records");
  }
  if (C == EOF || C == CtrlZ) return InputStatus::End;
  size_t Length = 0;
  int Digits = 0;
  while (C >= '0' && C <= '9') {
    Length = Length * 10 + static_cast<size_t>(C - '0');
    // Checked at each digit, so a long run of digits is refused before Length can overflow.
    if (Length > UnloadLengthLimit)
      return Malformed(R, "a record length over " + std::to_string(UnloadLengthLimit));
    ++Digits;
    ++R.Offset;
    C = std::getc(R.In);
  }
  if (Digits == 0) return Malformed(R, "a record that does not start with its length");
  if (C != ',') return Malformed(R, "no comma after the record length");
  ++R.Offset;
  if (ReadBytes(R, Record, Length) != Length)
    return Malformed(R, "the file ends inside a record of " + std::to_string(Length) + " bytes");
  // CR LF ends the record; a lone LF is taken too.
  C = std::getc(R.In);
  if (C == '\r') {
    ++R.Offset;
    C = std::getc(R.In);
  }
  if (C != '\n')
    return Malformed(R,
                     "no line end (CR LF) after a record of " + std::to_string(Length) + " bytes");
  ++R.Offset;
  return InputStatus::Record;
}

}  // namespace

InputStatus ReadRecord(InputReader& Reader, std::string& Record) {
  return Reader.Format == InputFormat::Flat ? ReadFlat(Reader, Record) : ReadUnload(Reader, Record);
}

// The length goes first, so the bytes may hold commas, line ends or Ctrl-Z without being escaped.
void WriteUnloadRecord(std::FILE* Out, std::string_view Record) {
  std::fprintf(Out, "%zu,", Record.size());
  std::fwrite(Record.data(), 1, Record.size(), Out);
  std::fputs("\r\n", Out);
}

// ReadUnload takes this byte as the end only where a record would start.
void WriteUnloadEnd(std::FILE* Out) { std::fputc(CtrlZ, Out); }

}  // namespace recfile
