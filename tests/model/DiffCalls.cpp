/*
 * Sends the same calls to the engine and to the reference model and looks for the first step where
 * their answers differ. A side installs itself, then makes the call through the shared RecMgrCall
 * entry, so the two can take turns in one process. FirstDifference replays a list from a clean
 * start, Shrink repeats that on ever shorter lists, and Report replays the result once more to
 * print it.
 */
#include "tests/model/DiffCalls.h"

#include <chrono>
#include <filesystem>
#include <sstream>

#include "recmgr/Operations.h"
#include "recmgr/RecMgrCall.h"
#include "recmgr/RecordManager.h"
#include "tests/model/DiffValues.h"
#include "tests/model/Model.h"
#include "tests/support/ServerScope.h"
#include "tests/support/TempDir.h"

namespace model {
Answer Side::Run(const Call& C) {
  Install();
  // Handle 2 on a new side makes three blank blocks; Closed grows along, so both lists take the
  // same index.
  if (C.Handle >= 0 && Blocks.size() <= static_cast<std::size_t>(C.Handle)) {
    Blocks.resize(static_cast<std::size_t>(C.Handle) + 1, std::string(PosBlockLen, ' '));
    Closed.resize(Blocks.size(), std::string(PosBlockLen, ' '));
  }
  std::string Fresh(PosBlockLen, ' ');
  std::string& Own = C.Handle >= 0 ? Blocks[static_cast<std::size_t>(C.Handle)] : Fresh;
  // A spoilt call works on this copy, so whatever it writes there leaves the handle's own block as
  // it was.
  std::string Spoilt = Own;
  if (C.Spoil == 1) Spoilt.assign(PosBlockLen, ' ');
  if (C.Spoil == 2)
    for (char& B : Spoilt) B = static_cast<char>(~B);
  if (C.Spoil == 3) Spoilt.pop_back();
  if (C.Spoil == 4 && C.Handle >= 0) Spoilt = Closed[static_cast<std::size_t>(C.Handle)];
  std::string& Block = C.Spoil ? Spoilt : Own;
  // The answer starts as a copy of the input, so bytes that the call leaves alone are compared as
  // well.
  Answer A;
  A.Data = C.Data;
  A.DataLen = C.DataLen;
  A.Key = C.Key;
  RecMgrCall(C.Op, A.Status, Block, reinterpret_cast<uint8_t*>(A.Data.data()), A.Data.size(),
             A.DataLen, A.Key, C.KeyNum);
  if (C.Op == 1 && A.Status == 0 && C.Handle >= 0 && !C.Spoil)
    Closed[static_cast<std::size_t>(C.Handle)] = Own;
  return A;
}

std::string Describe(const Call& C, std::size_t Max) {
  std::ostringstream S;
  S << "op " << C.Op << " (" << recmgr::ops::NameOf(C.Op) << ") handle " << C.Handle;
  if (C.Spoil) S << " spoilt " << C.Spoil;
  S << " keynum " << C.KeyNum << " datalen " << C.DataLen << " area " << C.Data.size() << " key["
    << C.Key.size() << "] " << Hex(C.Key, Max) << " data " << Hex(C.Data, Max);
  if (!C.Note.empty()) S << "  (" << C.Note << ")";
  return S.str();
}

std::string Describe(const Answer& A, std::size_t Max) {
  std::ostringstream S;
  S << "status " << A.Status << " datalen " << A.DataLen << " key " << Hex(A.Key, Max) << " data "
    << Hex(A.Data, Max);
  return S.str();
}

void PrepareDirectory() {
  std::filesystem::create_directory("Sub");
  // With a current drive (the tests against a server), Q: is that drive too.
  const char* Current = std::getenv("RECMGR_CURRENT_DRIVE");
  const char* Mapped =
      Current ? std::getenv((std::string("RECMGR_DRIVE_") + Current).c_str()) : nullptr;
  setenv("RECMGR_DRIVE_Q", Mapped ? Mapped : std::filesystem::current_path().c_str(), 1);
  unsetenv("RECMGR_DRIVE_R");
}

Side EngineSide() {
  return Side{[] { RecMgrLoad(); }, {}, {}};
}
Side ModelSide() {
  return Side{[] { RecMgrInstall(ModelEntry); }, {}, {}};
}

namespace {

// Closes what a replay left open, so that its handles do not outlive it.
void CloseAll(Side& S, const std::vector<Call>& Calls, const std::vector<Answer>& Answers) {
  // Replays the opens and closes by their answers. Calls may be longer than Answers, because a
  // replay stops at the first difference.
  std::vector<bool> Open;
  for (std::size_t I = 0; I < Answers.size(); ++I) {
    const Call& C = Calls[I];
    if (C.Handle < 0 || C.Spoil || Answers[I].Status != 0) continue;
    if (Open.size() <= static_cast<std::size_t>(C.Handle)) Open.resize(C.Handle + 1u, false);
    if (C.Op == 0) Open[static_cast<std::size_t>(C.Handle)] = true;
    if (C.Op == 1) Open[static_cast<std::size_t>(C.Handle)] = false;
  }
  for (std::size_t H = 0; H < Open.size(); ++H) {
    if (!Open[H]) continue;
    Call C;
    C.Op = 1;
    C.Handle = static_cast<int>(H);
    S.Run(C);
  }
}

}  // namespace

// Both answer lists end with the differing step: a difference at step 4 leaves five answers in
// each.
std::optional<std::size_t> FirstDifference(const std::vector<Call>& Calls,
                                           std::vector<Answer>* EngineAnswers,
                                           std::vector<Answer>* ModelAnswers) {
  TempDir Fresh(true);
  ServerScope FreshServer;
  PrepareDirectory();
  ModelReset();
  Side Engine = EngineSide(), Model = ModelSide();
  std::vector<Answer> E, M;
  std::optional<std::size_t> At;
  for (std::size_t I = 0; I < Calls.size() && !At; ++I) {
    E.push_back(Engine.Run(Calls[I]));
    M.push_back(Model.Run(Calls[I]));
    if (!(E.back() == M.back())) At = I;
  }
  CloseAll(Engine, Calls, E);
  // The model may have been installed last, so the engine is put back for the code that follows.
  RecMgrLoad();
  if (EngineAnswers) *EngineAnswers = E;
  if (ModelAnswers) *ModelAnswers = M;
  return At;
}

std::vector<Call> Shrink(std::vector<Call> Calls) {
  auto Start = std::chrono::steady_clock::now();
  auto Budget = std::chrono::seconds(EnvNumber("MODELDIFF_SHRINK_SECONDS", 20));
  // Leaves out runs of Chunk calls, halving Chunk down to 1. With 8 calls and Chunk 4, it first
  // tries calls 4 to 7, then, if that fails to differ, calls 0 to 3 and 7.
  for (std::size_t Chunk = Calls.size() / 2; Chunk >= 1; Chunk /= 2) {
    for (std::size_t I = 0; I + 1 < Calls.size();) {
      if (std::chrono::steady_clock::now() - Start > Budget) return Calls;
      std::vector<Call> Try(Calls.begin(), Calls.begin() + static_cast<std::ptrdiff_t>(I));
      std::size_t End = std::min(I + Chunk, Calls.size() - 1);  // the last call stays
      Try.insert(Try.end(), Calls.begin() + static_cast<std::ptrdiff_t>(End), Calls.end());
      std::optional<std::size_t> At = FirstDifference(Try);
      if (End > I && At) {
        Try.resize(*At + 1);
        Calls = std::move(Try);
      } else {
        I += Chunk;
      }
    }
  }
  return Calls;
}

std::string Report(const std::vector<Call>& Calls) {
  std::vector<Answer> E, M;
  std::optional<std::size_t> At = FirstDifference(Calls, &E, &M);
  std::ostringstream S;
  if (!At) return "a divergence that does not replay\n";
  S << "a shortest found sequence of " << *At + 1 << " calls:\n";
  // Before step At both sides agree, so the model's answer stands for both; the last step's two
  // answers follow separately.
  for (std::size_t I = 0; I <= *At; ++I)
    S << "  #" << I << " " << Describe(Calls[I], 512) << "\n      -> " << Describe(M[I], 512)
      << "\n";
  S << "engine: " << Describe(E[*At], 512) << "\nmodel:  " << Describe(M[*At], 512) << "\n";
  return S.str();
}
}  // namespace model
