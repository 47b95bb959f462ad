/*
 * Builds old-layout history files as byte strings and runs the conversion in the calling process;
 * tests write those bytes out as QAVHIST.DAT in a trial directory first.
 */
#include "tests/faults/History.h"

#include <gtest/gtest.h>

#include "convert/ConvertHistory.h"
#include "convert/HistRec.h"
#include "dos/RunError.h"
#include "protr/PROTR.h"
#include "recmgr/RecMgrCodes.h"
#include "tests/recmgr/RmTest.h"

std::string OldHistoryRecord(int I, int RepeatOf) {
  std::string R(OldHistLen, '\0');
  for (int B = 0; B < OldHistLen; ++B)
    R[static_cast<std::size_t>(B)] = static_cast<char>(B * 7 + I);
  // With I = 9 and RepeatOf = 4 the key is "K1004" plus six spaces, 11 bytes, while the bytes
  // after it still follow I.
  std::string Key = "K" + std::to_string(1000 + (RepeatOf > 0 ? RepeatOf : I)) + "      ";
  R.replace(0, 11, Key.substr(0, 11));
  return R;
}

std::string OldHistoryBytes(int Count) {
  TempDir Dir(true);
  std::string Spec =
      FileSpecBytes(OldHistLen, 1024, 1) + KeySpecBytes(1, 11, KfDuplicates | KfModifiable);
  EXPECT_EQ(RmCreate("qavhist.dat", Spec), StOk);
  RmFile F;
  EXPECT_EQ(F.Open("qavhist.dat"), StOk);
  for (int I = 1; I <= Count; ++I) EXPECT_EQ(F.Insert(OldHistoryRecord(I, I == 9 ? 4 : 0)), StOk);
  EXPECT_EQ(F.Close(), StOk);
  // Read only after Close, whose checkpoint moves the records into the main file.
  return ReadFileBytes("QAVHIST.DAT");
}

int ConvertInProcess() {
  BtrRestartLibrary();
  return dos::RunProgram([](int, char**) { return convert::ConvertHistory(); }, 0, nullptr);
}
