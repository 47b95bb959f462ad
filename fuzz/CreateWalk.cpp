// Fuzz target: Create from arbitrary specification bytes, then inserts of arbitrary
// records and a walk over what the file holds.
//
// Input: key number of the Create (1 byte), specification length (2) and bytes, then
// records: key number (1), length (2) and bytes each.
#include "fuzz/FuzzSupport.h"
#include "recmgr/RecMgrCodes.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* Data, std::size_t Size) {
  EnterFuzzDir();
  const std::string Name = "NEW.DAT";
  RemoveRecordFile(Name);
  InputBytes In{Data, Size};
  int16_t CreateKey = In.U8() & 1 ? CreateKeepExisting : CreateReplace;
  std::string Spec = In.Take(In.U16() % 2048);
  std::vector<uint8_t> Area(Spec.begin(), Spec.end());
  Area.resize(Spec.size() + In.U8());  // an area larger than the data length, at times
  int16_t Len = static_cast<int16_t>(Spec.size());
  std::string Key = Name + " ";
  FuzzHandle H;
  if (H.Call(OpCreate, Area, Len, Key, CreateKey) == StOk && H.Open(Name, OpenNormal) == StOk) {
    for (int I = 0; I < 64 && !In.Empty(); ++I) {
      int16_t KeyNum = static_cast<int8_t>(In.U8());
      std::string Rec = In.Take(In.U16() % 4200);
      std::vector<uint8_t> R(Rec.begin(), Rec.end());
      int16_t RLen = static_cast<int16_t>(R.size());
      std::string K(MaxKeyLen, ' ');
      H.Call(OpInsert, R, RLen, K, KeyNum);
    }
    WalkFile(H, 200);
    H.Close();
    FuzzHandle V;
    if (V.Open(Name, OpenVerify) != StOk) __builtin_trap();  // the file we just wrote
    V.Close();
  }
  ResetRecordManager();
  RemoveRecordFile(Name);
  return 0;
}
