// Fuzz target: the input formats of recfile load. The first byte picks the format (even:
// unload, odd: flat), the next two the flat record length; the rest is the input file.
// Every record read from the unload format must come back the same after writing it
// in that format and reading it again, and the reader never claims more bytes than
// the input has.
#include <cstdio>

#include "fuzz/FuzzSupport.h"
#include "tools/recfile/RecordStream.h"

using namespace recfile;

namespace {

void Check(bool Holds) {
  if (!Holds) __builtin_trap();
}

// Writes Record in the unload format and reads it back.
void RoundTrip(const std::string& Record) {
  char* Buf = nullptr;
  std::size_t Len = 0;
  std::FILE* Out = open_memstream(&Buf, &Len);
  WriteUnloadRecord(Out, Record);
  WriteUnloadEnd(Out);
  std::fclose(Out);
  std::FILE* In = fmemopen(Buf, Len, "rb");
  InputReader R{In, InputFormat::Unload};
  std::string Again;
  Check(ReadRecord(R, Again) == InputStatus::Record && Again == Record);
  Check(ReadRecord(R, Again) == InputStatus::End);
  std::fclose(In);
  std::free(Buf);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* Data, std::size_t Size) {
  InputBytes Head{Data, Size};
  bool Flat = Head.U8() & 1;
  std::size_t FlatLen = Head.U16() % 4096 + 1;
  if (Head.Empty()) return 0;  // fmemopen takes no empty buffer
  std::FILE* In = fmemopen(const_cast<uint8_t*>(Head.P), Head.N, "rb");
  if (!In) return 0;
  InputReader R{In, Flat ? InputFormat::Flat : InputFormat::Unload, FlatLen};
  std::string Record;
  for (int I = 0; I < 100000; ++I) {
    InputStatus St = ReadRecord(R, Record);
    Check(R.Offset <= Head.N);
    if (St != InputStatus::Record) {
      Check(St == InputStatus::End || !R.Error.empty());
      break;
    }
    Check(Flat ? !Record.empty() && Record.size() <= FlatLen : Record.size() <= UnloadLengthLimit);
    if (!Flat) RoundTrip(Record);
  }
  std::fclose(In);
  return 0;
}
