#include "dos/Redirector.h"

#include <cstdlib>

#include "dos/DosPath.h"
#include "dos/Rename.h"

namespace dos {
namespace {

const Redirector* Installed = nullptr;

}  // namespace

void SetRedirector(const Redirector* R) { Installed = R; }

Redirected IsRedirected(std::string_view DosName) {
  return Installed ? Installed->Claims(DosName) : Redirected::No;
}

std::string RedirectedShown(std::string_view DosName) {
  return IsRedirected(DosName) == Redirected::Yes ? Installed->Shown(DosName) : std::string();
}

bool RemoveRedirected(std::string_view DosName) {
  return IsRedirected(DosName) == Redirected::Yes && Installed->Remove(DosName);
}

bool RedirectedMatches(std::string_view Pattern, std::vector<std::string>& Names) {
  return Installed && Installed->Matches(Pattern, Names);
}

RenameResult RedirectedRename(std::string_view From, std::string_view To) {
  return Installed ? Installed->Rename(From, To) : RenameResult::FileNotFound;
}

char CurrentDrive() {
  const char* V = std::getenv("RECMGR_CURRENT_DRIVE");
  if (!V || !V[0] || (V[1] && !(V[1] == ':' && !V[2]))) return 0;
  char L = DosUpper(std::string_view(V, 1))[0];
  return L >= 'A' && L <= 'Z' ? L : 0;
}

}  // namespace dos
