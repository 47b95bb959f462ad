// The server backend as a whole (Backend.h): record files on the server of a server
// drive, and what the DOS services ask of them there. The checks of Open and Create come
// in the order of a local file's.
#include <fnmatch.h>

#include <algorithm>

#include "dos/DosPath.h"
#include "dos/Redirector.h"
#include "dos/Rename.h"
#include "recmgr/RecMgrCall.h"
#include "recmgr/engine/Engine.h"
#include "recmgr/engine/backends/pg/PgStore.h"
#include "recmgr/engine/concurrency/Locks.h"

namespace recmgr::engine {

const Backend& PgBackend();

namespace {

// Create, rename and remove work on a connection of their own. What this process's
// shared connection holds on that server (the open commit window, which may have read
// the very tables that go) is committed first, unless a transaction keeps it: then the
// other connection waits at most the busy time and the caller gets 85.
void SettleServer(const std::string& Uri) {
  SettleFilesAt(FilePlace{&PgBackend(), Uri, "", false});
}

// The DOS services call these outside any call of the record manager: each holds the
// engine lock, as a call does, since the connection is the engine's.
bool ListOnServer(const std::string& Uri, std::vector<std::string>& Names) {
  EngineCall Holding;
  return PgListFiles(Uri, Names);
}

bool RemoveOnServer(const std::string& Uri, const std::string& Name) {
  EngineCall Holding;
  SettleServer(Uri);
  int16_t St = PgRemoveFile(Uri, Name);
  return St == StOk || St == StFileNotFound;
}

dos::RenameResult RenameOnServer(const std::string& Uri, const std::string& From,
                                 const std::string& To) {
  EngineCall Holding;
  SettleServer(Uri);
  return PgRenameFile(Uri, From, To);
}

// The DOS services' part of server drives (dos/Redirector.h).
dos::Redirected Claims(std::string_view DosName) {
  std::string Uri, Name;
  return PgDriveName(DosName, Uri, Name);
}

// The last component as an fnmatch pattern: DOS knows no brackets, so "[" is literal.
std::string AsPattern(std::string_view Part) {
  std::string Out;
  for (char C : Part) Out += C == '[' ? std::string("[[]") : std::string(1, C);
  return Out;
}

// Wildcards stand in the last component only. The name resolves with a plain stand-in
// for each of them; the last component of what it gives is the stand-in in upper case,
// which the pattern then replaces.
bool Matches(std::string_view Pattern, std::vector<std::string>& Found) {
  std::string DirPart, Last, Uri, Path;
  dos::SplitDosPath(Pattern, DirPart, Last);
  auto Wild = [](char C) { return C == '*' || C == '?'; };
  std::string Plain(Pattern), PlainLast = Last;
  std::replace_if(Plain.begin(), Plain.end(), Wild, 'X');
  std::replace_if(PlainLast.begin(), PlainLast.end(), Wild, 'X');
  std::vector<std::string> Names;
  if (PgDriveName(Plain, Uri, Path) != dos::Redirected::Yes || PlainLast.empty() ||
      PlainLast == "." || PlainLast == ".." || !dos::ValidComponent(PlainLast) ||
      Path.size() < PlainLast.size() || !ListOnServer(Uri, Names))
    return false;
  std::string Glob =
      Path.substr(0, Path.size() - PlainLast.size()) + AsPattern(dos::DosUpper(Last));
  for (const std::string& N : Names)
    if (fnmatch(Glob.c_str(), N.c_str(), FNM_NOESCAPE | FNM_CASEFOLD) == 0) Found.push_back(N);
  return true;
}

// Within one server only.
dos::RenameResult Rename(std::string_view From, std::string_view To) {
  std::string FromUri, FromName, ToUri, ToName;
  if (PgDriveName(From, FromUri, FromName) != dos::Redirected::Yes ||
      PgDriveName(To, ToUri, ToName) != dos::Redirected::Yes)
    return dos::RenameResult::BadName;
  if (FromUri != ToUri) return dos::RenameResult::AcrossDisks;
  return RenameOnServer(FromUri, FromName, ToName);
}

bool Remove(std::string_view DosName) {
  std::string Uri, Name;
  return PgDriveName(DosName, Uri, Name) == dos::Redirected::Yes && RemoveOnServer(Uri, Name);
}

constexpr dos::Redirector ServerDrives = {Claims, Matches, Rename, Remove, PgDriveShown};

class PgFiles final : public Backend {
 public:
  const char* Name() const override { return "pg"; }

  int16_t Locate(std::string_view DosName, FilePlace& Place, bool& Mine) const override {
    switch (PgDriveName(DosName, Place.Root, Place.Name)) {
      case dos::Redirected::No:
        Mine = false;
        return StOk;
      case dos::Redirected::Yes:
        Mine = true;
        return StOk;
      default:
        Mine = true;
        return StBadFileName;
    }
  }

  int16_t Probe(FilePlace& Place, std::string& Key) const override {
    Key = PgIdentity(Place.Root, Place.Name);
    return PgFindFile(Place.Root, Place.Name, Place.Exists);
  }

  int16_t Open(const Call&, const FilePlace& Place, int Mode,
               std::unique_ptr<OpenFile>& Out) const override {
    auto Fresh = std::make_unique<OpenFile>();
    Fresh->Of = this;
    Fresh->Place = Place;
    Fresh->OpenKey = PgIdentity(Place.Root, Place.Name);
    Fresh->Exclusive = Mode == OpenExclusive;
    FileMeta Meta;
    bool ReadOnly = false;
    int16_t Status = PgOpenFile(Place.Root, Place.Name, Fresh->Exclusive, BusyTimeoutMs(),
                                Fresh->Storage, Fresh->Locks, Meta, Fresh->Def, ReadOnly);
    if (Status != StOk) return Status;
    if (Mode == OpenVerify) Status = Fresh->Storage->Verify();
    if (Status != StOk) {
      Fresh->Storage->Abandon();
      return Status;
    }
    Fresh->ReadOnlyConn = ReadOnly;
    Fresh->NextPos = Meta.NextPos;
    Fresh->NextSeq = Meta.NextSeq;
    Out = std::move(Fresh);
    return StOk;
  }

  // A file on a server is always of the current format: nothing to reopen.
  int16_t Reopen(OpenFile&, std::unique_ptr<Store>&, FileMeta&, FileDef&) const override {
    return StIoError;
  }

  int16_t Create(const FilePlace& Place, const FileDef& Def, bool KeepExisting) const override {
    if (FindOpenFile(*this, PgIdentity(Place.Root, Place.Name)))
      return KeepExisting ? StFileExists : StFileInUse;
    SettleFilesAt(Place);
    return PgCreateFile(Place.Root, Place.Name, Def, KeepExisting);
  }

  int16_t Remove(const FilePlace& Place) const override {
    SettleFilesAt(Place);
    int16_t St = PgRemoveFile(Place.Root, Place.Name);
    return St == StFileNotFound ? StOk : St;
  }
  int16_t Rename(const FilePlace& From, const FilePlace& To) const override {
    SettleFilesAt(From);
    return RenameStatus(PgRenameFile(From.Root, From.Name, To.Name));
  }
  int16_t List(const FilePlace& Root, std::vector<std::string>& Names) const override {
    return PgListFiles(Root.Root, Names) ? StOk : StIoError;
  }
  int16_t Identity(const FilePlace& Place, std::string& Id) const override {
    int64_t Number = 0;
    int16_t St = PgFileNumber(Place.Root, Place.Name, Number);
    if (St != StOk) return St;
    if (Number <= 0) return StFileNotFound;
    Id = std::to_string(Number);
    return StOk;
  }

  int16_t Hold(const FilePlace& Place, HoldKind Kind, bool Wait, std::string& Why) const override {
    int16_t St = PgHold(Place.Root, Place.Name, Kind == HoldKind::Alone, Wait);
    if (Kind == HoldKind::Writers && St != StOk)
      Why = "its writers could not be kept out";
    else if (St == StFileInUse)
      Why = "open through the record manager";
    else if (St != StOk && St != StFileNotFound)
      Why = "the server could not be asked whether another program has it open";
    return St;
  }
  void LetGo(const FilePlace& Place, HoldKind Kind) const override {
    PgLetGo(Place.Root, Place.Name, Kind == HoldKind::Alone);
  }
  bool HeldThroughout(const FilePlace& Root) const override { return PgHeldThroughout(Root.Root); }
  void LetGoAll(const FilePlace& Root) const override { PgLetGoAll(Root.Root); }

  int16_t WriteJournal(const FilePlace& Place, const std::string& Body,
                       std::string&) const override {
    return PgWriteJournal(Place.Root, Place.Name, Body);
  }
  int16_t ReadJournal(const FilePlace& Place, std::string& Body, bool& Found) const override {
    return PgReadJournal(Place.Root, Place.Name, Body, Found);
  }
  int16_t RemoveJournal(const FilePlace& Place, std::string&) const override {
    return PgRemoveJournal(Place.Root, Place.Name);
  }

  void Load() const override { dos::SetRedirector(&ServerDrives); }
  void ForgetAfterFork() const override { PgStoreForgetAfterFork(); }
};

}  // namespace

const Backend& PgBackend() {
  static const PgFiles Instance;
  return Instance;
}

}  // namespace recmgr::engine
