#include "convert/HistoryPlace.h"

#include <charconv>

#include "convert/HistNames.h"
#include "dos/DosPath.h"
#include "dos/FileExists.h"
#include "dos/Redirector.h"
#include "recmgr/FileServices.h"
#include "recmgr/RecMgrCodes.h"

namespace convert {

// Asked afresh each time: the drive settings are the environment's.
bool HistoryOnServer() { return dos::IsRedirected(MovedName) == dos::Redirected::Yes; }

bool Locate(std::string_view DosName, std::string& Found) {
  if (!HistoryOnServer()) return dos::ResolveDosPath(DosName, Found) == dos::DosPathStatus::Found;
  auto Names = dos::DosMatches(std::string(DosName));
  // A name with no match, or with several, counts as not found.
  if (Names.size() != 1) return false;
  Found = Names[0];
  return true;
}

bool IdentityOf(const std::string& At, FileIdentity& Id) {
  // The record manager's words: "DEV:INO" for a host file, the server's number for a
  // file on a server (the journal keeps both as two numbers, the server's with 0 first).
  std::string Text;
  if (recmgr::FileIdentity(At, Text) != StOk || Text.empty()) return false;
  std::size_t Colon = Text.find(':');
  unsigned long long Dev = 0, Ino = 0;
  auto Number = [](std::string_view S, unsigned long long& Out) {
    auto [End, Err] = std::from_chars(S.data(), S.data() + S.size(), Out);
    return Err == std::errc() && End == S.data() + S.size();
  };
  if (Colon == std::string::npos ? !Number(Text, Ino)
                                 : !Number(std::string_view(Text).substr(0, Colon), Dev) ||
                                       !Number(std::string_view(Text).substr(Colon + 1), Ino))
    return false;
  Id = {Dev, Ino};
  return true;
}

}  // namespace convert
