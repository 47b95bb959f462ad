// Files by name and open handles, each known by the token in its position block.
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string_view>

#include "dos/DosPath.h"
#include "recmgr/RecMgrCall.h"
#include "tests/model/ModelState.h"

namespace model {
namespace {

// Keeps the files and handles in tables shared by the whole process and ties callers to them by a
// small token. ModelFileName turns a caller's path into the name used in Files. ModelNewHandle
// fills a slot in Handles and writes its number and generation into the position block, which
// ModelHandleOf checks when the block comes back. The open counts rise and fall with the handles
// and must stay exact, because handles hold plain pointers to files.
std::map<std::string, std::unique_ptr<ModelFile>> Files;
// Adding a slot can move the others, so a pointer to a handle holds only until the next
// ModelNewHandle.
std::vector<ModelHandle> Handles;
// ModelForgetAll leaves this running, so a block from before a reset does not match a handle
// opened after it.
uint32_t Generations = 0;

constexpr char Magic[4] = {'M', 'D', 'L', '1'};

void PutU32(std::string& S, std::size_t Off, uint32_t V) {
  for (int I = 0; I < 4; ++I)
    S[Off + static_cast<std::size_t>(I)] = static_cast<char>(V >> (8 * I));
}

uint32_t GetU32(const std::string& S, std::size_t Off) {
  uint32_t V = 0;
  for (int I = 0; I < 4; ++I)
    V |= static_cast<uint32_t>(static_cast<uint8_t>(S[Off + static_cast<std::size_t>(I)]))
         << (8 * I);
  return V;
}

}  // namespace

int16_t ModelFileName(const std::string& KeyBuf, std::string& Name) {
  // The name ends at the first space or zero byte; the length 2 is needed to keep the zero in the
  // search set.
  std::string Raw = KeyBuf.substr(0, KeyBuf.find_first_of(std::string(" \0", 2)));
  if (Raw.empty()) return StBadFileName;
  std::string Base;
  std::string_view Rest = Raw;
  if (Raw.size() >= 2 && Raw[1] == ':') {
    std::string Drive = dos::DosUpper(Raw.substr(0, 1));
    if (Drive[0] < 'A' || Drive[0] > 'Z') return StBadFileName;
    const char* Mapped = std::getenv(("RECMGR_DRIVE_" + Drive).c_str());
    if (!Mapped || !*Mapped) return StBadFileName;
    Base = Mapped;
    Rest.remove_prefix(2);
  } else if (const char* Current = std::getenv("RECMGR_CURRENT_DRIVE"); Current && *Current) {
    // A current drive (a server drive in the tests against a server) holds the names
    // without a drive, rooted or not.
    const char* Mapped =
        std::getenv(("RECMGR_DRIVE_" + dos::DosUpper(std::string(Current, 1))).c_str());
    if (!Mapped || !*Mapped) return 11;
    Base = Mapped;
  } else if (Rest.front() != '\\' && Rest.front() != '/') {
    // Only a name without drive or leading slash depends on the working directory; a rooted one
    // leaves Base empty.
    Base = std::filesystem::current_path().string();
  }
  // The file is known by its host directory and its DOS components in upper case.
  std::vector<std::string> Parts;
  std::size_t I = 0;
  while (I < Rest.size()) {
    std::size_t End = Rest.find_first_of("\\/", I);
    if (End == std::string_view::npos) End = Rest.size();
    std::string Part = dos::DosUpper(Rest.substr(I, End - I));
    I = End + 1;
    for (unsigned char C : Part)
      if (C < 0x20 || std::strchr("\"<>|:*?", C)) return StBadFileName;
    if (Part.empty() || Part == ".") continue;
    if (Part == "..") {
      // At the top, ".." has nothing to remove and is dropped: \A\..\..\B ends as B directly under
      // Base.
      if (!Parts.empty()) Parts.pop_back();
      continue;
    }
    Parts.push_back(Part);
  }
  if (Parts.empty()) return StBadFileName;
  Name = Base;
  for (const std::string& P : Parts) Name += "/" + P;
  return StOk;
}

ModelFile* ModelFindFile(const std::string& Name) {
  auto It = Files.find(Name);
  return It == Files.end() ? nullptr : It->second.get();
}

ModelFile& ModelMakeFile(const std::string& Name, std::unique_ptr<ModelFile> File) {
  // Storing into a used slot destroys the earlier file of that name, so no handle may still point
  // to it.
  auto& Slot = Files[Name];
  Slot = std::move(File);
  return *Slot;
}

ModelHandle* ModelHandleOf(const std::string& PosBlock) {
  if (PosBlock.size() != PosBlockLen || std::memcmp(PosBlock.data(), Magic, 4) != 0) return nullptr;
  uint32_t No = GetU32(PosBlock, 4);
  if (No >= Handles.size()) return nullptr;
  ModelHandle& H = Handles[No];
  // Slots are used again, so the number alone is not enough. If slot 0 is closed and reopened, its
  // generation goes from 1 to 2, and a block still holding 1 is refused.
  if (!H.Open || H.Generation != GetU32(PosBlock, 8)) return nullptr;
  return &H;
}

void ModelNewHandle(std::string& PosBlock, ModelFile& F, bool Exclusive, bool ReadOnly) {
  std::size_t No = 0;
  while (No < Handles.size() && Handles[No].Open) ++No;
  if (No == Handles.size()) Handles.emplace_back();
  ModelHandle& H = Handles[No];
  H = ModelHandle{};
  H.Open = true;
  H.Exclusive = Exclusive;
  H.ReadOnly = ReadOnly;
  H.Generation = ++Generations;
  H.File = &F;
  ++F.OpenCount;
  if (Exclusive) ++F.ExclusiveCount;
  // Twelve bytes are written without a size test, so the block's length must be checked before the
  // call, as ModelOpen does.
  std::memcpy(PosBlock.data(), Magic, 4);
  PutU32(PosBlock, 4, static_cast<uint32_t>(No));
  PutU32(PosBlock, 8, H.Generation);
}

void ModelCloseHandle(ModelHandle& H) {
  // Locks are found by the handle's generation and the counts through its file, so both are
  // settled before the handle is cleared.
  std::erase_if(H.File->Locks, [&](const auto& L) { return L.second.first == H.Generation; });
  --H.File->OpenCount;
  if (H.Exclusive) --H.File->ExclusiveCount;
  H = ModelHandle{};
}

std::vector<ModelHandle*> ModelHandlesOn(const ModelFile& F) {
  std::vector<ModelHandle*> Out;
  for (ModelHandle& H : Handles)
    if (H.Open && H.File == &F) Out.push_back(&H);
  return Out;
}

void ModelForgetAll() {
  Handles.clear();
  Files.clear();
}
}  // namespace model
