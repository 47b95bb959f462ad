// Updates on disk and the keys they touch: an update sets only the keys whose bytes
// changed, so every key must still find every record at its value, those that moved at
// their new one (after the duplicates already there), those that did not where they
// were; the whole-file check compares each key with the records' bytes.
#include <algorithm>
#include <array>
#include <map>

#include "tests/recmgr/RmTest.h"

namespace {

constexpr int RecLen = 24;
constexpr int Keys = 6;

// Bytes 1-4: key 0, duplicates; 5-8: key 1, unique; 9-12: key 2, duplicates, a record
// of "...." left out; 13-16: key 3, duplicates, without case (kept in a table of its
// own); 17-24 no key, until keys 4 (bytes 17-20) and 5 (bytes 21-24) are added, both
// with duplicates.
std::string Spec() {
  return FileSpecBytes(RecLen, 512, 4) + KeySpecBytes(1, 4, KfDuplicates | KfModifiable) +
         KeySpecBytes(5, 4, KfModifiable) +
         KeySpecBytes(9, 4, KfDuplicates | KfModifiable | KfNullAll, 0, '.') +
         KeySpecBytes(13, 4, KfDuplicates | KfModifiable | KfNoCase);
}

const int From[Keys] = {0, 4, 8, 12, 16, 20};

// What the file should hold: each record's bytes and, per key, when its bytes there
// last changed (duplicates come in that order, also of a key without case).
struct Model {
  std::vector<std::string> Records;
  std::vector<std::array<int, Keys>> Since;
  int Clock = 0;

  // Key K added now: its duplicates come in position order, before any later change.
  void Added(int K) {
    for (std::size_t I = 0; I < Since.size(); ++I) Since[I][K] = static_cast<int>(I) - 1000000;
  }
  void Insert(const std::string& R) {
    Records.push_back(R);
    Since.push_back({});
    for (int K = 0; K < Keys; ++K) Since.back()[K] = ++Clock;
  }
  void Update(std::size_t I, const std::string& R) {
    for (int K = 0; K < Keys; ++K)
      if (R.substr(From[K], 4) != Records[I].substr(From[K], 4)) Since[I][K] = ++Clock;
    Records[I] = R;
  }
  static std::string Value(const std::string& R, int K) {
    std::string V = R.substr(From[K], 4);
    if (K == 3) std::transform(V.begin(), V.end(), V.begin(), ::toupper);
    return V;
  }
  std::vector<std::string> Along(int K) const {
    std::vector<std::size_t> Order;
    for (std::size_t I = 0; I < Records.size(); ++I)
      if (K != 2 || Value(Records[I], 2) != "....") Order.push_back(I);
    std::sort(Order.begin(), Order.end(), [&](std::size_t A, std::size_t B) {
      std::string VA = Value(Records[A], K), VB = Value(Records[B], K);
      return VA != VB ? VA < VB : Since[A][K] < Since[B][K];
    });
    std::vector<std::string> Out;
    for (std::size_t I : Order) Out.push_back(Records[I]);
    return Out;
  }
};

class UpdateKeys : public RmTest {
 protected:
  void SetUp() override {
    ASSERT_EQ(RmCreate("UPD.DAT", Spec()), StOk);
    ASSERT_EQ(F.Open("UPD.DAT"), StOk);
    for (int I = 0; I < 40; ++I) {
      auto Digit = [](int D) { return std::to_string(D); };
      std::string R = "a00" + Digit(I % 7) + std::to_string(1000 + I) +
                      (I % 5 ? "b00" + Digit(I % 3) : "....") + (I % 2 ? "Cc" : "cC") +
                      Digit(I % 4) + "z" + "p" + Digit(I % 6) + "xyq" + Digit(I % 4) + "rs";
      ASSERT_EQ(R.size(), static_cast<std::size_t>(RecLen));
      ASSERT_EQ(F.Insert(R), StOk);
      M.Insert(R);
    }
  }
  void TearDown() override { F.Close(); }

  // Record I of the model, changed as Change says, found and written through the key
  // on bytes 5-8 (key By).
  int16_t Update(std::size_t I, const std::map<int, std::string>& Change, int16_t By = 1) {
    std::string Key = M.Records[I].substr(4, 4), Got;
    if (F.Get(OpGetEqual, By, Key, Got) != StOk) return -1;
    std::string R = M.Records[I];
    for (const auto& [At, Bytes] : Change)
      R.replace(static_cast<std::size_t>(At), Bytes.size(), Bytes);
    int16_t St = F.Update(R, By);
    if (St == StOk) M.Update(I, R);
    return St;
  }

  void CheckEveryKey(int Count = 4) {
    for (int K = 0; K < Count; ++K)
      EXPECT_EQ(Scan(F, static_cast<int16_t>(K), 4), M.Along(K)) << "key " << K;
  }

  RmFile F;
  Model M;
};

}  // namespace

TEST_F(UpdateKeys, EveryKeyFindsWhatAnUpdateLeft) {
  struct Case {
    const char* What;
    std::size_t Record;
    std::map<int, std::string> Change;
    int16_t Status;
  };
  const Case Cases[] = {
      {"no key's bytes", 3, {{20, "XYZW"}}, StOk},
      {"key 0 into a value with duplicates", 5, {{0, "a002"}}, StOk},
      {"key 0 to a value of its own", 6, {{0, "zzzz"}}, StOk},
      {"key 1, unique", 7, {{4, "9999"}}, StOk},
      {"key 1 into another record's value", 8, {{4, "1009"}}, StDuplicate},
      {"key 2 into its null value: left out", 9, {{8, "...."}}, StOk},
      {"key 2 out of its null value", 10, {{8, "b001"}}, StOk},
      {"key 3 in another case only: after its duplicates", 11, {{12, "cC3Z"}}, StOk},
      {"key 3 to another value", 12, {{12, "aa0z"}}, StOk},
      {"keys 0, 1 and 2 at once, no key's bytes too",
       13,
       {{0, "a000"}, {4, "8888"}, {8, "b002"}, {20, "QQ"}},
       StOk},
      {"the same record again, no key", 13, {{22, "RR"}}, StOk},
  };
  for (const Case& C : Cases) {
    SCOPED_TRACE(C.What);
    std::vector<std::string> Before = M.Records;
    EXPECT_EQ(Update(C.Record, C.Change), C.Status);
    if (C.Status != StOk) {
      EXPECT_EQ(M.Records, Before);
    }
    CheckEveryKey();
  }
  ASSERT_EQ(F.Close(), StOk);
  RmFile V;
  EXPECT_EQ(V.Open("UPD.DAT", OpenVerify), StOk);
  ASSERT_EQ(V.Close(), StOk);
  ASSERT_EQ(F.Open("UPD.DAT"), StOk);
  CheckEveryKey();
}

// Keys added later and one dropped: the keys kept in the row keep their columns in
// step with the records' bytes under updates, the one after the dropped key too.
TEST_F(UpdateKeys, KeysAddedAndDroppedFollowUpdates) {
  std::string None;
  for (int K : {4, 5}) {
    std::string Data = KeySpecBytes(From[K] + 1, 4, KfDuplicates | KfModifiable);
    ASSERT_EQ(F.Call(OpCreateIndex, Data, None, 0), StOk);
    M.Added(K);
  }
  ASSERT_EQ(Update(2, {{16, "p4xy"}}), StOk);
  ASSERT_EQ(Update(4, {{20, "q3rs"}, {0, "a006"}}), StOk);
  ASSERT_EQ(Update(5, {{9, "x"}}), StOk);
  CheckEveryKey(Keys);

  // Key 4 goes: key 5 becomes key 4, and still follows updates.
  std::string Gone(4, '\0');
  ASSERT_EQ(F.Call(OpDropIndex, Gone, None, 4, RecLen), StOk);
  ASSERT_EQ(Update(6, {{20, "q1rs"}}), StOk);
  ASSERT_EQ(Update(7, {{0, "a003"}, {22, "zz"}}), StOk);
  CheckEveryKey();
  EXPECT_EQ(Scan(F, 4, 4), M.Along(5));
  ASSERT_EQ(F.Close(), StOk);
  RmFile V;
  EXPECT_EQ(V.Open("UPD.DAT", OpenVerify), StOk);
  ASSERT_EQ(V.Close(), StOk);
  ASSERT_EQ(F.Open("UPD.DAT"), StOk);
}
