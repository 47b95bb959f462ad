// Encrypted record files (owner mode 2): opening one with its owner name, and writing
// a file anew encrypted or decrypted.
//
// The key is derived from the owner name and the file's salt (recmgr/engine/FileKey.h) and
// checked against the check value the file keeps in the clear, so a wrong name is
// told (51) before SQLite reads a page. It stays in guarded memory with the open file
// and is wiped when the file closes.
//
// Set Owner with mode 2 and Clear Owner of an encrypted file write the whole file
// anew under a temporary name beside it and rename that into place: a crash leaves
// the old form whole (and, at worst, the temporary file). The file's connection is
// closed first (which folds the write-ahead log into the file) and opened again on
// the new file. Another process that has the file open would go on with the old one:
// the change needs the file to itself (85). Opens meanwhile wait for it (the closing
// mark); one that got the old file just before the rename opens the path again.
#include <sodium.h>
#include <sys/stat.h>

#include "recmgr/engine/Engine.h"
#include "recmgr/engine/LockSpace.h"
#include "recmgr/engine/files/OwnerName.h"
#include "recmgr/engine/backends/local/LocalFiles.h"
#include "recmgr/engine/backends/sqlite/SqliteStore.h"

namespace recmgr::engine {

namespace {

// Opens the file's connection again, on the file now at its path, with Key.
int16_t Reconnect(OpenFile& File, FileKeyPtr Key) {
  File.Key = std::move(Key);
  return ReopenStore(File);
}

}  // namespace

int16_t RewriteSqliteOpenFile(OpenFile& File, FileKeyPtr NewKey, const std::string& Hash,
                              int Mode) {
  int16_t St = CommitFile(File);
  if (St != StOk) return St;
  // Record locks live on the old file; a handle that holds one keeps the file as it is.
  if (!File.Book.Held.empty()) return StRecordInUse;
  // Alone: no other process holds the file's lock. A refused conversion of the lock
  // may have dropped the shared one, which is taken again.
  LocalAnchor& Anchor = LocalAnchorOf(File);
  LockId Closing{LockId::Closing};
  bool Marked = false;
  auto Share = [&] {
    if (Marked) File.Locks->Release(Closing);
    Marked = false;
    Anchor.Share();
  };
  if (!File.Exclusive && !Anchor.TakeAlone()) {
    Share();
    return StFileInUse;
  }
  // Opens meanwhile wait for the closing mark, as for a program that closes the file;
  // it goes with the old file's descriptor.
  Marked = File.Locks && File.Locks->Try(Closing) == Got::Yes;
  // An owner set meanwhile by another process stays.
  FileMeta Meta;
  St = File.Storage->ReadMeta(Meta);
  if (St == StOk && !Hash.empty() && !Meta.OwnerHash.empty()) St = StOwnerAlreadySet;
  if (St != StOk) {
    Share();
    return St;
  }
  struct stat Old {};
  fstat(Anchor.Fd, &Old);
  DropFileCursors(File);
  St = File.Storage->Close(true);
  File.Storage.reset();
  const std::string& Path = File.Place.Name;
  std::string Temp;
  if (St == StOk) St = MakeTempBeside(Path, Old.st_mode & 07777, Temp);
  if (St == StOk) {
    St = RewriteSqliteFile(Path, File.Key.get(), Temp, NewKey.get(), Hash, Mode);
    if (St == StOk && rename(Temp.c_str(), Path.c_str()) != 0) St = StIoError;
    if (St == StOk)
      SyncDirectory(Path);
    else
      RemoveWithCompanions(Temp, SqliteCompanions());
  }
  if (St != StOk) {
    Share();
    int16_t Again = Reconnect(File, std::move(File.Key));
    return St != StOk ? St : Again;
  }
  St = RelockLocal(File);
  if (St != StOk && Marked) File.Locks->Release(Closing);
  int16_t Again = Reconnect(File, std::move(NewKey));
  return St != StOk ? St : Again;
}

int16_t UnsealForOpen(const Call& C, int Fd, FileKeyPtr& Key) {
  Sealing Seal;
  int16_t St = ReadSealing(Fd, Seal);
  if (St != StOk || !Seal.Sealed) return St;
  // Open leaves the data length as it came: the name is looked for in the whole area.
  OwnerName Name;
  TakeOwnerName(reinterpret_cast<const char*>(C.Data.data()), C.Data.size(), Name);
  if (Name.Text.empty()) return StInvalidOwner;
  FileKeyPtr K;
  St = DeriveFileKey(Name.Text, Seal.Salt, K);
  if (St != StOk) return St;
  if (sodium_memcmp(K->Check, Seal.Check, FileCheckLen) != 0) return StInvalidOwner;
  Key = std::move(K);
  return StOk;
}

}  // namespace recmgr::engine
