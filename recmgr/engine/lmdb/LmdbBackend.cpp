// The LMDB backend as a whole: record files on the local disk, one LMDB file each
// with its lock companion beside it (Backend.h; the local disk's part is
// recmgr/engine/local/). Encryption (owner mode 2) is the SQLite store's: an LMDB file
// answers 41 to it.
#include <fcntl.h>
#include <unistd.h>

#include "recmgr/engine/Engine.h"
#include "recmgr/engine/lmdb/LmdbStore.h"
#include "recmgr/engine/local/LocalFiles.h"

namespace recmgr::engine {
namespace {

// The one list of companion suffixes: open, create, remove, rename and Companions all take it from
// here, so a change reaches them together.
constexpr const char* Suffixes[] = {LmdbLockSuffix};

// Handed to CreateLocal as the step that builds the file. A full disk keeps its own status; every
// other failure is folded into StCreateIo.
int16_t BuildFile(const std::string& Path, const FileDef& Def) {
  int16_t St = BuildLmdbFile(Path, Def);
  return St == StOk || St == StDiskFull ? St : StCreateIo;
}

class LmdbFiles final : public Backend {
 public:
  const char* Name() const override { return "lmdb"; }

  int16_t Locate(std::string_view DosName, FilePlace& Place, bool& Mine) const override {
    // Set before the lookup, so the name is claimed even when LocateLocal answers an error.
    Mine = true;
    return LocateLocal(DosName, Place);
  }

  bool Recognises(const FilePlace& Place) const override {
    // A file that cannot be opened counts as not recognised; the reason is not reported.
    int Fd = open(Place.Name.c_str(), O_RDONLY | O_CLOEXEC);
    if (Fd < 0) return false;
    bool Ours = CheckLmdbHeader(Fd) == StOk;
    close(Fd);
    return Ours;
  }

  int16_t Probe(FilePlace& Place, std::string& Key) const override {
    return ProbeLocal(Place, Key);
  }

  int16_t Open(const Call&, const FilePlace& Place, int Mode,
               std::unique_ptr<OpenFile>& Out) const override {
    std::unique_ptr<OpenFile> File;
    // Out is filled only at the very end, so a failed open hands the caller nothing. Once this
    // step has passed, later failures must go through DiscardOpen.
    int16_t Status = OpenLocal(*this, Place, Mode, Suffixes, nullptr, File);
    if (Status != StOk) return Status;
    FileMeta Meta;
    // Never LMDB's open on a file that is no LMDB file: it would make an empty one so.
    Status = CheckLmdbHeader(LocalFd(*File));
    if (Status == StOk)
      Status = OpenLmdbStore(Place.Name, File->ReadOnlyConn, BusyTimeoutMs(), File->Storage, Meta,
                             File->Def);
    // Only the first handle is verified here; for a file already open, ShareOpenFile does it.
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
    // The new store goes into Fresh and not into File, so on failure the old one stays in place.
    // On success ReopenStore abandons the old store and takes over the counters from Meta.
    return OpenLmdbStore(File.Place.Name, File.ReadOnlyConn, BusyTimeoutMs(), Fresh, Meta, Def);
  }

  int16_t Create(const FilePlace& Place, const FileDef& Def, bool KeepExisting) const override {
    return CreateLocal(*this, Place, Def, KeepExisting, Suffixes, BuildFile);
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

  // No hold is ever granted, so LetGo and LetGoAll have nothing to undo, and HeldThroughout
  // answers true without looking.
  int16_t Hold(const FilePlace&, HoldKind, bool) const override { return StNotAllowed; }
  void LetGo(const FilePlace&, HoldKind) const override {}
  bool HeldThroughout(const FilePlace&) const override { return true; }
  void LetGoAll(const FilePlace&) const override {}

  std::span<const char* const> Companions() const override { return Suffixes; }

  int16_t WriteJournal(const FilePlace& Place, const std::string& Body) const override {
    return WriteLocalJournal(Place, Body);
  }
  int16_t ReadJournal(const FilePlace& Place, std::string& Body, bool& Found) const override {
    return ReadLocalJournal(Place, Body, Found);
  }
  int16_t RemoveJournal(const FilePlace& Place) const override {
    return RemoveLocalJournal(Place);
  }
};

}  // namespace

const Backend& LmdbBackend() {
  // Built on the first call and then shared: every caller gets the same object, which has no
  // fields of its own.
  static const LmdbFiles Instance;
  return Instance;
}
}  // namespace recmgr::engine
