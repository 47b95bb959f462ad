// The sample record file of the tool's end-to-end tests: 40-byte records with three
// keys, made and filled by running recfile in a temporary directory.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "tests/support/TempDir.h"
#include "tests/tools/RecfileRun.h"

// A 40-byte record: an 8-byte name (key 0, duplicates), a 6-byte code (key 1, unique),
// a 4-byte integer (key 2, duplicates), then bytes that no key covers.
inline std::string Rec(const std::string& Name, const std::string& Code, int32_t N,
                       const std::string& Rest = "") {
  std::string R = Name;
  R.resize(8, ' ');
  std::string C = Code;
  C.resize(6, ' ');
  R += C;
  for (int I = 0; I < 4; ++I)
    R.push_back(static_cast<char>((static_cast<uint32_t>(N) >> (8 * I)) & 0xFF));
  R += Rest;
  R.resize(40, '\0');
  return R;
}

inline const char* const CreateSample =
    "create sample.dat --record-length 40 --key 1:8:3 --key 9:6:2 --key 15:4:1:integer";

// Records whose bytes hold everything the unload format must carry: CR LF, commas,
// digits, Ctrl-Z, zero bytes, bytes above 127.
inline std::vector<std::string> SampleRecords() {
  return {Rec("smith", "A1", 3, "\r\n12,\x1A"), Rec("jones", "B2", -7, "\xE9\xFF"),
          Rec("smith", "C3", 100), Rec("adams", "D4", 3, std::string("\0\r\n", 3))};
}

class RecfileTool : public ::testing::Test {
 protected:
  TempDir Dir;

  ToolRun Run(const std::string& Args, const std::string& Input = "") {
    return RunRecfile(Dir, Args, Input);
  }

  // A sample file holding SampleRecords.
  void MakeSample() {
    ASSERT_EQ(Run(CreateSample).Exit, 0);
    WriteFileBytes(Dir / "sample.unl", UnloadOf(SampleRecords()));
    ToolRun Load = Run("load sample.dat sample.unl");
    ASSERT_EQ(Load.Exit, 0) << Load.Err;
  }

  // The two files hold the same records in the same order along each of their Keys
  // keys and in physical order.
  void ExpectSameFiles(const std::string& A, const std::string& B, int Keys) {
    for (int K = 0; K < Keys; ++K) {
      SCOPED_TRACE("key " + std::to_string(K));
      std::string Args = " --format unload --key " + std::to_string(K);
      ToolRun X = Run("dump " + A + Args), Y = Run("dump " + B + Args);
      ASSERT_EQ(X.Exit, 0) << X.Err;
      EXPECT_EQ(X.Out, Y.Out);
    }
    EXPECT_EQ(Run("dump " + A + " --physical --format unload").Out,
              Run("dump " + B + " --physical --format unload").Out);
  }
};
