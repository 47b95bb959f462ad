// Fuzz target: the CSV and JSON lines input of recfile load, read through a field
// layout into records. The first byte picks the format (bit 0: JSON), whether CSV has a
// header (bit 1 clear), the code page of the text fields (bits 2-4) and the layout (bit
// 5: the default layout of a keyed file, or one field of every type); the rest is the
// input file. The reader never claims more bytes than the input has; the records it
// builds dump without a failure, and read back from that dump they dump the same again
// (the text form drops what a text field's trailing blanks and zero bytes were).
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "fuzz/FuzzSupport.h"
#include "tools/recfile/DumpFormat.h"
#include "tools/recfile/Layout.h"
#include "tools/recfile/TextInput.h"

using namespace recfile;

namespace {

void Check(bool Holds) {
  if (!Holds) __builtin_trap();
}

constexpr Encoding Encodings[] = {Encoding::Ascii, Encoding::Utf8, Encoding::Cp437, Encoding::Cp850,
                                  Encoding::Latin1};

// 24-byte records: a string key of 8 bytes, an integer key of 4, an unsigned key of 2
// joined to a string of 6.
FileDesc KeyedFile() {
  FileDesc D;
  D.RecordLength = 24;
  D.Keys = {{{1, 8, KfDuplicates}},
            {{9, 4, KfExtendedType, KtInteger}},
            {{13, 2, KfSegmented | KfExtendedType, KtUnsigned}, {15, 6, 0}}};
  return D;
}

// One field of every type, and text to the record's end.
std::vector<Field> EveryType() {
  std::vector<Field> Fields;
  for (const char* Text :
       {"name:1:8", "n:9:4:int", "u:13:2:uint", "f:15:8:float", "g:23:4:float", "d:27:4:date",
        "t:31:4:time", "b:35:1:logical", "h:36:3:hex", "rest:39:*"})
    Fields.push_back(ParseFieldOption(Text));
  return Fields;
}

// Reads every record of the text in Bytes; the ones built go into Records.
std::vector<std::string> ReadAll(const std::string& Bytes, const TextInput& Like) {
  std::vector<std::string> Records;
  if (Bytes.empty()) return Records;  // fmemopen takes no empty buffer
  TextInput T = Like;
  std::string Copy = Bytes;
  T.In = fmemopen(Copy.data(), Copy.size(), "rb");
  if (!T.In) return Records;
  std::string Record;
  uint64_t LastLine = 0;
  for (int I = 0; I < 10000; ++I) {
    TextStatus St = ReadTextRecord(T, Record);
    Check(T.Offset <= Bytes.size());
    if (St == TextStatus::End || St == TextStatus::Malformed) {
      Check(St == TextStatus::End || !T.Error.empty());
      break;
    }
    Check(T.Line >= LastLine);
    LastLine = T.Line;
    if (St == TextStatus::Refused) {
      Check(!T.Error.empty());
      continue;
    }
    Records.push_back(Record);
  }
  std::fclose(T.In);
  return Records;
}

// The records as dump writes them in the format of T.
std::string Dumped(const std::vector<std::string>& Records, const TextInput& T) {
  char* Buf = nullptr;
  std::size_t Len = 0;
  DumpOutput D;
  D.Out = open_memstream(&Buf, &Len);
  D.Format = T.Json ? DumpFormat::Json : DumpFormat::Csv;
  D.Fields = T.Fields;
  D.Header = T.Header;
  D.Enc = T.Enc;
  DumpBegin(D);
  for (const std::string& R : Records) Check(DumpRecord(D, R));
  DumpEnd(D);
  std::fclose(D.Out);
  std::string Out(Buf, Len);
  std::free(Buf);
  return Out;
}

// The least length at which a record holds every field of a fixed length: a field past
// the end of a shorter one dumps as empty, which loads as blanks.
std::size_t Reach(const std::vector<Field>& Fields) {
  std::size_t End = 0;
  for (const Field& F : Fields)
    if (!F.ToEnd) End = std::max(End, static_cast<std::size_t>(F.Position - 1 + F.Length));
  return End;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* Data, std::size_t Size) {
  static const std::vector<Field> Keyed = DefaultLayout(KeyedFile());
  static const std::vector<Field> Typed = EveryType();
  InputBytes In{Data, Size};
  uint8_t Pick = In.U8();
  TextInput T;
  T.Json = Pick & 1;
  T.Header = !(Pick & 2);
  T.Enc = Encodings[(Pick >> 2 & 7) % std::size(Encodings)];
  T.Fields = Pick & 32 ? Typed : Keyed;
  T.RecordLength = Pick & 32 ? 48 : 24;
  std::string Text = In.Take(In.N);
  std::vector<std::string> Records;
  for (std::string& R : ReadAll(Text, T))
    if (R.size() >= Reach(T.Fields)) Records.push_back(std::move(R));
  if (Records.empty()) return 0;
  // Dumped, read again and dumped once more: the same text.
  std::string Once = Dumped(Records, T);
  std::vector<std::string> Again = ReadAll(Once, T);
  Check(Again.size() == Records.size());
  Check(Dumped(Again, T) == Once);
  return 0;
}
