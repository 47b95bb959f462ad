#include "tools/recfile/FileErrors.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cctype>
#include <cstdio>
#include <cstring>
#include <filesystem>

#include "dos/DosPath.h"
#include "dos/Redirector.h"
#include "recmgr/RecMgrCodes.h"
#include "recmgr/RecordManager.h"
#include "recmgr/StatusText.h"
#include "recmgr/format/FileFormat.h"

namespace recfile {

// The extern declaration in the header gives this constant external linkage; a const at namespace
// scope would otherwise be local to its file. The text has no line break of its own: WhyNotOpened
// puts one in front of it.
const char* const ForeignFileAdvice =
    "such a file (one still in the DOS system's own format, for instance) is unloaded on "
    "the system that wrote it, in the unload format (each record as its length, a comma, "
    "its bytes and CR LF), and loaded here with `recfile load` into a file made with "
    "`recfile create`; see recfile(1)";

namespace {

// The header of every record file: an SQLite database whose application id says it is
// ours and whose user version is the format (docs/file-format.md).
constexpr char SqliteMagic[] = "SQLite format 3";
constexpr size_t UserVersionAt = 60;
constexpr size_t ApplicationIdAt = 68;
constexpr uint32_t RecordFileId = 0x51415652;  // "QAVR"
constexpr size_t HeaderLen = 100;

std::string Permissions(const struct stat& St) {
  char Text[10];
  const char* Letters = "rwxrwxrwx";
  for (int I = 0; I < 9; ++I) Text[I] = (St.st_mode & (0400 >> I)) ? Letters[I] : '-';
  Text[9] = '\0';
  return std::string(Text) + ", owner uid " + std::to_string(St.st_uid);
}

// SQLite keeps its header numbers big-endian.
uint32_t BigEndian32(const unsigned char* P) {
  // The conversions come before the shifts: a plain unsigned char would be promoted to int, and a
  // first byte of 0x80 or more shifted by 24 would reach the sign bit.
  return uint32_t{P[0]} << 24 | uint32_t{P[1]} << 16 | uint32_t{P[2]} << 8 | uint32_t{P[3]};
}

std::string Plural(uint64_t N, const char* One, const char* Many) {
  return std::to_string(N) + " " + (N == 1 ? One : Many);
}

// The first bytes of a file, in hex and as text, for a message.
std::string FirstBytes(const unsigned char* Head, size_t Got) {
  size_t Shown = std::min<size_t>(Got, 8);
  std::string Hex, Text;
  for (size_t I = 0; I < Shown; ++I) {
    char Buf[4];
    // Buf has room for just what one round writes: a blank, two hex digits and the closing zero.
    // The two bytes 41 00 end up as 41 00 ("A.").
    std::snprintf(Buf, sizeof Buf, "%s%02x", I ? " " : "", Head[I]);
    Hex += Buf;
    Text.push_back(Head[I] >= 0x20 && Head[I] < 0x7F ? static_cast<char>(Head[I]) : '.');
  }
  return Hex + " (\"" + Text + "\")";
}

// What a file the record manager calls no record file holds, as far as its first bytes
// tell. Foreign is set when it is no record file of this system at all.
std::string WhatItHolds(const std::string& Host, bool& Foreign) {
  // Only the branches that find another kind of file set this to true. A file that cannot be read,
  // is empty or carries our application id leaves it false, and the caller then adds no advice
  // about loading foreign files.
  Foreign = false;
  std::FILE* F = std::fopen(Host.c_str(), "rb");
  if (!F) return "it cannot be read: " + std::string(std::strerror(errno));
  unsigned char Head[HeaderLen] = {};
  size_t Got = std::fread(Head, 1, sizeof Head, F);
  std::fseek(F, 0, SEEK_END);
  long Size = std::ftell(F);
  std::fclose(F);
  // ftell answers -1 when it fails; that counts as 0 here, since the cast to unsigned would make a
  // huge size of it.
  std::string Bytes = Plural(static_cast<uint64_t>(Size < 0 ? 0 : Size), "byte", "bytes");
  if (Got == 0) return "the file is empty; a record file is made with `recfile create`";
  // sizeof counts the string's closing zero, so 16 bytes are compared, which is how the SQLite
  // header starts. A file shorter than the 100-byte header is foreign even if it begins with these
  // bytes, so the numbers read below always come from the file.
  if (Got < HeaderLen || std::memcmp(Head, SqliteMagic, sizeof SqliteMagic) != 0) {
    Foreign = true;
    return "it is no record file of this system: its " + Bytes + " start with " +
           FirstBytes(Head, Got) + ", not with the header of one";
  }
  uint32_t Id = BigEndian32(Head + ApplicationIdAt);
  uint32_t Format = BigEndian32(Head + UserVersionAt);
  if (Id != RecordFileId) {
    Foreign = true;
    char IdText[16];
    std::snprintf(IdText, sizeof IdText, "0x%08x", Id);
    return "it is an SQLite database of another program (application id " + std::string(IdText) +
           "), no record file of this system";
  }
  // Reached only when both the SQLite magic and the application id are right, so Foreign stays
  // false: the way back is a copy, not an unload on another system.
  return "it is a record file of this system (" + Bytes + ", format " + std::to_string(Format) +
         " in its header) that the record manager cannot read: it is damaged, or of a "
         "format newer than this program reads; a copy kept from before the damage is the "
         "way back";
}

}  // namespace

std::string ServerProblemText(const std::string& Path) {
  if (dos::IsRedirected(Path) == dos::Redirected::No) return "";
  std::string Problem = RecMgrServerProblem();
  return Problem.empty() ? "" : "; the server of the drive cannot be used: " + Problem;
}

bool HasRecordFileHeader(const std::string& Host) {
  std::FILE* F = std::fopen(Host.c_str(), "rb");
  if (!F) return false;
  unsigned char Head[HeaderLen] = {};
  size_t Got = std::fread(Head, 1, sizeof Head, F);
  std::fclose(F);
  if (Got == HeaderLen && std::memcmp(Head, SqliteMagic, sizeof SqliteMagic) == 0 &&
      BigEndian32(Head + ApplicationIdAt) == RecordFileId)
    return true;
  // A file of the LMDB store (whether it is ours its meta tells, which takes LMDB to read).
  uint32_t Magic = 0, Version = 0;
  std::memcpy(&Magic, Head + recmgr::format::LmdbMagicAt, 4);
  std::memcpy(&Version, Head + recmgr::format::LmdbMagicAt + 4, 4);
  return Got == HeaderLen && Magic == recmgr::format::LmdbMagic &&
         Version == recmgr::format::LmdbVersion;
}

std::string WhyNotOpened(const std::string& Path, int16_t Status) {
  if (std::string Server = ServerProblemText(Path); !Server.empty())
    return StatusText(Status) + Server;
  std::string Host;
  dos::DosPathStatus Resolved = dos::ResolveDosPath(Path, Host);
  if (Resolved == dos::DosPathStatus::BadDrive) {
    std::string Drive = dos::DosUpper(Path.substr(0, 1));
    std::string Lower(1, static_cast<char>(std::tolower(static_cast<unsigned char>(Drive[0]))));
    return "the drive " + Drive +
           ": stands for no directory; set the environment variable RECMGR_DRIVE_" + Drive +
           " to the directory it stands for (for example RECMGR_DRIVE_" + Drive + "=/srv/dos/" +
           Lower + ")";
  }
  if (Resolved == dos::DosPathStatus::BadName)
    return StatusText(Status) +
           ": the name is not one DOS can hold (no blanks, control "
           "characters or any of \" < > | : * ?)";
  if (Resolved == dos::DosPathStatus::PathNotFound)
    return StatusText(Status) + ": a directory on the way to it does not exist";
  struct stat St {};
  bool Exists = Resolved == dos::DosPathStatus::Found && stat(Host.c_str(), &St) == 0;
  if (Exists && S_ISDIR(St.st_mode))
    return "it is a directory, not a record file; give the name of a record file";
  if (Exists && access(Host.c_str(), R_OK) != 0)
    return StatusText(Status) + ": you may not read " + Host + " (" + Permissions(St) +
           "); ask its owner for read access, or run recfile as a user who may read it";
  switch (Status) {
    case StFileNotFound:
      return StatusText(Status) +
             ": there is no such file (names match without regard to "
             "letter case); check the name and the current directory";
    case StAccessDenied:
      return StatusText(Status) + ": the file or its directory may not be written (" +
             (Exists ? Permissions(St) : std::string("no such file")) +
             "); dump, stat and verify can still read it";
    case StNotRecordFile: {
      if (!Exists) return StatusText(Status);
      bool Foreign = false;
      std::string What = WhatItHolds(Host, Foreign);
      return StatusText(Status) + ": " + What +
             (Foreign ? std::string("\n") + ForeignFileAdvice : "");
    }
    case StInvalidOwner:
      return StatusText(Status) +
             ": the file has an owner name; give it in the environment "
             "variable RECFILE_OWNER";
    case StFileInUse:
    case StIncompatibleMode:
      return StatusText(Status) +
             ": another program has the file open; try again when it "
             "has closed it";
    default:
      return StatusText(Status);
  }
}

std::string OpenFailureText(const std::string& Path, int16_t Status) {
  return Path + ": cannot open: " + WhyNotOpened(Path, Status);
}

// An empty result means that no obstacle was found here. That includes a path that does not
// resolve and a file that stat cannot reach, so it is no promise that a write will succeed.
std::string WhyNotWritable(const std::string& Path) {
  std::string Host;
  if (dos::ResolveDosPath(Path, Host) != dos::DosPathStatus::Found) return "";
  struct stat St {};
  if (stat(Host.c_str(), &St) != 0) return "";
  if (access(Host.c_str(), W_OK) != 0)
    return "you may not write " + Host + " (" + Permissions(St) +
           "); ask its owner for write access, or load into a copy (`recfile copy`)";
  std::string Dir = std::filesystem::path(Host).parent_path().string();
  // The parent of a bare name such as DATA.DAT is the empty path, which stat would refuse.
  if (Dir.empty()) Dir = ".";
  // The file itself may be writable and the write still fail for want of this. St now describes
  // the directory, so the permissions in the message are the directory's.
  if (stat(Dir.c_str(), &St) == 0 && access(Dir.c_str(), W_OK) != 0)
    return "you may not write its directory " + Dir + " (" + Permissions(St) +
           "), where the record manager keeps the file's log while it writes";
  return "";
}

}  // namespace recfile
