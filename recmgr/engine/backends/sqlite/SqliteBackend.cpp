// The SQLite backend as a whole: record files on the local disk, one SQLite database
// each, with SQLite's companion files beside it (Backend.h; the local disk's part is
// recmgr/engine/backends/local/).
#include "recmgr/engine/Engine.h"
#include "recmgr/engine/backends/local/LocalFiles.h"
#include "recmgr/engine/backends/sqlite/SqliteStore.h"

namespace recmgr::engine {
namespace {

constexpr const char* Suffixes[] = {"-wal", "-shm", "-journal"};
constexpr const char* LogSuffix = "-wal";
constexpr std::string_view SqliteMagic{"SQLite format 3\0", 16};

// Opening never writes: a file of an older format stays as it is until its first
// write (UpgradeForWrite), and so does its journal mode.
OpenFor ConnectionFor(const OpenFile& File) {
  return File.ReadOnlyConn ? OpenFor::Reading : OpenFor::Writing;
}

int16_t BuildDatabase(const std::string& Path, const FileDef& Def) {
  int16_t St = BuildSqliteFile(Path, Def);
  return St == StOk || St == StDiskFull ? St : StCreateIo;
}

class SqliteFiles final : public LocalBackend {
 public:
  const char* Name() const override { return "sqlite"; }

  bool Recognises(const FilePlace& Place) const override {
    return LocalFileStartsWith(Place, SqliteMagic);
  }

  int16_t Open(const Call& C, const FilePlace& Place, int Mode,
               std::unique_ptr<OpenFile>& Out) const override {
    std::unique_ptr<OpenFile> File;
    int16_t Status = OpenLocal(*this, Place, Mode, Suffixes, LogSuffix, File);
    if (Status != StOk) return Status;
    int Fd = LocalFd(*File);
    FileMeta Meta;
    Status = CheckSqliteHeader(Fd, Place.Name);
    if (Status == StOk) Status = UnsealForOpen(C, Fd, File->Key);
    if (Status == StOk)
      Status = OpenSqliteStore(Place.Name, ConnectionFor(*File), BusyTimeoutMs(), File->Storage,
                               Meta, File->Def, File->Key.get());
    return FinishLocalOpen(std::move(File), Status, Meta, Mode, Out);
  }

  int16_t Reopen(OpenFile& File, std::unique_ptr<Store>& Fresh, FileMeta& Meta,
                 FileDef& Def) const override {
    return OpenSqliteStore(File.Place.Name, OpenFor::Upgrade, BusyTimeoutMs(), Fresh, Meta, Def,
                           File.Key.get());
  }

  int16_t Create(const FilePlace& Place, const FileDef& Def, bool KeepExisting) const override {
    return CreateLocal(*this, Place, Def, KeepExisting, Suffixes, BuildDatabase);
  }

  std::span<const char* const> Companions() const override { return Suffixes; }

  bool Encrypts() const override { return true; }
  int16_t Rewrite(OpenFile& File, FileKeyPtr NewKey, const std::string& Hash,
                  int Mode) const override {
    return RewriteSqliteOpenFile(File, std::move(NewKey), Hash, Mode);
  }
};

}  // namespace

std::span<const char* const> SqliteCompanions() { return Suffixes; }

const Backend& SqliteBackend() {
  static const SqliteFiles Instance;
  return Instance;
}
}  // namespace recmgr::engine
