// The handles that position blocks name, and the files this process has open.
//
// Open writes a token into the position block: a magic, the handle's number, its
// generation and a check word. A block whose token names no live handle of that
// generation is not open: never opened, closed, overwritten or of the wrong length.
#include <algorithm>
#include <cstring>
#include <deque>

#include "recmgr/format/LittleEndian.h"
#include "recmgr/RecMgrCall.h"
#include "recmgr/engine/Engine.h"

namespace recmgr::engine {
namespace {

constexpr char TokenMagic[4] = {'Q', 'R', 'M', 1};
constexpr uint32_t TokenMix = 0x5A5AA5A5u;
constexpr std::size_t TokenLen = 16;

struct State {
  std::deque<Handle> Handles;  // references stay valid as it grows
  std::vector<std::unique_ptr<OpenFile>> Files;
  uint32_t Generation = 0;
};

// Never destroyed: the exit handler still needs it after static destructors ran.
State& S() {
  static State* Instance = new State;
  return *Instance;
}

}  // namespace

std::vector<std::unique_ptr<OpenFile>>& OpenFiles() { return S().Files; }

std::deque<Handle>& HandleList() { return S().Handles; }

Handle* FindHandle(const std::string& PosBlock) {
  if (PosBlock.size() != PosBlockLen) return nullptr;
  const char* P = PosBlock.data();
  if (std::memcmp(P, TokenMagic, 4) != 0) return nullptr;
  const auto* B = reinterpret_cast<const uint8_t*>(P);
  uint32_t Number = GetU32(B + 4), Gen = GetU32(B + 8), Check = GetU32(B + 12);
  if (Check != (Number ^ Gen ^ TokenMix)) return nullptr;
  auto& Handles = S().Handles;
  if (Number == 0 || Number > Handles.size()) return nullptr;
  Handle& H = Handles[Number - 1];
  if (!H.Live || H.Gen != Gen) return nullptr;
  return &H;
}

Handle& NewHandle(OpenFile& File, std::string& PosBlock) {
  auto& Handles = S().Handles;
  auto Free = std::find_if(Handles.begin(), Handles.end(), [](const Handle& H) { return !H.Live; });
  if (Free == Handles.end()) Free = Handles.insert(Handles.end(), Handle{});
  uint32_t Number = static_cast<uint32_t>(Free - Handles.begin()) + 1;
  *Free = Handle{};
  Free->Live = true;
  Free->Gen = ++S().Generation;
  Free->File = &File;
  ++File.Handles;

  char* P = PosBlock.data();
  std::memcpy(P, TokenMagic, 4);
  auto* B = reinterpret_cast<uint8_t*>(P);
  PutU32(B + 4, Number);
  PutU32(B + 8, Free->Gen);
  PutU32(B + 12, Number ^ Free->Gen ^ TokenMix);
  static_assert(TokenLen <= PosBlockLen);
  return *Free;
}

void DropCursor(Handle& H) {
  Cursor& C = H.Cur;
  if (C.Walk && C.Walk->Park()) C.Parked = std::move(C.Walk);
  C.Walk.reset();
  C.Kind = CursorKind::None;
  C.Key = -1;
  C.Changes = 0;
  C.StartMs = 0;
}

std::unique_ptr<RecordWalk> KeptWalk(Handle& H) {
  DropCursor(H);
  return std::move(H.Cur.Parked);
}

void DropFileCursors(OpenFile& File) {
  for (Handle& H : S().Handles)
    if (H.Live && H.File == &File) DropCursor(H);
}

void FreeHandle(Handle& H) {
  DropCursor(H);
  H.Cur.Parked.reset();
  H.Read = StoredRecord{};
  --H.File->Handles;
  H.Live = false;
  H.File = nullptr;
}

OpenFile* FindOpenFile(const Backend& Of, const std::string& OpenKey) {
  for (auto& F : S().Files)
    if (F->Of == &Of && F->OpenKey == OpenKey) return F.get();
  return nullptr;
}

OpenFile& AddOpenFile(std::unique_ptr<OpenFile> File) {
  S().Files.push_back(std::move(File));
  return *S().Files.back();
}

void DropOpenFile(OpenFile& File) {
  auto& Files = S().Files;
  Files.erase(std::remove_if(Files.begin(), Files.end(),
                             [&](const std::unique_ptr<OpenFile>& F) { return F.get() == &File; }),
              Files.end());
}

// In a child of fork the parent's connections, locks and handles are not the child's:
// forget them without closing anything (closing would undo the parent's locks).
void ForgetAfterFork() {
  // What the parent had open is the parent's: kept as it is, never destroyed (that
  // would close the parent's connections), and still reachable, so that a leak check
  // at the child's exit does not take it for lost.
  static auto* ParentWalks = new std::vector<std::unique_ptr<RecordWalk>>;
  static auto* ParentFiles = new std::vector<std::unique_ptr<OpenFile>>;
  for (Handle& H : S().Handles) {
    if (H.Cur.Walk) ParentWalks->push_back(std::move(H.Cur.Walk));
    if (H.Cur.Parked) ParentWalks->push_back(std::move(H.Cur.Parked));
    H = Handle{};
  }
  for (auto& F : S().Files) ParentFiles->push_back(std::move(F));
  S().Files.clear();
  ForgetTransaction();
}
}  // namespace recmgr::engine
