// Open (0) and Close (1).
//
// The first handle on a file opens it through its backend (Backend.h); later handles
// of this process share that connection. How other programs learn that the file is open
// here, and how opens of several programs conflict, is the backend's business.
#include "recmgr/RecMgrCall.h"
#include "recmgr/RecordManager.h"
#include "recmgr/engine/Engine.h"
#include "recmgr/format/FileFormat.h"

namespace recmgr::engine {

int16_t ReopenStore(OpenFile& File) {
  std::unique_ptr<Store> Fresh;
  FileMeta Meta;
  FileDef Def;
  int16_t St = File.Of->Reopen(File, Fresh, Meta, Def);
  if (St != StOk) return St;
  if (File.Storage) File.Storage->Abandon();
  File.Storage = std::move(Fresh);
  File.NextPos = Meta.NextPos;
  File.NextSeq = Meta.NextSeq;
  ++File.Changes;
  ShareCacheBudget();
  return StOk;
}

int16_t UpgradeForWrite(OpenFile& File) {
  // Only the current format ever writes. Opening never upgrades: reading leaves a file
  // of an older format as it is.
  if (File.InTxn || File.ReadOnlyConn || File.Storage->Format() == format::CurrentFormat)
    return StOk;
  DropFileCursors(File);
  return ReopenStore(File);
}

int16_t ServeOpen(Call& C) {
  ReadSettings();
  // A block that is still open keeps its file: an Open on it would leave that handle,
  // its locks and its uncommitted work behind, open and out of the caller's reach.
  if (FindHandle(C.PosBlock)) return StNotAllowed;
  FilePlace Place;
  int16_t Status = LocateFile(C.KeyBuf, Place);
  if (Status != StOk) return Status;
  std::string Key;
  Status = Place.Of->Probe(Place, Key);
  if (Status != StOk) return Status;
  if (!Place.Exists) return StFileNotFound;
  if (C.PosBlock.size() != PosBlockLen) return StPosBlockLength;
  // Modes other than read-only, verify and exclusive open as normal (0) does.
  int Mode = C.KeyNum;

  OpenFile* File = FindOpenFile(*Place.Of, Key);
  bool NameProven = false;
  if (File) {
    Status = ShareOpenFile(*File, Mode);
    if (Status != StOk) return Status;
  } else {
    std::unique_ptr<OpenFile> Fresh;
    Status = Place.Of->Open(C, Place, Mode, Fresh);
    if (Status != StOk) return Status;
    File = &AddOpenFile(std::move(Fresh));
    ShareCacheBudget();
    // The key of an encrypted file opened just now came from the right owner name.
    NameProven = File->Key != nullptr;
  }
  return AddHandle(C, *File, Mode, NameProven);
}

int16_t ShareOpenFile(OpenFile& File, int Mode) {
  if (!File.Storage) return StIoError;  // its rewrite could not open it again
  if (File.Exclusive) return StFileInUse;
  if (Mode == OpenExclusive) return StIncompatibleMode;
  if (Mode == OpenVerify) {
    CommitFile(File);
    return File.Storage->Verify();
  }
  return StOk;
}

int16_t AddHandle(Call& C, OpenFile& Opened, int Mode, bool NameProven) {
  OpenFile* File = &Opened;
  bool OwnerReadOnly = false;
  int16_t Status = NameProven ? StOk : CheckOwner(C, *File, OwnerReadOnly);
  if (Status != StOk) {
    ReleaseIfUnused(*File);
    return Status;
  }
  Handle& H = NewHandle(*File, C.PosBlock);
  H.ReadOnly = Mode == OpenReadOnly || OwnerReadOnly || File->ReadOnlyConn;
  return StOk;
}

int16_t ServeClose(Call&, Handle& H) {
  OpenFile& File = *H.File;
  // During a transaction a touched file stays open, uncommitted, until End or Abort.
  int16_t Status = CommitFile(File);
  if (Status != StOk) return Status;
  FreeHandle(H);
  return ReleaseIfUnused(File);
}
}  // namespace recmgr::engine
