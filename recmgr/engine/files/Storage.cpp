// What the engine does with the storage of its open files as a whole: one page cache
// budget for the process, one budget for the records its walks read ahead, and the end
// of a file's connection.
#include <algorithm>
#include <cstdlib>

#include "recmgr/engine/Engine.h"

namespace recmgr::engine {
namespace {

constexpr int64_t DefaultCacheMiB = 64;
// What a file being filled keeps of its share until it builds its indexes.
constexpr int64_t FillingKiB = 1024;

// What the walks of the process may hold of records read ahead.
constexpr int64_t DefaultReadAheadMiB = 16;

// A setting in MiB: a whole number, 0 or more where Zero allows it; Default otherwise.
int64_t MiBSetting(const char* Name, int64_t Default, bool Zero) {
  const char* V = std::getenv(Name);
  if (!V || !*V) return Default;
  char* End = nullptr;
  long long N = std::strtoll(V, &End, 10);
  return !*End && (N > 0 || (Zero && N == 0)) ? N : Default;
}

// Read at every Open (ReadStorageSettings), so that a walk or a lookup asks the
// environment nothing.
struct {
  int64_t CacheKiB = DefaultCacheMiB * 1024;
  int64_t ReadAheadBytes = DefaultReadAheadMiB * 1024 * 1024;
} Settings;

int64_t CacheBudgetKiB() { return Settings.CacheKiB; }

}  // namespace

void ReadStorageSettings() {
  Settings.CacheKiB = MiBSetting("RECMGR_CACHE_MB", DefaultCacheMiB, false) * 1024;
  Settings.ReadAheadBytes =
      MiBSetting("RECMGR_READAHEAD_MB", DefaultReadAheadMiB, true) * 1024 * 1024;
}

int64_t ReadAheadBudget() { return Settings.ReadAheadBytes; }

void ShareCacheBudget(const OpenFile* Building) {
  auto& Files = OpenFiles();
  if (Files.empty()) return;
  int64_t Each = CacheBudgetKiB() / static_cast<int64_t>(Files.size());
  auto Fills = [Building](const OpenFile& F) {
    return &F != Building && F.Storage && F.Storage->Filling();
  };
  int64_t Filling = 0;
  for (auto& F : Files) Filling += Fills(*F) ? 1 : 0;
  int64_t Others = static_cast<int64_t>(Files.size()) - Filling;
  // A file filled from empty adds pages at its end only until its indexes are built;
  // the files read meanwhile (the one it is filled from) take the rest of its share.
  int64_t Small = std::min(Each, FillingKiB);
  int64_t Lent = Filling && Others ? (Each - Small) * Filling / Others : 0;
  for (auto& F : Files) {
    if (!F->Storage) continue;
    F->Storage->SetCacheKiB(!Lent ? Each : Fills(*F) ? Small : Each + Lent);
  }
}

int16_t CloseStorage(OpenFile& File) {
  DropFileCursors(File);
  int16_t St = StOk;
  if (File.Storage) {
    // Alone when no other program has the file open: then the backend folds its log
    // into the file, and at rest the record file is one file again. Opens meanwhile
    // wait for the closing mark, which goes with the file's anchor.
    LockId Closing{LockId::Closing};
    bool Marked = File.Locks && File.Locks->Try(Closing) == Got::Yes;
    bool Alone = File.Anchor && File.Anchor->TakeAlone();
    if (Marked && !Alone) File.Locks->Release(Closing);
    St = File.Storage->Close(Alone && !File.ReadOnlyConn);
    File.Storage.reset();
    if (File.Anchor) File.Anchor->AfterClose(Alone);
  }
  // Only now: the anchor's end may drop the connection's own locks on the file.
  File.Locks.reset();  // every lock but the closing mark
  File.Book = LockBook{};
  File.Anchor.reset();
  return St;
}
}  // namespace recmgr::engine
