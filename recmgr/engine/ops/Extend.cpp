// Extend (16): the file is given the name of an extension file. The records stay in
// the one database, so the name is only kept with the file (written like any other
// change, under the commit policy and in a transaction) and shown by Stat.
#include <cstring>

#include "dos/DosPath.h"
#include "recmgr/engine/Engine.h"

namespace recmgr::engine {
namespace {

constexpr std::size_t MaxExtensionName = 64;  // what Stat's key buffer holds

int16_t ReadExtension(OpenFile& File, std::string& Name) {
  FileMeta Meta;
  int16_t St = File.Storage->ReadMeta(Meta);
  Name = St == StOk ? Meta.Extension : std::string();
  return St;
}

// The extension name from the key buffer: up to the first blank or zero byte, a name
// that could name a file.
bool ExtensionName(const std::string& KeyBuf, std::string& Name) {
  Name = KeyBuf.substr(0, KeyBuf.find_first_of(std::string(" \0", 2)));
  if (Name.empty() || Name.size() > MaxExtensionName) return false;
  std::string Host;
  dos::DosPathStatus St = dos::ResolveDosPath(Name, Host);
  return St == dos::DosPathStatus::Found || St == dos::DosPathStatus::NotFound;
}

int16_t StoreExtension(OpenFile& File, const std::string& Name) {
  std::string Old;
  int16_t St = ReadExtension(File, Old);
  if (St != StOk) return St;
  if (!Old.empty()) return StAlreadyExtended;
  St = File.Storage->WriteExtension(Name);
  if (St != StOk) return St;
  ++File.Changes;
  return StOk;
}

}  // namespace

int16_t ServeExtend(Call& C, Handle& H) {
  if (H.ReadOnly) return StAccessDenied;
  std::string Name;
  if (!ExtensionName(C.KeyBuf, Name)) return StBadExtensionName;
  OpenFile& File = *H.File;
  int16_t St = BeginWrite(File);
  if (St != StOk) return St;
  return FinishWrite(File, StoreExtension(File, Name));
}

int16_t StatExtension(Call& C, OpenFile& File) {
  std::string Name;
  int16_t St = ReadExtension(File, Name);
  if (St != StOk || Name.empty()) return St;
  // Zero-terminated where the key buffer has room for it.
  std::size_t N = std::min(Name.size(), C.KeyBuf.size());
  std::memcpy(C.KeyBuf.data(), Name.data(), N);
  if (N < C.KeyBuf.size()) C.KeyBuf[N] = '\0';
  return StOk;
}
}  // namespace recmgr::engine
