// What the backends that keep record files on the local disk share: a DOS name's host
// path, identity by device and inode, the flock that tells other programs that a file
// is open, the lock space of byte-range locks on the file (OfdLocks.cpp), files
// replaced whole under a temporary name, and journals as small files.
//
// Every process that has a file open holds a shared flock on it, an exclusive open
// (mode -4) an exclusive one, so Create can tell that a file is in use and exclusive
// opens conflict across processes. The last program to close a file holds its flock
// exclusively for a moment too (while its backend folds a log into the file), and says
// so by the closing mark of the file's lock space: an open waits for that, as a writer
// would wait.
#pragma once

#include <sys/types.h>

#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "recmgr/engine/Backend.h"
#include "recmgr/engine/LockSpace.h"

namespace recmgr::engine {

// The locks of the local file open as Fd (kept open as long as the lock space lives;
// opened for writing, or only for reading: then read locks).
std::unique_ptr<LockSpace> MakeOfdLockSpace(int Fd);

// The anchor of a local file open in this process: the descriptor that holds its flock
// and its lock space, and what opening made beside the file.
struct LocalAnchor final : FileAnchor {
  int Fd = -1;
  bool Exclusive = false;
  bool ReadOnly = false;  // the file itself cannot be written
  // What a connection that only reads made beside the file, removed again when it
  // closes alone and Log (a companion's path) is missing or empty.
  std::vector<std::string> MadeBeside;
  std::string Log;

  ~LocalAnchor() override;
  bool TakeAlone() override;
  void AfterClose(bool Alone) override;
  void ForgetAfterFork() override;
  // Back to the flock every open holds, after TakeAlone.
  void Share();
};
LocalAnchor& LocalAnchorOf(OpenFile& File);

// Locate of a local backend: the host path of DosName, whether something is there.
int16_t LocateLocal(std::string_view DosName, FilePlace& Place);
// Probe of a local backend: Place.Exists for anything but a directory, Key by device and
// inode.
int16_t ProbeLocal(FilePlace& Place, std::string& Key);

// Whether the file at Place begins with Magic (Backend::Recognises).
bool LocalFileStartsWith(const FilePlace& Place, std::string_view Magic);

// What the backends of local files do alike, whatever keeps the records: names, probes,
// whole files with their companions (those that Companions() names), journals as small
// files, and holds against other programs.
class LocalBackend : public Backend {
 public:
  // The local disk takes every name that no backend before it took.
  int16_t Locate(std::string_view DosName, FilePlace& Place, bool& Mine) const override {
    Mine = true;
    return LocateLocal(DosName, Place);
  }
  int16_t Probe(FilePlace& Place, std::string& Key) const override {
    return ProbeLocal(Place, Key);
  }
  int16_t Remove(const FilePlace& Place) const override;
  int16_t Rename(const FilePlace& From, const FilePlace& To) const override;
  int16_t List(const FilePlace& Root, std::vector<std::string>& Names) const override;
  int16_t Identity(const FilePlace& Place, std::string& Id) const override;
  // Holds against other programs (LocalHolds.cpp). The locks of a killed process are
  // gone with it: nothing to wait for; the kernel's locks last as long as their
  // descriptors.
  int16_t Hold(const FilePlace& Place, HoldKind Kind, bool Wait,
               std::string& Why) const override;
  void LetGo(const FilePlace& Place, HoldKind Kind) const override;
  bool HeldThroughout(const FilePlace&) const override { return true; }
  void LetGoAll(const FilePlace& Root) const override;
  int16_t WriteJournal(const FilePlace& Place, const std::string& Body,
                       std::string& Why) const override;
  int16_t ReadJournal(const FilePlace& Place, std::string& Body, bool& Found) const override;
  int16_t RemoveJournal(const FilePlace& Place, std::string& Why) const override;
};

// Opens the file at Place for an OpenFile with Of as its backend: its descriptor,
// flock and lock space, Exclusive for mode -4, ReadOnlyConn when the file or its
// directory cannot be written. Companions: those missing before the open, which a
// refused open removes again (DiscardOpen) and a reading connection may leave for
// AfterClose to remove (Log: the companion whose emptiness tells; null: none tells).
int16_t OpenLocal(const Backend& Of, const FilePlace& Place, int Mode,
                  std::span<const char* const> Companions, const char* Log,
                  std::unique_ptr<OpenFile>& Out);
// The descriptor an open local file holds.
int LocalFd(OpenFile& File);
// A refused open: what the open made beside the file goes, then the file's locks.
void DiscardOpen(OpenFile& File);
// The end of a backend's Open once its store answered Status: the check of the whole
// file for mode -3, then the counters of Meta into File and File into Out, or the file
// discarded.
int16_t FinishLocalOpen(std::unique_ptr<OpenFile> File, int16_t Status, const FileMeta& Meta,
                        int Mode, std::unique_ptr<OpenFile>& Out);

// Create of a local backend: Build writes a new, empty file of Def at a fresh temporary
// path (25 or 18 when it cannot), which is renamed into place; the companions of an
// earlier file of that name go.
int16_t CreateLocal(const Backend& Of, const FilePlace& Place, const FileDef& Def,
                    bool KeepExisting, std::span<const char* const> Companions,
                    int16_t (*Build)(const std::string& Path, const FileDef& Def));

// A fresh, empty file beside Path for a file written anew (Temp: its name), with the
// permission bits Mode: 0, 18 disk full, 2 otherwise.
int16_t MakeTempBeside(const std::string& Path, mode_t Mode, std::string& Temp);
// After the file at File's place was replaced whole: its flock and lock space move to
// the new file.
int16_t RelockLocal(OpenFile& File);

// Whole files.
int16_t RemoveLocal(const FilePlace& Place, std::span<const char* const> Companions);
int16_t RenameLocal(const FilePlace& From, const FilePlace& To,
                    std::span<const char* const> Companions);
int16_t ListLocal(const FilePlace& Root, std::vector<std::string>& Names);
int16_t IdentityLocal(const FilePlace& Place, std::string& Id);

// Journals: the file at Place, written under a temporary name and renamed into place,
// synced with its directory.
int16_t WriteLocalJournal(const FilePlace& Place, const std::string& Body, std::string& Why);
int16_t ReadLocalJournal(const FilePlace& Place, std::string& Body, bool& Found);
int16_t RemoveLocalJournal(const FilePlace& Place, std::string& Why);

// A temporary name beside Path for mkstemp, its removal with the companions, and the
// sync of Path's directory.
std::string TempNameFor(const std::string& Path);
void RemoveWithCompanions(const std::string& Path, std::span<const char* const> Companions);
bool SyncDirectory(const std::string& Path);
}  // namespace recmgr::engine
