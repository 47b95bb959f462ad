// Where the history's files live: the host's current directory, or a server drive when
// the current drive stands for a server. The conversion's safeguards take the form of
// the place: in a directory, a journal file and locks on the files; on a server drive,
// a journal and holds that the server keeps (the record manager's File Services).
#pragma once

#include <string>
#include <string_view>

namespace convert {

// Which file a name stands for, kept by a rename: the device and inode of a host file,
// or the number of a file on the server.
struct FileIdentity {
  unsigned long long Dev = 0, Ino = 0;
  bool operator==(const FileIdentity&) const = default;
};

// Whether the history's names lie on a server drive (a drive the DOS services hand on to
// the record manager, dos/Redirector.h).
bool HistoryOnServer();

// The file a DOS name stands for: its host path, or on a server drive its name there.
// False when there is none.
bool Locate(std::string_view DosName, std::string& Where);

// The identity of the file at Where (a result of Locate); false when there is none, or
// the server cannot be asked.
bool IdentityOf(const std::string& Where, FileIdentity& Id);

}  // namespace convert
