#include "convert/ConvertHistory.h"

#include <cstdio>
#include <cstring>
#include <span>
#include <string>
#include <string_view>

#include <cerrno>
#include <source_location>
#include <vector>

#include "convert/HistNames.h"
#include "convert/HistRec.h"
#include "convert/HistoryHold.h"
#include "convert/HistoryPlace.h"
#include "dos/Interrupts.h"
#include "convert/Journal.h"
#include "convert/PutBack.h"
#include "dos/Console.h"
#include "dos/DosPath.h"
#include "dos/FileExists.h"
#include "dos/Rename.h"
#include "dos/RunError.h"
#include "protr/PROTR.h"
#include "recmgr/RecMgrCodes.h"
#include "recmgr/RecordManager.h"
#include "recmgr/StatusText.h"

namespace convert {

namespace {

// How many of the keys that repeated the line about them names.
constexpr std::size_t KeysNamed = 3;

// The host name the history file had before the run (the name it gets back on failure)
// and the one the rename gave it.
std::string FirstHost, MovedHost;

// The library rewrites every file name it is given, so each call gets a fresh copy.
std::string Fresh(std::string_view Literal) { return std::string(Literal); }

template <typename Rec>
std::span<uint8_t> Bytes(Rec& R) {
  return std::span<uint8_t>(reinterpret_cast<uint8_t*>(&R), sizeof R);
}

void Say(const std::string& Line) {
  std::fflush(stdout);
  std::fprintf(stderr, "histconv: %s\n", Line.c_str());
}

std::string Failed(const std::string& Operation, int16_t Status) {
  std::string Server = RecMgrServerProblem();
  return Operation + " failed with status " + std::to_string(Status) + " (" +
         StatusMeaning(Status) + ")" +
         (Server.empty() ? "" : "; the server of the drive cannot be used: " + Server);
}

// Reports a failed conversion and undoes it. Returns the exit code.
int Fail(const std::string& What) {
  std::string Why = PutBackHistory(FirstHost, MovedHost);
  Release();
  if (Why.empty()) {
    // Undone: the journal has nothing left to repair. Should it stay, the next run
    // finds the history under its name and only removes the journal.
    RemoveJournal();
    Say(What + "; nothing was converted and " + FirstHost + " is as it was");
  } else {
    Say(What);
    Say("COULD NOT RESTORE THE HISTORY: " + Why + ". The old history is kept unchanged in " +
        MovedHost + "; run histconv again to put it back, or rename it to " + FirstHost +
        " by hand.");
  }
  return 1;
}

bool ReadEnded(int16_t Status) { return Status != StOk; }
bool ReadFailed(int16_t Status) { return Status != StOk && Status != StEndOfFile; }

// A key as the user can read it: printable ASCII as it is, other bytes as \xNN.
std::string Shown(std::string_view Key) {
  std::string Out = "\"";
  for (unsigned char C : Key) {
    if (C >= 0x20 && C < 0x7F && C != '"' && C != '\\') {
      Out += static_cast<char>(C);
    } else {
      char Hex[5];
      std::snprintf(Hex, sizeof Hex, "\\x%02X", C);
      Out += Hex;
    }
  }
  return Out + "\"";
}

// Keys names the first few of the Distinct keys that repeated.
std::string DuplicatesLine(long Count, const std::vector<std::string>& Keys, long Distinct) {
  std::string Line = std::to_string(Count) + (Count == 1 ? " record was" : " records were") +
                     " not stored: the first 11 bytes repeated those of an earlier record (";
  for (std::size_t I = 0; I < Keys.size(); ++I) Line += (I ? ", " : "") + Shown(Keys[I]);
  long More = Distinct - static_cast<long>(Keys.size());
  if (More > 0) Line += " and " + std::to_string(More) + (More == 1 ? " other key" : " other keys");
  return Line + ")";
}

// What to do with a history that the record manager does not know as one of its files,
// such as one still in the format of the DOS system's own record manager.
std::string NotARecordFile() {
  return FirstHost +
         " is no record file of this system; such a file (one still in the DOS "
         "system's own format, for instance) is unloaded on the system that wrote it, in the "
         "unload format (each record as its length, a comma, its bytes and CR LF), and loaded "
         "here with `recfile load` into a file made with `recfile create` (see recfile(1)); "
         "then run histconv again";
}

// Before anything changes: the history must be this run's alone, and an earlier run
// must not be half done. Ends the program with the run-time error report as the
// refused rename does, the real reason after DOS's message.
[[noreturn]] void RefuseRename(const std::string& Why,
                               std::source_location Where = std::source_location::current()) {
  dos::RunError(dos::RenameMessage(dos::RenameResult::AlreadyExists),
                "renaming " + FirstHost + " to " + dos::DosUpper(OldName) + ": " + Why, Where);
}

// One read of the old file along key 0, with a key buffer of 11 blanks made for it.
int16_t ReadOld(OldHistRec& OldBuf, const char* Mnemonic) {
  std::string Name = Fresh(ReadName);
  std::string Key(11, ' ');
  BtrGet(Name, 0, Bytes(OldBuf), Key, "", Mnemonic);
  return BtrStatus;
}

// The insert's key buffer is the new record's own first 12 bytes: whatever the record
// manager leaves in it lands there.
int16_t InsertNew(NewHistRec& NewBuf) {
  std::string Name = Fresh(HistName);
  std::string Key(reinterpret_cast<const char*>(NewBuf.Text0), sizeof NewBuf.Text0);
  int16_t DataLen = NewHistLen;
  BtrInsert(Name, 0, Bytes(NewBuf), Key, DataLen);
  std::memcpy(NewBuf.Text0, Key.data(), sizeof NewBuf.Text0);
  return BtrStatus;
}

int16_t OpenFile(std::string_view Literal, std::span<uint8_t> Buf, int16_t RecLen,
                 std::string& Owner) {
  std::string Name = Fresh(Literal);
  int16_t DataLen = RecLen;
  BtrOpen(Name, 0, Buf, RecLen, DataLen, Owner);
  return BtrStatus;
}

}  // namespace

int ConvertHistory() {
  std::string Repaired;
  switch (Repair(Repaired)) {
    case RepairResult::Failed:
      Say(Repaired);
      return 1;
    case RepairResult::Repaired:
      Say(Repaired);
      break;
    case RepairResult::None:
      break;
  }
  if (dos::FileExists(Fresh(HistName)) == 0) return 0;

  // Two entries whose names differ only in case would both be "qavhist.dat": the rename
  // would move one and the new file would replace the other.
  auto Entries = dos::DosMatches(Fresh(HistName));
  if (Entries.size() > 1) {
    std::string List;
    for (const auto& E : Entries) List += (List.empty() ? "" : ", ") + E;
    Say("more than one entry here is named " + std::string(HistName) + " in some letter case (" +
        List + "); nothing was done");
    return 1;
  }
  if (!Locate(MovedName, FirstHost)) return 0;

  if (dos::Interrupted()) {
    Say("interrupted; nothing was done");
    return 1;
  }
  // From the check on, no other program gets at the history until the rename is made.
  std::string InUse = HoldHistory(FirstHost);
  if (!InUse.empty()) RefuseRename(FirstHost + " is in use by another program (" + InUse + ")");
  std::string Target;
  if (Locate(OldName, Target)) {
    Release();
    RefuseRename(Target + " exists already");
  }
  FileIdentity Hist;
  if (!IdentityOf(FirstHost, Hist)) {
    Release();
    return 0;
  }
  int Errno = 0;
  std::string Unwritten = WriteJournal({FirstHost, dos::DosUpper(OldName), Hist}, Errno);
  if (!Unwritten.empty()) {
    Release();
    // A directory that may not be changed refuses the rename as well.
    if (Errno == EACCES || Errno == EPERM || Errno == EROFS) RefuseRename(Unwritten);
    Say(Unwritten + "; nothing was done");
    return 1;
  }
  try {
    dos::DosRename(MovedName, OldName, RecordFileCompanions());
  } catch (const dos::RunTimeError&) {
    Release();
    RemoveJournal();
    throw;
  }
  Locate(OldName, MovedHost);

  BtrFileSpec(NewHistLen, 1024, 4, 0, 0, 1, 12, KfDuplicates | KfModifiable, KtString);
  BtrKeySpec(17, 30, KfDuplicates | KfModifiable, KtString);
  BtrKeySpec(47, 30, KfDuplicates | KfModifiable, KtString);
  BtrKeySpec(1, 16, KfModifiable, KtString);
  std::string Name = Fresh(HistName);
  BtrCreate(Name);
  if (BtrStatus != StOk) return Fail(Failed("creating qavhist.dat", BtrStatus));

  // Both buffers start as zero bytes and serve every record of the run.
  OldHistRec OldBuf{};
  NewHistRec NewBuf{};
  std::string Owner;

  // The record manager's open would meet this run's own hold.
  ReleaseForOpen(MovedHost);
  if (OpenFile(ReadName, Bytes(OldBuf), OldHistLen, Owner) != StOk) {
    int16_t Status = BtrStatus;
    int Code = Fail(Failed("opening the old history " + MovedHost, Status));
    if (Status == StNotRecordFile) Say(NotARecordFile());
    return Code;
  }
  std::string Writer = HoldAgainstWriters(MovedHost);
  if (!Writer.empty())
    return Fail("the old history " + MovedHost + " is in use by another program (" + Writer + ")");
  int16_t ReadStatus = ReadOld(OldBuf, "LO");
  if (ReadFailed(ReadStatus))
    return Fail(Failed("reading the first record of " + MovedHost, ReadStatus));
  if (OpenFile(HistName, Bytes(NewBuf), NewHistLen, Owner) != StOk)
    return Fail(Failed("opening the new qavhist.dat", BtrStatus));

  dos::ClearScreen();
  long Records = 0, Duplicates = 0;
  std::vector<std::string> Repeated;
  std::string LastRepeated;
  long DistinctRepeated = 0;
  while (!ReadEnded(ReadStatus)) {
    ++Records;
    std::string_view Key(reinterpret_cast<const char*>(OldBuf.Text0), sizeof OldBuf.Text0);
    dos::PrintLine(Key);
    MapHistRec(OldBuf, NewBuf);
    int16_t Status = InsertNew(NewBuf);
    if (Status == StDuplicate) {
      ++Duplicates;
      // Records come in key order: a key that repeats again is the last one that did.
      if (Key != LastRepeated) {
        ++DistinctRepeated;
        LastRepeated = Key;
        if (Repeated.size() < KeysNamed) Repeated.emplace_back(Key);
      }
    } else if (Status != StOk)
      return Fail(Failed("storing record " + std::to_string(Records) + " in qavhist.dat", Status));
    if (dos::Interrupted()) return Fail("interrupted after record " + std::to_string(Records));
    ReadStatus = ReadOld(OldBuf, "NX");
    if (ReadFailed(ReadStatus))
      return Fail(
          Failed("reading record " + std::to_string(Records + 1) + " of " + MovedHost, ReadStatus));
  }

  // A hold that lapsed on the way (the server ended its session) kept nobody out.
  if (!HeldThroughout())
    return Fail("the hold on the old history " + MovedHost +
                " ended on the way (the server ended its session), so other programs may "
                "have changed it meanwhile");
  // The close commits the new file: only then is the conversion done.
  Name = Fresh(HistName);
  BtrClose(Name);
  if (BtrStatus != StOk) return Fail(Failed("closing the new qavhist.dat", BtrStatus));
  Name = Fresh(ReadName);
  BtrClose(Name);
  Release();
  // The new file is committed and closed: from here on the conversion is done.
  std::string Unremoved = RemoveJournal();
  if (!Unremoved.empty())
    Say(Unremoved + "; the conversion is complete, remove " + JournalShown() + " by hand");

  if (Duplicates > 0) Say(DuplicatesLine(Duplicates, Repeated, DistinctRepeated));
  if (!dos::ConsoleWritten())
    Say("the records could not all be written to standard output; the conversion is complete");
  return 0;
}

}  // namespace convert
