// The storage backends of the record manager, and what the engine asks of them as a
// whole: which one a name belongs to, and the companion files of them all.
#include <algorithm>
#include <vector>

#include "dos/Rename.h"
#include "recmgr/RecordManager.h"
#include "recmgr/engine/Engine.h"

namespace recmgr::engine {

// Each backend's folder offers its one instance.
const Backend& PgBackend();
const Backend& SqliteBackend();

std::span<const Backend* const> Backends() {
  // Asked in this order: the server drives' names first; the local disk takes the rest.
  static const Backend* const Registered[] = {&PgBackend(), &SqliteBackend()};
  return Registered;
}

int16_t LocateName(std::string_view DosName, FilePlace& Place) {
  if (DosName.empty()) return StBadFileName;
  for (const Backend* B : Backends()) {
    bool Mine = false;
    Place = FilePlace{};
    int16_t St = B->Locate(DosName, Place, Mine);
    if (!Mine) continue;
    Place.Of = B;
    return St;
  }
  return StBadFileName;
}

int16_t LocateFile(const std::string& KeyBuf, FilePlace& Place) {
  std::size_t End = KeyBuf.find_first_of(std::string(" \0", 2));
  return LocateName(std::string_view(KeyBuf).substr(0, End), Place);
}

int16_t RenameStatus(dos::RenameResult R) {
  switch (R) {
    case dos::RenameResult::Done:
      return StOk;
    case dos::RenameResult::AlreadyExists:
      return StFileExists;
    case dos::RenameResult::FileNotFound:
    case dos::RenameResult::PathNotFound:
      return StFileNotFound;
    case dos::RenameResult::BadName:
      return StBadFileName;
    default:
      return StIoError;
  }
}

void SettleFilesAt(const FilePlace& Place) {
  if (CommitHeld()) return;
  for (auto& F : OpenFiles())
    if (F->Of == Place.Of && F->Place.Root == Place.Root) (void)CommitFile(*F);
}

}  // namespace recmgr::engine

std::span<const char* const> RecordFileCompanions() {
  // Every backend's, once each.
  static const std::vector<const char*> All = [] {
    std::vector<const char*> Out;
    for (const recmgr::engine::Backend* B : recmgr::engine::Backends())
      for (const char* Suffix : B->Companions())
        if (std::none_of(Out.begin(), Out.end(),
                         [&](const char* S) { return std::string_view(S) == Suffix; }))
          Out.push_back(Suffix);
    return Out;
  }();
  return All;
}
