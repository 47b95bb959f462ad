// Long random sequences of calls, run against the record manager and against the
// in-memory reference model, comparing every status, data area, data length and key
// buffer. Each side keeps its own position blocks; everything else is handed over in
// identical copies.
//
// MODELDIFF_SEED and MODELDIFF_STEPS choose another seed and a longer run.
// MODELDIFF_SUMMARY=1 prints how often each operation answered each status.
#include <gtest/gtest.h>

#include <cstdlib>
#include <iostream>
#include <optional>

#include "tests/model/DiffCalls.h"
#include "tests/model/DiffDriver.h"
#include "tests/model/Model.h"
#include "tests/recmgr/RmTest.h"

using namespace model;

namespace {

struct Mix {
  const char* Name;
  std::vector<Layout> (*Files)();
  uint64_t Seed;
};

void PrintTo(const Mix& M, std::ostream* Out) { *Out << M.Name; }

class ModelDiffTest : public ::testing::TestWithParam<Mix> {
 protected:
  ModelDiffTest() : Dir(true) {}
  ServerScope Server;
  TempDir Dir;
};

TEST_P(ModelDiffTest, RandomCallsAgreeWithTheModel) {
  uint64_t Seed = EnvNumber("MODELDIFF_SEED", GetParam().Seed);
  std::size_t Steps = EnvNumber("MODELDIFF_STEPS", 6000);
  PrepareDirectory();
  std::string Summary;
  std::optional<std::string> Diff = RunRandomCalls(Seed, GetParam().Files(), Steps, &Summary);
  if (std::getenv("MODELDIFF_SUMMARY")) std::cout << Summary;
  EXPECT_FALSE(Diff) << "seed " << Seed << ", " << GetParam().Name << ": " << *Diff;
}

INSTANTIATE_TEST_SUITE_P(
    Layouts, ModelDiffTest,
    ::testing::Values(
        Mix{"history", [] { return std::vector<Layout>{HistoryLayout()}; }, 1},
        Mix{"typed", [] { return std::vector<Layout>{TypedLayout()}; }, 2},
        Mix{"variable", [] { return std::vector<Layout>{VariableLayout()}; }, 3},
        Mix{"all",
            [] {
              return std::vector<Layout>{HistoryLayout(), TypedLayout(), VariableLayout()};
            },
            4}),
    [](const ::testing::TestParamInfo<Mix>& I) { return std::string(I.param.Name); });

// ---- Sequences that once set the two apart, kept as they were found (cut down).

// Builds a sequence of calls by hand.
struct Script {
  std::vector<Call> Calls;

  Script& Create(const std::string& Spec) {
    Call C;
    C.Op = OpCreate;
    C.Data = Pad(Spec, 768);
    C.DataLen = static_cast<int16_t>(Spec.size());
    C.Key = "CASE.DAT ";
    Calls.push_back(C);
    return *this;
  }
  Script& On(int H, int16_t Op, const std::string& Data, const std::string& Key, int16_t KeyNum = 0,
             int DataLen = -1) {
    Call C;
    C.Op = Op;
    C.Handle = H;
    C.Data = Data;
    C.DataLen = static_cast<int16_t>(DataLen < 0 ? static_cast<int>(Data.size()) : DataLen);
    C.Key = Key;
    C.KeyNum = KeyNum;
    Calls.push_back(C);
    return *this;
  }
  Script& Open(int H) { return On(H, OpOpen, std::string(16, '\0'), "case.dat "); }
};

struct Case {
  const char* Name;
  Script (*Build)();
};

void PrintTo(const Case& C, std::ostream* Out) { *Out << C.Name; }

std::string Rec16(const std::string& Head) { return Pad(Head, 16, '\0'); }

const Case Cases[] = {
    {"UniqueKeyRecordInsertedAtTheDeletedPlaceComesNext",
     [] {
       // Handle 0 stands on "aaaa"; handle 1 deletes it and inserts another "aaaa".
       // Seen from the old place the new record lies ahead, as it would on a key with
       // duplicates; it must not be skipped by both Next and Previous.
       Script S;
       S.Create(FileSpecBytes(16, 512, 1) + KeySpecBytes(1, 4, 2)).Open(0).Open(1);
       S.On(0, OpInsert, Rec16("aaaa1"), "    ").On(1, OpGetEqual, std::string(16, ' '), "aaaa");
       S.On(1, OpDelete, "", "").On(1, OpInsert, Rec16("aaaa2"), "    ");
       S.On(0, OpGetNext, std::string(16, ' '), "    ")
           .On(0, OpGetPrevious, std::string(16, ' '), "    ");
       return S;
     }},
    {"UpdateThatChangesOnlyLetterCaseMovesBehindItsDuplicates",
     [] {
       // A case-insensitive key with duplicates: "abcd" then "ABCD"; "abcd" becomes
       // "Abcd", a new key value, so it now comes after "ABCD".
       Script S;
       S.Create(FileSpecBytes(16, 512, 1) + KeySpecBytes(1, 4, 1 | 2 | 1024)).Open(0);
       S.On(0, OpInsert, Rec16("abcd1"), "    ").On(0, OpInsert, Rec16("ABCD2"), "    ");
       S.On(0, OpGetEqual, std::string(16, ' '), "abcd").On(0, OpUpdate, Rec16("Abcd1"), "    ");
       S.On(0, OpGetFirst, std::string(16, ' '), "    ")
           .On(0, OpGetNext, std::string(16, ' '), "    ");
       return S;
     }},
    {"GetPositionNeedsFourBytesOfAreaNotOfDataLength",
     [] {
       Script S;
       S.Create(FileSpecBytes(16, 512, 1) + KeySpecBytes(1, 4, 3)).Open(0);
       S.On(0, OpInsert, Rec16("aaaa"), "    ").On(0, OpGetPosition, std::string(5, '-'), "", 0, 2);
       return S;
     }},
    {"RefusedInsertLeavesTheAutoincrementFieldAlone",
     [] {
       Script S;
       S.Create(FileSpecBytes(16, 512, 2) + KeySpecBytes(1, 4, 256, 15) + KeySpecBytes(5, 4, 0));
       S.Open(0).On(0, OpInsert, Rec16(std::string(4, '\0') + "xxxx"), "    ");
       S.On(0, OpInsert, Rec16(std::string(4, '\0') + "xxxx"), "    ");
       return S;
     }},
    {"CurrentRecordDeletedByAnotherHandleHasNoPosition",
     [] {
       Script S;
       S.Create(FileSpecBytes(16, 512, 1) + KeySpecBytes(1, 4, 3)).Open(0).Open(1);
       S.On(0, OpInsert, Rec16("aaaa"), "    ").On(1, OpGetFirst, std::string(16, ' '), "    ");
       S.On(1, OpDelete, "", "").On(0, OpGetPosition, std::string(4, '-'), "");
       S.On(0, OpUpdate, Rec16("aaab"), "    ").On(0, OpDelete, "", "");
       return S;
     }},
    {"AutoincrementAtItsHighestValueHasNoNextOne",
     [] {
       // A zero value after the highest one of 4 bytes: a duplicate (5), never a value
       // that wrapped to the lowest.
       Script S;
       S.Create(FileSpecBytes(16, 512, 1) + KeySpecBytes(1, 4, 256, 15)).Open(0);
       S.On(0, OpInsert, Rec16(LE(uint32_t{0x7FFFFFFF})), "    ");
       S.On(0, OpInsert, Rec16(std::string(4, '\0') + "next"), "    ");
       S.On(0, OpGetFirst, std::string(16, ' '), "    ");
       return S;
     }},
    {"InsertExtendedTakesTheSingleLockAway",
     [] {
       // Handle 0 holds a single lock; its Insert Extended is a record operation, so the
       // lock goes, and handle 1 may lock the record.
       Script S;
       S.Create(FileSpecBytes(16, 512, 1) + KeySpecBytes(1, 4, 3)).Open(0).Open(1);
       S.On(0, OpInsert, Rec16("aaaa"), "    ");
       S.On(0, static_cast<int16_t>(BiasSingleNoWait + OpGetFirst), std::string(16, ' '), "    ");
       S.On(0, OpInsertExtended, LE(uint16_t{1}) + LE(uint16_t{16}) + Rec16("bbbb"), "    ");
       S.On(1, static_cast<int16_t>(BiasSingleNoWait + OpGetFirst), std::string(16, ' '), "    ");
       return S;
     }},
    {"FloatNaNsComeAfterBothInfinities",
     [] {
       Script S;
       S.Create(FileSpecBytes(16, 512, 1) + KeySpecBytes(1, 8, 1 | 2 | 256, 2)).Open(0);
       for (uint64_t Bits : {0xFFF8000000000000ull, 0x7FF0000000000000ull, 0xFFF0000000000000ull,
                             0x7FF8000000000000ull, 0x8000000000000000ull, 0ull})
         S.On(0, OpInsert, Rec16(LE(Bits)), std::string(8, ' '));
       S.On(0, OpGetFirst, std::string(16, ' '), std::string(8, ' '));
       for (int I = 0; I < 6; ++I) S.On(0, OpGetNext, std::string(16, ' '), std::string(8, ' '));
       S.On(0, OpGetLess, std::string(16, ' '), LE(0xFFF0000000000000ull));
       return S;
     }},
};

class ModelDiffCase : public ::testing::TestWithParam<Case> {
 protected:
  ModelDiffCase() : Dir(true) {}
  ServerScope Server;
  TempDir Dir;
};

TEST_P(ModelDiffCase, AgreesWithTheModel) {
  PrepareDirectory();
  std::vector<Call> Calls = GetParam().Build().Calls;
  Calls.push_back(Call{OpClose, 0, 0, "", 0, "", 0, ""});
  Calls.push_back(Call{OpClose, 1, 0, "", 0, "", 0, ""});
  std::optional<std::size_t> At = FirstDifference(Calls);
  EXPECT_FALSE(At) << Report(Calls);
}

INSTANTIATE_TEST_SUITE_P(Found, ModelDiffCase, ::testing::ValuesIn(Cases),
                         [](const ::testing::TestParamInfo<Case>& I) {
                           return std::string(I.param.Name);
                         });

}  // namespace
