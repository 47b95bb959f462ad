#include "convert/ConvertHistory.h"

#include <cstdio>
#include <cstring>
#include <span>
#include <string>
#include <string_view>

#include "convert/HistNames.h"
#include "convert/HistRec.h"
#include "convert/Interrupts.h"
#include "convert/PutBack.h"
#include "dos/Console.h"
#include "dos/DosPath.h"
#include "dos/FileExists.h"
#include "dos/ServerDrive.h"
#include "dos/Rename.h"
#include "protr/PROTR.h"
#include "recmgr/StatusText.h"

namespace {

constexpr int16_t StatusDuplicate = 5;
constexpr int16_t StatusEndOfFile = 9;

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
  return Operation + " failed with status " + std::to_string(Status) + " (" +
         StatusMeaning(Status) + ")";
}

// Reports a failed conversion and undoes it. Returns the exit code.
int Fail(const std::string& What) {
  std::string Why = PutBackHistory(FirstHost, MovedHost);
  if (Why.empty()) {
    Say(What + "; nothing was converted and " + FirstHost + " is as it was");
  } else {
    Say(What);
    Say("COULD NOT RESTORE THE HISTORY: " + Why + ". The old history is kept unchanged in " +
        MovedHost + "; rename it to " + FirstHost + " by hand.");
  }
  return 1;
}

bool ReadEnded(int16_t Status) { return Status != 0; }
bool ReadFailed(int16_t Status) { return Status != 0 && Status != StatusEndOfFile; }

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
  if (FileExists(Fresh(HistName)) == 0) return 0;

  // Two entries whose names differ only in case would both be "qavhist.dat": the rename
  // would move one and the new file would replace the other.
  auto Entries = DosMatches(Fresh(HistName));
  if (Entries.size() > 1) {
    std::string List;
    for (const auto& E : Entries) List += (List.empty() ? "" : ", ") + E;
    Say("more than one entry here is named " + std::string(HistName) + " in some letter case (" +
        List + "); nothing was done");
    return 1;
  }
  // On a server drive the names are the server's, and so is the undoing.
  const bool OnServer = !ServerFileShown(MovedName).empty();
  if (OnServer)
    FirstHost = ServerFileShown(MovedName);
  else if (ResolveDosPath(MovedName, FirstHost) != DosPathStatus::Found)
    return 0;

  if (Interrupted()) {
    Say("interrupted; nothing was done");
    return 1;
  }
  DosRename(MovedName, OldName);
  if (OnServer)
    MovedHost = ServerFileShown(OldName);
  else
    ResolveDosPath(OldName, MovedHost);

  BtrFileSpec(NewHistLen, 1024, 4, 0, 0, 1, 12, 3, 0);
  BtrKeySpec(17, 30, 3, 0);
  BtrKeySpec(47, 30, 3, 0);
  BtrKeySpec(1, 16, 2, 0);
  std::string Name = Fresh(HistName);
  BtrCreate(Name);
  if (BtrStatus != 0) return Fail(Failed("creating qavhist.dat", BtrStatus));

  // Both buffers start as zero bytes and serve every record of the run.
  OldHistRec OldBuf{};
  NewHistRec NewBuf{};
  std::string Owner;

  if (OpenFile(ReadName, Bytes(OldBuf), OldHistLen, Owner) != 0)
    return Fail(Failed("opening the old history " + MovedHost, BtrStatus));
  int16_t ReadStatus = ReadOld(OldBuf, "LO");
  if (ReadFailed(ReadStatus))
    return Fail(Failed("reading the first record of " + MovedHost, ReadStatus));
  if (OpenFile(HistName, Bytes(NewBuf), NewHistLen, Owner) != 0)
    return Fail(Failed("opening the new qavhist.dat", BtrStatus));

  ClearScreen();
  long Records = 0, Duplicates = 0;
  while (!ReadEnded(ReadStatus)) {
    ++Records;
    PrintLine(std::string_view(reinterpret_cast<const char*>(OldBuf.Text0), sizeof OldBuf.Text0));
    MapHistRec(OldBuf, NewBuf);
    int16_t Status = InsertNew(NewBuf);
    if (Status == StatusDuplicate)
      ++Duplicates;
    else if (Status != 0)
      return Fail(Failed("storing record " + std::to_string(Records) + " in qavhist.dat", Status));
    if (Interrupted()) return Fail("interrupted after record " + std::to_string(Records));
    ReadStatus = ReadOld(OldBuf, "NX");
    if (ReadFailed(ReadStatus))
      return Fail(
          Failed("reading record " + std::to_string(Records + 1) + " of " + MovedHost, ReadStatus));
  }

  // The close commits the new file: only then is the conversion done.
  Name = Fresh(HistName);
  BtrClose(Name);
  if (BtrStatus != 0) return Fail(Failed("closing the new qavhist.dat", BtrStatus));
  Name = Fresh(ReadName);
  BtrClose(Name);

  if (Duplicates > 0)
    Say(std::to_string(Duplicates) + (Duplicates == 1 ? " record was" : " records were") +
        " not stored: the first 11 bytes repeated those of an earlier record");
  if (!ConsoleWritten())
    Say("the records could not all be written to standard output; the conversion is complete");
  return 0;
}
