// The LMDB backend as a whole: record files on the local disk, one LMDB file each
// with its lock companion beside it (Backend.h; the local disk's part is
// recmgr/engine/local/). Encryption (owner mode 2) is the SQLite store's: an LMDB file
// answers 41 to it.
#include <fcntl.h>
#include <unistd.h>

#include "recmgr/engine/Engine.h"
#include "recmgr/engine/backends/lmdb/LmdbStore.h"
#include "recmgr/engine/backends/local/LocalFiles.h"

namespace recmgr::engine {
namespace {

constexpr const char* Suffixes[] = {LmdbLockSuffix};

int16_t BuildFile(const std::string& Path, const FileDef& Def) {
  int16_t St = BuildLmdbFile(Path, Def);
  return St == StOk || St == StDiskFull ? St : StCreateIo;
}

class LmdbFiles final : public LocalBackend {
 public:
  const char* Name() const override { return "lmdb"; }

  bool Recognises(const FilePlace& Place) const override {
    int Fd = open(Place.Name.c_str(), O_RDONLY | O_CLOEXEC);
    if (Fd < 0) return false;
    bool Ours = CheckLmdbHeader(Fd) == StOk;
    close(Fd);
    return Ours;
  }

  int16_t Open(const Call&, const FilePlace& Place, int Mode,
               std::unique_ptr<OpenFile>& Out) const override {
    std::unique_ptr<OpenFile> File;
    int16_t Status = OpenLocal(*this, Place, Mode, Suffixes, nullptr, File);
    if (Status != StOk) return Status;
    FileMeta Meta;
    // Never LMDB's open on a file that is no LMDB file: it would make an empty one so.
    Status = CheckLmdbHeader(LocalFd(*File));
    if (Status == StOk) Status = CheckLmdbMetas(LocalFd(*File));
    if (Status == StOk)
      Status = OpenLmdbStore(Place.Name, File->ReadOnlyConn, BusyTimeoutMs(), File->Storage, Meta,
                             File->Def);
    return FinishLocalOpen(std::move(File), Status, Meta, Mode, Out);
  }

  int16_t Reopen(OpenFile& File, std::unique_ptr<Store>& Fresh, FileMeta& Meta,
                 FileDef& Def) const override {
    return OpenLmdbStore(File.Place.Name, File.ReadOnlyConn, BusyTimeoutMs(), Fresh, Meta, Def);
  }

  int16_t Create(const FilePlace& Place, const FileDef& Def, bool KeepExisting) const override {
    return CreateLocal(*this, Place, Def, KeepExisting, Suffixes, BuildFile);
  }

  std::span<const char* const> Companions() const override { return Suffixes; }
};

}  // namespace

const Backend& LmdbBackend() {
  static const LmdbFiles Instance;
  return Instance;
}
}  // namespace recmgr::engine
