// Fuzz target: a sequence of RecMgrCall operations decoded from the input, on four
// position blocks over two record files. Afterwards both files must still pass the
// verify open: no sequence of calls may leave a file damaged.
//
// Each operation: selector (1 byte: position block, file name, whether to overwrite a
// byte of the position block), operation (1, from a table or, above it, 2 raw bytes),
// key number (1), data length (2), data bytes (count 1, then bytes), key buffer length
// (1) and bytes.
#include <array>
#include <filesystem>

#include "fuzz/FuzzSupport.h"
#include "recmgr/Operations.h"
#include "recmgr/RecMgrCodes.h"

namespace {

const std::array<std::string, 2> Names = {"A.DAT", "B.DAT"};

// A fixed-length file with a unique integer key and a modifiable string key with
// duplicates, and a variable-length file with a descending, null-aware key of two
// segments.
std::string SpecA() {
  return FileSpecBlock(32, 512, 2) + KeySpecBlock(1, 8, KfExtendedType, KtInteger) +
         KeySpecBlock(9, 8, KfDuplicates | KfModifiable);
}
std::string SpecB() {
  const int Flags = KfNullAll | KfDescending | KfDuplicates;
  return FileSpecBlock(16, 1024, 1, FfVariable) +
         KeySpecBlock(1, 4, Flags | KfSegmented, KtString, ' ') +
         KeySpecBlock(5, 2, Flags | KfExtendedType, KtUnsigned);
}

std::array<std::string, 2> Templates;

std::string MakeTemplate(const std::string& Name, const std::string& Spec) {
  RemoveRecordFile(Name);
  std::vector<uint8_t> Area(Spec.begin(), Spec.end());
  int16_t Len = static_cast<int16_t>(Spec.size());
  std::string Key = Name + " ";
  FuzzHandle H;
  if (H.Call(OpCreate, Area, Len, Key, CreateReplace) != StOk) std::abort();
  std::FILE* F = std::fopen(Name.c_str(), "rb");
  std::string Bytes;
  char Buf[4096];
  for (std::size_t N; (N = std::fread(Buf, 1, sizeof Buf, F)) > 0;) Bytes.append(Buf, N);
  std::fclose(F);
  return Bytes;
}

// Every operation code (recmgr/Operations.h), then the biased forms each takes: the
// key-only form and lock kinds of every Get, lock kinds of every Step and Get Direct.
// Set Directory and File Services are left out (the one would leave the working
// directory, the other names files and journals anywhere). The base codes come first,
// in order, so that a code keeps its index (scripts/fuzz-seeds writes them) as codes
// are added above it.
std::vector<int16_t> OpTable() {
  using recmgr::ops::Operations;
  std::vector<int16_t> T;
  for (const auto& Row : Operations)
    if (Row.Code != OpSetDirectory && Row.Code != OpFileServices) T.push_back(Row.Code);
  for (const auto& Row : Operations) {
    if (Row.TakesKeyOnly()) {
      T.push_back(static_cast<int16_t>(Row.Code + BiasKeyOnly));
      T.push_back(static_cast<int16_t>(Row.Code + BiasSingleNoWait));
      T.push_back(static_cast<int16_t>(Row.Code + BiasMultipleNoWait + BiasKeyOnly));
    } else if (Row.TakesLocks()) {
      T.push_back(static_cast<int16_t>(Row.Code + BiasMultipleNoWait));
    }
  }
  T.push_back(OpUnknownModifier);
  return T;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* Data, std::size_t Size) {
  EnterFuzzDir();
  static const std::vector<int16_t> Ops = OpTable();
  if (Templates[0].empty()) {
    Templates = {MakeTemplate(Names[0], SpecA()), MakeTemplate(Names[1], SpecB())};
  }
  ResetRecordManager();
  for (std::size_t F = 0; F < Names.size(); ++F) {
    RemoveRecordFile(Names[F]);
    WriteBytes(Names[F], reinterpret_cast<const uint8_t*>(Templates[F].data()),
               Templates[F].size());
  }

  std::array<FuzzHandle, 4> Handles;
  InputBytes In{Data, Size};
  for (int Step = 0; Step < 200 && !In.Empty(); ++Step) {
    uint8_t Sel = In.U8();
    FuzzHandle& H = Handles[Sel & 3];
    const std::string& Name = Names[(Sel >> 2) & 1];
    if (Sel & 0x80) {
      uint8_t At = In.U8();
      H.Pos[At % PosBlockLen] = static_cast<char>(In.U8());
    }
    uint8_t Pick = In.U8();
    int16_t Op = Pick < 240 ? Ops[Pick % Ops.size()] : static_cast<int16_t>(In.U16());
    if (Op == OpSetDirectory || Op == OpFileServices) continue;
    int16_t KeyNum = static_cast<int8_t>(In.U8());
    int16_t DataLen = static_cast<int16_t>(In.U16());
    std::string Bytes = In.Take(In.U8() * 2u);
    std::vector<uint8_t> Area(Bytes.begin(), Bytes.end());
    Area.resize(std::max<std::size_t>(Area.size(), (Sel & 0x40) ? 16 : 1024));
    std::string Key = In.Take(In.U8());
    // Names stay in this directory: Open and Create name one of the two files.
    if (Op == OpOpen || Op == OpCreate) Key = Name + " " + Key.substr(0, 200);
    H.Call(Op, Area, DataLen, Key, KeyNum);
  }
  ResetRecordManager();

  for (const std::string& Name : Names) {
    if (!std::filesystem::exists(Name)) continue;
    FuzzHandle V;
    int16_t St = V.Open(Name, OpenVerify);
    // An owner set by the sequence keeps a file closed to an open without its name.
    if (St != StOk && St != StInvalidOwner) __builtin_trap();
    V.Close();
  }
  ResetRecordManager();
  return 0;
}
