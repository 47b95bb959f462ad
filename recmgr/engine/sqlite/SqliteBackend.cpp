// The SQLite backend as a whole: record files on the local disk, one SQLite database
// each, with SQLite's companion files beside it (Backend.h; the local disk's part is
// recmgr/engine/local/).
#include "recmgr/engine/Engine.h"
#include "recmgr/engine/local/LocalFiles.h"
#include "recmgr/engine/sqlite/SqliteStore.h"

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

class SqliteFiles final : public Backend {
 public:
  const char* Name() const override { return "sqlite"; }

  // The local disk takes every name that no backend before it took.
  int16_t Locate(std::string_view DosName, FilePlace& Place, bool& Mine) const override {
    Mine = true;
    return LocateLocal(DosName, Place);
  }

  bool Recognises(const FilePlace& Place) const override {
    return LocalFileStartsWith(Place, SqliteMagic);
  }

  int16_t Probe(FilePlace& Place, std::string& Key) const override {
    return ProbeLocal(Place, Key);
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
    if (Status == StOk && Mode == OpenVerify) Status = File->Storage->Verify();
    if (Status != StOk) {
      DiscardOpen(*File);
      return Status;
    }
    File->NextPos = Meta.NextPos;
    File->NextSeq = Meta.NextSeq;
    Out = std::move(File);
    return StOk;
  }

  int16_t Reopen(OpenFile& File, std::unique_ptr<Store>& Fresh, FileMeta& Meta,
                 FileDef& Def) const override {
    return OpenSqliteStore(File.Place.Name, OpenFor::Upgrade, BusyTimeoutMs(), Fresh, Meta, Def,
                           File.Key.get());
  }

  int16_t Create(const FilePlace& Place, const FileDef& Def, bool KeepExisting) const override {
    return CreateLocal(*this, Place, Def, KeepExisting, Suffixes, BuildDatabase);
  }

  int16_t Remove(const FilePlace& Place) const override { return RemoveLocal(Place, Suffixes); }
  int16_t Rename(const FilePlace& From, const FilePlace& To) const override {
    return RenameLocal(From, To, Suffixes);
  }
  int16_t List(const FilePlace& Root, std::vector<std::string>& Names) const override {
    return ListLocal(Root, Names);
  }
  int16_t Identity(const FilePlace& Place, std::string& Id) const override {
    return IdentityLocal(Place, Id);
  }

  // The locks of a killed process are gone with it: nothing to wait for.
  int16_t Hold(const FilePlace& Place, HoldKind Kind, bool, std::string& Why) const override {
    return HoldSqliteFile(*this, Place, Kind, Why);
  }
  void LetGo(const FilePlace& Place, HoldKind Kind) const override { LetGoSqliteFile(Place, Kind); }
  // The kernel's locks last as long as their descriptors.
  bool HeldThroughout(const FilePlace&) const override { return true; }
  void LetGoAll(const FilePlace&) const override { LetGoAllSqliteFiles(); }

  std::span<const char* const> Companions() const override { return Suffixes; }

  int16_t WriteJournal(const FilePlace& Place, const std::string& Body,
                       std::string& Why) const override {
    return WriteLocalJournal(Place, Body, Why);
  }
  int16_t ReadJournal(const FilePlace& Place, std::string& Body, bool& Found) const override {
    return ReadLocalJournal(Place, Body, Found);
  }
  int16_t RemoveJournal(const FilePlace& Place, std::string& Why) const override {
    return RemoveLocalJournal(Place, Why);
  }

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
