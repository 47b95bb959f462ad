// The record manager's entry: decodes the operation code and hands the call to the
// operation's handler (recmgr/Operations.h). Codes that nothing handles answer 1.
#include "recmgr/Operations.h"
#include "recmgr/RecMgrCall.h"
#include "recmgr/engine/Engine.h"
#include "recmgr/engine/concurrency/Locks.h"

namespace recmgr::engine {
namespace {

// The handler of one row: of a call that names a file or concerns the record manager
// as a whole, or of a call on an open file.
struct Handler {
  int16_t (*Plain)(Call&) = nullptr;
  int16_t (*OnFile)(Call&, Handle&) = nullptr;
  bool TakesHandle = false;
  constexpr Handler(int16_t (*F)(Call&)) : Plain(F) {}
  constexpr Handler(int16_t (*F)(Call&, Handle&)) : OnFile(F), TakesHandle(true) {}
};

#define RECMGR_HANDLER_ROW(Code, Name, S, A, B, Serve) Handler{Serve},
constexpr Handler Handlers[] = {RECMGR_OPERATION_TABLE(RECMGR_HANDLER_ROW)};
#undef RECMGR_HANDLER_ROW
static_assert(std::size(Handlers) == std::size(ops::Operations));
// A call on an open file gets its handle; the others get none.
constexpr bool HandlersFitScopes() {
  for (std::size_t I = 0; I < std::size(Handlers); ++I)
    if (Handlers[I].TakesHandle != ops::Operations[I].OnFile()) return false;
  return true;
}
static_assert(HandlersFitScopes());

// Operations on an open file, after its position block passed. One that writes is
// refused on a handle that may only read.
int16_t OnHandle(Call& C, Handle& H) {
  const std::size_t Row = ops::RowOf(C.Op);
  if (H.ReadOnly && ops::Operations[Row].Writes()) return StAccessDenied;
  return Handlers[Row].OnFile(C, H);
}

// A call on an open file under the definition in force. An unlocked Get may read first
// and look afterwards (the store's quick read); a quick read that cannot vouch for the
// definition had no effect, and the call is served again after a look.
int16_t FollowingDefinition(Call& C, Handle& H) {
  Store& Storage = *H.File->Storage;
  if (DefinitionStands(C, H)) return ServeWithLocks(C, H, OnHandle);
  if (C.Lock == 0 && (IsKeyGetOp(C.Op) || C.Op == OpGetDirect) && Storage.BeginQuickRead()) {
    DropFileCursors(*H.File);  // the walk reads the file as it is now
    int16_t St = ServeWithLocks(C, H, OnHandle);
    if (!Storage.QuickReadUnsure()) return St;
  }
  bool Held = FollowDefinition(C, H);
  int16_t St = ServeWithLocks(C, H, OnHandle);
  if (Held) Storage.EndCall();
  return St;
}

// A failure of its file that a call answered (its own commit's, a change's) has been
// told. Close may have ended the file.
void NoteAnswered(OpenFile* File, int16_t St) {
  for (auto& F : OpenFiles())
    if (F.get() == File && F->Failed != StOk && F->Failed == St) F->FailureTold = true;
}

}  // namespace

void RecMgrEntryPoint(int16_t Op, int16_t& Status, std::string& PosBlock, std::span<uint8_t> Data,
                      int16_t& DataLen, std::string& KeyBuf, uint8_t KeyNum) {
  EngineCall Serving;  // one call at a time, and never beside the commit timer
  ops::Decoded D;
  if (!ops::Decode(Op, D)) {
    Status = StInvalidOp;
    return;
  }
  Call C{D.Op, D.KeyOnly, D.Lock, PosBlock, Data, DataLen, KeyBuf, RecMgrKeyNum(KeyNum)};
  const std::size_t Index = ops::RowOf(C.Op);
  const ops::Operation& Row = ops::Operations[Index];
  // What the commit window has made due is committed first. A failed commit of this
  // call's own file, now or earlier, is this call's answer when it would write.
  CommitDue();
  int16_t St = StOk;
  if (!Row.OnFile()) {
    St = Handlers[Index].Plain(C);
  } else if (Handle* H = FindHandle(PosBlock); !H) {
    St = StNotOpen;
  } else if (!H->File->Storage) {
    // A file whose connection could not be opened again after its rewrite (Set or
    // Clear Owner of an encrypted file) cannot be read until it is closed.
    St = C.Op == OpClose ? ServeClose(C, *H) : StIoError;
  } else if (St = FailureAnswer(C.Op, *H); St == StOk) {
    OpenFile* File = H->File;
    bool Filling = File->Storage->Filling();
    St = FollowingDefinition(C, *H);
    // A file that began or stopped being filled (its indexes built, its transaction
    // ended) shares the cache out anew. Close may have ended the file itself.
    if (C.Op != OpClose && File->Storage && File->Storage->Filling() != Filling) ShareCacheBudget();
    if (St != StOk) NoteAnswered(File, St);
  }
  SettleLocks();
  KickTimer();
  Status = St;
}
}  // namespace recmgr::engine
