// recfile copy and compact: a fresh file made from the source's Stat and loaded with its
// records in physical order (so that duplicates keep their order along every key),
// through the library, whatever stands behind the drive. The new file is made under a
// temporary name beside the target and renamed into place only when it holds every
// record; compact renames it over the file itself. A target on a server drive is made
// the same way on the server (the records wait in a spool of the temporary directory);
// replacing a file there removes it just before the rename.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <vector>

#include "dos/Interrupts.h"
#include "dos/DosPath.h"
#include "dos/FileExists.h"
#include "dos/Rename.h"
#include "dos/Redirector.h"
#include "recmgr/RecordManager.h"
#include "tools/recfile/Commands.h"
#include "tools/recfile/Output.h"
#include "tools/recfile/OutputGuard.h"
#include "tools/recfile/RecFile.h"
#include "tools/recfile/RecordStream.h"
#include "tools/recfile/ToolError.h"

namespace recfile {

namespace {

uint64_t SizeOf(const std::string& Host) {
  struct stat St {};
  return stat(Host.c_str(), &St) == 0 ? static_cast<uint64_t>(St.st_size) : 0;
}

void RemoveRecordFile(const std::string& Host) {
  if (Host.empty()) return;
  unlink(Host.c_str());
  for (const char* Suffix : RecordFileCompanions()) unlink((Host + Suffix).c_str());
}

// Gives the new file the permissions of the one it copies: exactly them (and its owner,
// where that can be had) for compact, which puts it in the file's place; for copy, them
// less what the umask takes away, as cp does.
void TakePermissions(const std::string& From, const std::string& To, bool Exactly) {
  struct stat St {};
  if (stat(From.c_str(), &St) != 0) return;
  mode_t Mode = St.st_mode & 07777;
  if (Exactly) {
    // Only root can give the file back to its owner; a failure leaves root's, with the
    // owner's mode.
    if (geteuid() == 0) (void)!chown(To.c_str(), St.st_uid, St.st_gid);
  } else {
    mode_t Mask = umask(0);
    umask(Mask);
    Mode &= ~Mask & 0777;
  }
  chmod(To.c_str(), Mode);
}

bool HasCompanions(const std::string& Host) {
  for (const char* Suffix : RecordFileCompanions())
    if (access((Host + Suffix).c_str(), F_OK) == 0) return true;
  return false;
}

// The open file's records in physical order, as an unload file at Spool. Damaged
// records (their bytes do not match their checksum) are left out; their positions go
// into Damaged.
uint64_t SpoolRecords(const std::string& File, const std::string& Spool,
                      std::vector<uint32_t>& Damaged) {
  // Only its owner may read the spool: it holds the records of a file that others
  // may not be allowed to read.
  int Fd = open(Spool.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
  std::FILE* Out = Fd >= 0 ? fdopen(Fd, "wb") : nullptr;
  if (!Out && Fd >= 0) close(Fd);
  if (!Out)
    throw DataError(Spool + ": cannot write a copy of the records: " + std::strerror(errno) +
                    "; the copy is made in the target's directory, which must be writable");
  ReadOrder Order;
  Order.Physical = true;
  std::string_view Record;
  uint64_t Count = 0;
  int16_t Status = ReadPastDamage(Order, true, Record, Damaged);
  while (Status == StOk && !dos::Interrupted()) {
    WriteUnloadRecord(Out, Record);
    ++Count;
    Status = ReadPastDamage(Order, false, Record, Damaged);
  }
  WriteUnloadEnd(Out);
  bool Written = std::fflush(Out) == 0 && !std::ferror(Out);
  int Err = errno;
  std::fclose(Out);
  if (dos::Interrupted()) throw DataError(File + ": interrupted; nothing was copied");
  if (Status != StEndOfFile)
    throw DataError(FailureText(
        File, ("cannot read on after record " + std::to_string(Count + Damaged.size())).c_str(),
        Status));
  if (!Written)
    throw DataError(Spool + ": cannot write a copy of the records: " + std::strerror(Err) +
                    "; make room on the disk");
  return Count;
}

struct Copied {
  uint64_t Records = 0;           // in the copy
  std::vector<uint32_t> Damaged;  // positions of the source's records left out
  uint64_t OldSize = 0, NewSize = 0;
};

// Makes Target from Source; Exclusive holds Source open exclusively until Target is
// ready to go in place, so that no other program changes it meanwhile (compact).
Copied CopyFile(const std::string& Source, const std::string& Target, bool Replace,
                bool Exclusive) {
  if (std::getenv("RECFILE_OWNER"))
    throw UsageError(Source +
                     ": files with an owner name are not copied: the copy would "
                     "hold the records without the owner name's protection; unset "
                     "RECFILE_OWNER to copy a file that has none");
  CheckFileName(Target);
  std::string SourceHost = HostPathOf(Source), TargetHost;
  const std::string TargetOnServer = dos::RedirectedShown(Target);
  dos::DosPathStatus TargetStatus = dos::ResolveDosPath(Target, TargetHost);
  if (!TargetOnServer.empty()) {
    TargetHost.clear();
    TargetStatus =
        dos::FileExists(Target) ? dos::DosPathStatus::Found : dos::DosPathStatus::NotFound;
  }
  struct stat SourceSt {
  }, TargetSt{};
  bool Same =
      (!TargetOnServer.empty() && dos::RedirectedShown(Source) == TargetOnServer) ||
      (!SourceHost.empty() &&
       (TargetHost == SourceHost ||
        (stat(SourceHost.c_str(), &SourceSt) == 0 && stat(TargetHost.c_str(), &TargetSt) == 0 &&
         SourceSt.st_dev == TargetSt.st_dev && SourceSt.st_ino == TargetSt.st_ino)));
  if (!Exclusive && Same)
    throw UsageError(Target + " is " + Source +
                     " itself; to rewrite a file in place, use "
                     "`recfile compact " +
                     Source + "`");
  if (TargetStatus == dos::DosPathStatus::Found && !TargetHost.empty() &&
      stat(TargetHost.c_str(), &TargetSt) == 0 && S_ISDIR(TargetSt.st_mode))
    throw DataError(Target +
                    ": cannot copy to it: it is a directory; give the name of the new "
                    "record file");
  if (TargetStatus == dos::DosPathStatus::Found && !Replace)
    throw DataError(Target + ": cannot copy to it: the file exists; give --replace to replace it");
  if (TargetStatus == dos::DosPathStatus::Found && !TargetHost.empty() && HasCompanions(TargetHost))
    throw DataError(Target + ": another program has it open; try again when it has closed it");
  std::string Dir, Last;
  dos::SplitDosPath(Target, Dir, Last);
  std::string DirHost;
  if (!TargetOnServer.empty())
    DirHost = std::filesystem::temp_directory_path().string();  // a server has no directories
  else if (dos::ResolveDosDir(Dir, DirHost) != dos::DosPathStatus::Found)
    throw DataError(Target + ": cannot copy to it: its directory does not exist");
  std::string Temp =
      (Dir.empty() ? "" : Dir + (Dir.back() == '\\' || Dir.back() == '/' ? "" : "/")) +
      "~RECFILE." + std::to_string(getpid());

  Copied Result;
  OpenRecordFile(Source, Exclusive ? OpenExclusive : OpenReadOnly);
  FileDesc Desc = StatRecordFile();
  Result.OldSize = SizeOf(SourceHost);
  std::string Spool = DirHost + "/.recfile-copy-" + std::to_string(getpid()) + ".unl";
  std::string Held;
  std::string TempHost;
  try {
    Result.Records = SpoolRecords(Source, Spool, Result.Damaged);
    // Compact writes over the file itself: it never drops a record, damaged or not.
    if (Exclusive && !Result.Damaged.empty())
      throw DataError(Source + ": not compacted: " + std::to_string(Result.Damaged.size()) +
                      " damaged records (position " + PositionList(Result.Damaged) +
                      ") cannot be read; nothing was changed. `recfile copy " + Source +
                      " NEW` saves the others into a new file");
    if (Exclusive)
      Held = DetachRecordFile();
    else
      CloseRecordFile();
    CreateRecordFile(Temp, Desc, true);
    TempHost = HostPathOf(Temp);
    if (!TargetOnServer.empty())
      TempHost = Temp;  // the server's file, known by its DOS name
    else
      TakePermissions(SourceHost, TempHost, Exclusive);
    LoadOptions Load;
    Load.File = Temp;
    Load.Input = Spool;
    Load.Quiet = true;
    int Loaded = RunLoad(Load);
    if (dos::Interrupted()) throw DataError(Target + ": interrupted; nothing was changed");
    if (Loaded != ExitOk)
      throw DataError(Target +
                      ": the copy did not take every record (see above); nothing was "
                      "changed");
    unlink(Spool.c_str());
    // The copy must hold what the source held.
    OpenRecordFile(Temp, OpenReadOnly);
    uint64_t Now = StatRecordFile().Records;
    CloseRecordFile();
    if (Now != Result.Records)
      throw DataError(Target + ": the copy holds " + std::to_string(Now) + " records, " +
                      std::to_string(Result.Records) + " were read from " + Source +
                      "; nothing was changed");
    // The source is let go just before the rename: a file renamed while its storage
    // engine has it open keeps that engine's companion files beside the new one.
    if (!Held.empty()) {
      CloseDetached(Held);
      Held.clear();
    }
    if (!TargetOnServer.empty()) {
      if ((Replace || Exclusive) && TargetStatus == dos::DosPathStatus::Found &&
          !dos::RemoveRedirected(Target))
        throw DataError(Target + ": cannot put the copy in place: another program has it open");
      dos::RenameResult Put = dos::DosRenameFile(Temp, Target, {});
      if (Put != dos::RenameResult::Done)
        throw DataError(Target + ": cannot put the copy in place: " + dos::RenameMessage(Put));
    } else if (Replace || Exclusive) {
      if (std::rename(TempHost.c_str(), TargetHost.c_str()) != 0)
        throw DataError(Target + ": cannot put the copy in place: " + std::strerror(errno));
    } else if (dos::RenameResult Moved =
                   dos::RenameHostFile(TempHost, TargetHost, RecordFileCompanions());
               Moved != dos::RenameResult::Done) {
      throw DataError(Target + ": cannot put the copy in place: " + dos::RenameMessage(Moved));
    }
  } catch (...) {
    unlink(Spool.c_str());
    AbandonRecordFile();
    if (!Held.empty()) CloseDetached(Held);
    if (!TargetOnServer.empty())
      (void)dos::RemoveRedirected(Temp);
    else
      RemoveRecordFile(TempHost);
    throw;
  }
  Result.NewSize = SizeOf(TargetHost);
  return Result;
}

}  // namespace

int RunCopy(const CopyOptions& Opt) {
  ChooseStore(Opt.Store);
  OpenOutput(Opt.Output);
  std::vector<SparedFile> Spared = RecordFileAndDesc(Opt.Source);
  Spared.push_back({Opt.Target, "the new record file", SparedFile::DosName});
  CheckOutputSpares(Spared);
  Copied C = CopyFile(Opt.Source, Opt.Target, Opt.Replace, false);
  std::fprintf(Output(), "copied %llu records from %s to %s\n",
               static_cast<unsigned long long>(C.Records), Opt.Source.c_str(), Opt.Target.c_str());
  CommitOutput();
  if (C.Damaged.empty()) return ExitOk;
  SayError(Opt.Source + ": " + std::to_string(C.Damaged.size()) +
           " damaged records left out of the copy (position " + PositionList(C.Damaged) +
           "): their bytes do not match their checksum; every other record is in " + Opt.Target);
  return ExitDataError;
}

int RunCompact(const std::string& File, const std::string& OutPath) {
  OpenOutput(OutPath);
  CheckOutputSpares(RecordFileAndDesc(File));
  // The compacted file stays in the store it was in.
  if (const char* Store = RecordFileStore(File))
    if (std::strcmp(Store, "lmdb") == 0 || std::strcmp(Store, "sqlite") == 0) ChooseStore(Store);
  Copied C = CopyFile(File, File, true, true);
  std::fprintf(Output(), "compacted %s: %llu records, %llu bytes before, %llu after\n",
               File.c_str(), static_cast<unsigned long long>(C.Records),
               static_cast<unsigned long long>(C.OldSize),
               static_cast<unsigned long long>(C.NewSize));
  CommitOutput();
  return ExitOk;
}

}  // namespace recfile
