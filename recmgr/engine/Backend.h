// The file-level storage interface: what a backend does with whole record files, beside
// what a Store (Store.h) does with the records of one file it has open.
//
// A backend keeps record files in a place of its kind: a directory on the local disk, a
// database server. The engine finds the backend of a DOS name by asking the registered
// backends in their order (files/Backends.cpp) and from then on speaks to that one only; no
// code outside a backend's folder asks which kind of file it has. A new backend is a
// folder of its own in backends/ that implements this interface (with a CMakeLists.txt of
// one line), and one line in files/Backends.cpp.
//
// Every function answers a status of the call's vocabulary (0, 2 I/O error, 12 not
// found, 85 in use...), runs under the engine lock and throws nothing. Backends that keep
// files on the local disk share recmgr/engine/backends/local/: the name's resolution, the lock
// that tells other programs that a file is open, identity by device and inode, and files
// replaced whole under a temporary name.
#pragma once

#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "recmgr/engine/Format.h"
#include "recmgr/engine/Status.h"
#include "recmgr/engine/Store.h"
#include "recmgr/engine/FileKey.h"

namespace dos {
enum class RenameResult;
}

namespace recmgr::engine {

class Backend;
struct Call;
struct OpenFile;

// A record file's place, in the terms of the backend that keeps it.
struct FilePlace {
  const Backend* Of = nullptr;
  // Where the backend keeps its files (empty for the local disk; a server's URI), and
  // the file there (a host path; the file's name on the server).
  std::string Root;
  std::string Name;
  // Whether something of that name is there, as far as Locate could tell without
  // asking further (Probe tells for sure).
  bool Exists = false;
};

// What a program may hold of a record file, for as long as it keeps it.
enum class HoldKind {
  Alone,    // no other program has the file open, nor can open it
  Writers,  // no other program writes it (writers wait, then answer 85); readers read
};

// What a backend keeps of one file this process has open, beside its Store and its
// LockSpace: what tells other programs that the file is open here (a lock on the
// file), and what opening made beside it. Destroying it gives all of that back; the
// engine destroys it after the file's Store and LockSpace.
class FileAnchor {
 public:
  virtual ~FileAnchor() = default;
  // Whether no other program has the file open; if so, the file is this process's
  // alone until the anchor ends (its connection then folds what it logged into it).
  virtual bool TakeAlone() { return false; }
  // After the file's connection closed, alone or not.
  virtual void AfterClose(bool /*Alone*/) {}
  // In a child of fork: lets go of the parent's descriptors without touching what they
  // hold (the locks stay the parent's).
  virtual void ForgetAfterFork() {}
};

class Backend {
 public:
  virtual ~Backend() = default;

  // The backend's name, as the setting RECMGR_STORE names the one that makes new files
  // where several backends take the same names (the local disk's).
  virtual const char* Name() const = 0;

  // ---- Names. Whether DosName names a file of this backend (Mine), and where: 0 with
  // Place set, or the status of a name that is this backend's but wrong (11, 12 for a
  // directory on the way that is missing). An empty name is no backend's (11).
  virtual int16_t Locate(std::string_view DosName, FilePlace& Place, bool& Mine) const = 0;

  // Where several backends take a name: whether the file at Place (Exists) is of this
  // backend's format, by what its first bytes say. The engine asks only then.
  virtual bool Recognises(const FilePlace& /*Place*/) const { return true; }

  // ---- Probe: whether a record file (or anything that is no directory) is at Place,
  // into Place.Exists; if so, Key names it among the files this process has open, the
  // same for every name the file has.
  virtual int16_t Probe(FilePlace& Place, std::string& Key) const = 0;

  // ---- Open: a new OpenFile for the file at Place (probed: it exists, and this
  // process has it open under no name), with its Store, LockSpace, anchor, definition
  // and counters, checked whole when Mode is verify (-3). C holds the owner name an
  // encrypted file needs. Exclusive (mode -4) and every other program's opens
  // conflict: 85.
  virtual int16_t Open(const Call& C, const FilePlace& Place, int Mode,
                       std::unique_ptr<OpenFile>& Out) const = 0;
  // Opens the connection of File again, on the file now at its place (with File.Key),
  // bringing a file of an older format to the current one.
  virtual int16_t Reopen(OpenFile& File, std::unique_ptr<Store>& Fresh, FileMeta& Meta,
                         FileDef& Def) const = 0;

  // ---- Create: an empty file of the current format at Place, replacing a file there
  // whole (59 with KeepExisting; 85 when a program has it open, this one included).
  virtual int16_t Create(const FilePlace& Place, const FileDef& Def, bool KeepExisting) const = 0;

  // ---- Whole files that nobody has open: Remove (0 also when it was not there), and
  // Rename, which never replaces a file (59) and keeps the file's identity.
  virtual int16_t Remove(const FilePlace& Place) const = 0;
  virtual int16_t Rename(const FilePlace& From, const FilePlace& To) const = 0;
  // The names of the files where Root lies (Root.Name: the place of a file there).
  virtual int16_t List(const FilePlace& Root, std::vector<std::string>& Names) const = 0;
  // What a rename keeps and tells this file from every other of the backend: 12 when
  // there is none.
  virtual int16_t Identity(const FilePlace& Place, std::string& Id) const = 0;

  // ---- Holds of this process against other programs, for as long as it runs or until
  // LetGo. Wait: waits for another holder at most the busy time. 0, 85 in use, 12
  // missing, 2 the holder cannot be asked; Why: the reason in words when not 0. Renames
  // and removes of this process pass its own holds. A hold against writers that the
  // backend can keep only while this process has the file open answers 0 without one
  // before.
  virtual int16_t Hold(const FilePlace& Place, HoldKind Kind, bool Wait,
                       std::string& Why) const = 0;
  virtual void LetGo(const FilePlace& Place, HoldKind Kind) const = 0;
  // Whether every hold taken where Root lies has lasted without a break since the last
  // LetGoAll there.
  virtual bool HeldThroughout(const FilePlace& Root) const = 0;
  virtual void LetGoAll(const FilePlace& Root) const = 0;

  // ---- Companions: the suffixes of the files the backend keeps beside a record file
  // (logs, indexes); they belong to it, and a rename or removal takes them along.
  virtual std::span<const char* const> Companions() const { return {}; }

  // ---- Journals of a change in several steps: short texts kept by name where Place
  // lies, each written durably before the answer, for programs that put things right
  // after a crash. ReadJournal: 0 and Found. Why: the reason in words when not 0.
  virtual int16_t WriteJournal(const FilePlace& Place, const std::string& Body,
                               std::string& Why) const = 0;
  virtual int16_t ReadJournal(const FilePlace& Place, std::string& Body, bool& Found) const = 0;
  virtual int16_t RemoveJournal(const FilePlace& Place, std::string& Why) const = 0;

  // ---- Encryption of a whole file (owner mode 2). Whether the backend encrypts files
  // itself; if so, Rewrite writes the open file anew under NewKey (null: in the clear)
  // with the owner Hash and Mode, needing the file to itself (85), its handles going on
  // with their positions.
  virtual bool Encrypts() const { return false; }
  virtual int16_t Rewrite(OpenFile& /*File*/, FileKeyPtr /*NewKey*/, const std::string& /*Hash*/,
                          int /*Mode*/) const {
    return StNotAllowed;
  }

  // ---- The process: once when the record manager is loaded, and in a child of fork
  // (which must not touch what the parent's connections hold).
  virtual void Load() const {}
  virtual void ForgetAfterFork() const {}
};

// The backends, in the order they are asked for a name.
std::span<const Backend* const> Backends();

// The place of the DOS name in a key buffer (up to its first blank or NUL), with its
// backend: 0, 11 a bad name, 12 a directory on the way missing. Where several backends
// take the name, an existing file belongs to the first that recognises it (else the
// first of them, whose open then tells what is wrong); a new file (ForNew) to the one
// RECMGR_STORE names (else the first of them).
int16_t LocateFile(const std::string& KeyBuf, FilePlace& Place, bool ForNew = false);
int16_t LocateName(std::string_view DosName, FilePlace& Place, bool ForNew = false);

// The status of a rename of the DOS services, for Backend::Rename.
int16_t RenameStatus(dos::RenameResult R);
}  // namespace recmgr::engine
