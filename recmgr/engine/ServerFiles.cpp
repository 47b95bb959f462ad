// Open (0) and Create (14) of record files on a server drive, and the renames of the DOS
// services there. The checks come in the order of a local file's; the file itself is
// the server backend's (recmgr/engine/pg).
#include "dos/Rename.h"
#include "dos/ServerDrive.h"
#include "recmgr/RecMgrCall.h"
#include "recmgr/engine/Engine.h"
#include "recmgr/engine/Locks.h"
#include "recmgr/engine/pg/PgStore.h"

namespace recmgr::engine {

namespace {

// Create, rename and remove work on a connection of their own. What this process's
// shared connection holds on that server (the open commit window, which may have read
// the very tables that go) is committed first, unless a transaction keeps it: then the
// other connection waits at most the busy time and the caller gets 85.
void SettleServer(const std::string& Uri) {
  if (CommitHeld()) return;
  const std::string Prefix = PgIdentity(Uri, "");
  for (auto& F : OpenFiles())
    if (F->ServerId.compare(0, Prefix.size(), Prefix) == 0) (void)CommitFile(*F);
}

}  // namespace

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

long long IdentityOnServer(const std::string& Uri, const std::string& Name) {
  EngineCall Holding;
  int64_t Id = 0;
  return PgFileNumber(Uri, Name, Id) == StOk ? Id : -1;
}

dos::HoldResult HoldOnServer(const std::string& Uri, const std::string& Name, dos::HoldKind Kind,
                             bool Wait) {
  EngineCall Holding;
  switch (PgHold(Uri, Name, Kind == dos::HoldKind::Alone, Wait)) {
    case StOk:
      return dos::HoldResult::Held;
    case StFileInUse:
      return dos::HoldResult::InUse;
    case StFileNotFound:
      return dos::HoldResult::Missing;
    default:
      return dos::HoldResult::Failed;
  }
}

void LetGoOnServer(const std::string& Uri, const std::string& Name, dos::HoldKind Kind) {
  EngineCall Holding;
  PgLetGo(Uri, Name, Kind == dos::HoldKind::Alone);
}

bool HeldThroughoutOnServer(const std::string& Uri) {
  EngineCall Holding;
  return PgHeldThroughout(Uri);
}

void LetGoAllOnServer(const std::string& Uri) {
  EngineCall Holding;
  PgLetGoAll(Uri);
}

bool WriteJournalOnServer(const std::string& Uri, const std::string& Name,
                          const std::string& Body) {
  EngineCall Holding;
  return PgWriteJournal(Uri, Name, Body) == StOk;
}

int ReadJournalOnServer(const std::string& Uri, const std::string& Name, std::string& Body) {
  EngineCall Holding;
  bool Found = false;
  if (PgReadJournal(Uri, Name, Body, Found) != StOk) return -1;
  return Found ? 1 : 0;
}

bool RemoveJournalOnServer(const std::string& Uri, const std::string& Name) {
  EngineCall Holding;
  return PgRemoveJournal(Uri, Name) == StOk;
}

int16_t OpenOnServer(Call& C, const std::string& Uri, const std::string& Name) {
  bool Exists = false;
  int16_t Status = PgFindFile(Uri, Name, Exists);
  if (Status != StOk) return Status;
  if (!Exists) return StFileNotFound;
  if (C.PosBlock.size() != PosBlockLen) return StPosBlockLength;
  int Mode = C.KeyNum;
  std::string Id = PgIdentity(Uri, Name);
  OpenFile* File = FindServerFile(Id);
  if (File) {
    Status = ShareOpenFile(*File, Mode);
    if (Status != StOk) return Status;
    return AddHandle(C, *File, Mode);
  }
  auto Fresh = std::make_unique<OpenFile>();
  Fresh->ServerId = Id;
  Fresh->Exclusive = Mode == OpenExclusive;
  FileMeta Meta;
  bool ReadOnly = false;
  Status = PgOpenFile(Uri, Name, Fresh->Exclusive, BusyTimeoutMs(), Fresh->Storage, Fresh->Locks,
                      Meta, Fresh->Def, ReadOnly);
  if (Status != StOk) return Status;
  if (Mode == OpenVerify) Status = Fresh->Storage->Verify();
  if (Status != StOk) {
    Fresh->Storage->Abandon();
    return Status;
  }
  Fresh->ReadOnlyConn = ReadOnly;
  Fresh->NextPos = Meta.NextPos;
  Fresh->NextSeq = Meta.NextSeq;
  return AddHandle(C, AddOpenFile(std::move(Fresh)), Mode);
}

int16_t CreateOnServer(Call& C, const std::string& Uri, const std::string& Name) {
  FileDef Def;
  int16_t Status = ParseFileSpec(C.Data.first(C.Avail()), Def);
  if (Status != StOk) return Status;
  if (FindServerFile(PgIdentity(Uri, Name))) {
    if (C.KeyNum == CreateKeepExisting) return StFileExists;
    return StFileInUse;
  }
  SettleServer(Uri);
  return PgCreateFile(Uri, Name, Def, C.KeyNum == CreateKeepExisting);
}

}  // namespace recmgr::engine
