// The storage backends of the record manager, and what the engine asks of them as a
// whole: which one a name belongs to, and the companion files of them all.
#include <algorithm>
#include <cstdlib>
#include <vector>

#include "dos/Rename.h"
#include "recmgr/RecordManager.h"
#include "recmgr/engine/Engine.h"

namespace recmgr::engine {

// The backends, one line each, in the order they are asked for a name: the server
// drives' names first; the local disk takes the rest, in SQLite or LMDB files (the
// first of them when nothing tells). Each backend's folder offers its one instance by
// the function named here.
#define QAV_ENGINE_BACKENDS(X) \
  X(PgBackend)                 \
  X(SqliteBackend)             \
  X(LmdbBackend)

#define QAV_DECLARE_BACKEND(Instance) const Backend& Instance();
QAV_ENGINE_BACKENDS(QAV_DECLARE_BACKEND)
#undef QAV_DECLARE_BACKEND

std::span<const Backend* const> Backends() {
#define QAV_LIST_BACKEND(Instance) &Instance(),
  static const Backend* const Registered[] = {QAV_ENGINE_BACKENDS(QAV_LIST_BACKEND)};
#undef QAV_LIST_BACKEND
  return Registered;
}

namespace {

bool NamedBySetting(const Backend& B) {
  const char* V = std::getenv("RECMGR_STORE");
  return V && std::string_view(V) == B.Name();
}

}  // namespace

int16_t LocateName(std::string_view DosName, FilePlace& Place, bool ForNew) {
  if (DosName.empty()) return StBadFileName;
  std::vector<FilePlace> Takers;
  for (const Backend* B : Backends()) {
    bool Mine = false;
    FilePlace P;
    int16_t St = B->Locate(DosName, P, Mine);
    if (!Mine) continue;
    P.Of = B;
    if (St != StOk && Takers.empty()) {
      Place = std::move(P);
      return St;
    }
    if (St == StOk) Takers.push_back(std::move(P));
  }
  if (Takers.empty()) return StBadFileName;
  // Several backends take the name: the file's format, or the setting, chooses.
  if (Takers.size() > 1)
    for (FilePlace& P : Takers)
      if (ForNew ? NamedBySetting(*P.Of) : P.Exists && P.Of->Recognises(P)) {
        Place = std::move(P);
        return StOk;
      }
  Place = std::move(Takers.front());
  return StOk;
}

int16_t LocateFile(const std::string& KeyBuf, FilePlace& Place, bool ForNew) {
  std::size_t End = KeyBuf.find_first_of(std::string(" \0", 2));
  return LocateName(std::string_view(KeyBuf).substr(0, End), Place, ForNew);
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

const char* RecordFileStore(const std::string& DosName) {
  recmgr::engine::FilePlace Place;
  if (recmgr::engine::LocateName(DosName, Place, false) != StOk || !Place.Of) return nullptr;
  std::string Key;
  if (Place.Of->Probe(Place, Key) != StOk || !Place.Exists) return nullptr;
  return Place.Of->Name();
}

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
