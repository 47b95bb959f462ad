// Operations on the record manager as a whole, whatever the position block holds:
// transactions, Set Directory (17), Get Directory (18), Stop (25), Version (26) and
// Reset (28).
#include <limits.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>

#include "dos/DosPath.h"
#include "recmgr/RecMgrCall.h"
#include "recmgr/engine/Engine.h"

namespace recmgr::engine {
#ifndef RECMGR_VERSION
#define RECMGR_VERSION 1
#endif
#ifndef RECMGR_REVISION
#define RECMGR_REVISION 0
#endif

namespace {

constexpr char VersionLetter = 'L';  // this record manager on Linux
constexpr int Drives = 26;

// The name in the key buffer: up to the first blank or zero byte.
std::string KeyName(const std::string& KeyBuf) {
  return KeyBuf.substr(0, KeyBuf.find_first_of(std::string(" \0", 2)));
}

std::string RealPath(const char* Path) {
  char Buf[PATH_MAX];
  return realpath(Path, Buf) ? std::string(Buf) : std::string();
}

// The host directory that drive Letter maps to, resolved; empty when none.
std::string DriveRoot(char Letter) {
  std::string Var = std::string("RECMGR_DRIVE_") + Letter;
  const char* Mapped = std::getenv(Var.c_str());
  return Mapped && *Mapped ? RealPath(Mapped) : std::string();
}

// Dir below Root: the rest of the path (without a leading separator), or false.
bool Below(const std::string& Dir, const std::string& Root, std::string& Rest) {
  if (Root.empty() || Dir.compare(0, Root.size(), Root) != 0) return false;
  if (Dir.size() == Root.size()) {
    Rest.clear();
    return true;
  }
  if (Root != "/" && Dir[Root.size()] != '/') return false;
  Rest = Dir.substr(Root == "/" ? 1 : Root.size() + 1);
  return true;
}

// "X:\A\B" for the drive and the rest of a path below its root.
std::string DosForm(char Letter, std::string Rest) {
  for (char& C : Rest)
    if (C == '/') C = '\\';
  return std::string{Letter, ':', '\\'} + Rest;
}

// The current directory of drive Drive (0: the current drive), in the form that Set
// Directory takes back. A drive is the current one when the current directory lies
// below its mapping (the deepest mapping wins); with none, the current directory is
// given as the host path. A mapped drive that is not the current one stands at its
// root.
int16_t CurrentDirectory(int Drive, std::string& Out) {
  std::string Cwd = RealPath(".");
  if (Cwd.empty()) return StDirectoryError;
  if (Drive < 0 || Drive > Drives) return StDirectoryError;
  if (Drive > 0) {
    char Letter = static_cast<char>('A' + Drive - 1);
    std::string Root = DriveRoot(Letter), Rest;
    if (Root.empty()) return StDirectoryError;
    Out = DosForm(Letter, Below(Cwd, Root, Rest) ? Rest : std::string());
    return StOk;
  }
  std::size_t Deepest = 0;
  Out = Cwd;
  for (char Letter = 'A'; Letter <= 'Z'; ++Letter) {
    std::string Root = DriveRoot(Letter), Rest;
    if (Below(Cwd, Root, Rest) && Root.size() > Deepest) {
      Deepest = Root.size();
      Out = DosForm(Letter, Rest);
    }
  }
  return StOk;
}

}  // namespace

int16_t ServeSetDirectory(Call& C) {
  std::string Name = KeyName(C.KeyBuf), Host;
  if (Name.empty() || dos::ResolveDosDir(Name, Host) != dos::DosPathStatus::Found)
    return StDirectoryError;
  struct stat St {};
  if (stat(Host.c_str(), &St) != 0 || !S_ISDIR(St.st_mode)) return StDirectoryError;
  return chdir(Host.c_str()) == 0 ? StOk : StDirectoryError;
}

// The directory, zero-terminated, into the key buffer; one that does not fit is not
// written at all.
int16_t ServeGetDirectory(Call& C) {
  std::string Dir;
  int16_t St = CurrentDirectory(C.KeyNum, Dir);
  if (St != StOk) return St;
  if (Dir.size() + 1 > C.KeyBuf.size()) return StDirectoryError;
  std::memcpy(C.KeyBuf.data(), Dir.data(), Dir.size());
  C.KeyBuf[Dir.size()] = '\0';
  return StOk;
}

// Version, revision (2 bytes each, little-endian) and our letter.
int16_t ServeVersion(Call& C) {
  if (C.Avail() < VersionLen) return StDataLength;
  uint8_t Answer[VersionLen] = {0, 0, 0, 0, static_cast<uint8_t>(VersionLetter)};
  PutU16(Answer, RECMGR_VERSION);
  PutU16(Answer + 2, RECMGR_REVISION);
  return DeliverBytes(C, Answer, VersionLen);
}

// Aborts a transaction and closes every file of this process, committing what the
// commit policy still holds; every position block is dead afterwards. Key number -1
// asks to reset another station: a station here is a process, and one process cannot
// reset another's files, so that is refused and nothing changes.
int16_t ServeReset(Call& C) {
  if (C.KeyNum == ResetOtherStation) return StNotAllowed;
  return CommitEverything();
}

// Commits and closes everything (an unfinished transaction is aborted), then takes the
// record manager out of the call: every later call of the process answers 20. The
// boundary has taken its entry for this call already.
int16_t ServeStop(Call&) {
  int16_t St = CommitEverything();
  RecMgrInstall(nullptr);
  return St;
}

}  // namespace recmgr::engine
