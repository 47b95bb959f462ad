// Fuzz target: the bytes of a record file. The file is opened with the verify mode,
// then normally, and read along every key and in physical order. Whatever the bytes,
// every call must answer a status.
#include "fuzz/FuzzSupport.h"
#include "recmgr/RecMgrCodes.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* Data, std::size_t Size) {
  EnterFuzzDir();
  const std::string Name = "FUZZ.DAT";
  RemoveRecordFile(Name);
  WriteBytes(Name, Data, Size);
  for (int16_t Mode : {OpenVerify, OpenReadOnly, OpenNormal}) {
    FuzzHandle H;
    if (H.Open(Name, Mode) != StOk) continue;
    WalkFile(H, 500);
    H.Close();
  }
  ResetRecordManager();
  RemoveRecordFile(Name);
  return 0;
}
