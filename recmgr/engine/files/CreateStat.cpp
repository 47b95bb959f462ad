// Create (14) and Stat (15).
//
// Create makes the new file through the backend of its name, which replaces an existing
// file whole or not at all.
#include <cstring>

#include "recmgr/RecordManager.h"
#include "recmgr/engine/Engine.h"

namespace recmgr::engine {
namespace {

constexpr std::size_t FileFlagsAt = 10;  // in the file specification

}  // namespace

int16_t ServeCreate(Call& C) {
  FilePlace Place;
  int16_t Status = LocateFile(C.KeyBuf, Place, true);
  if (Status == StFileNotFound) return StCreateIo;  // a directory on the way is missing
  if (Status != StOk) return Status;
  FileDef Def;
  Status = ParseFileSpec(C.Data.first(C.Avail()), Def);
  if (Status != StOk) return Status;
  return Place.Of->Create(Place, Def, C.KeyNum == CreateKeepExisting);
}

int16_t ServeStat(Call& C, Handle& H) {
  OpenFile& File = *H.File;
  const FileDef& Def = File.Def;
  std::size_t Need = Def.Spec.size();
  if (C.Avail() < Need) return StDataLength;

  uint32_t Records = 0;
  std::vector<uint32_t> Distinct;
  int16_t Counted = File.Storage->Count(Records, Distinct);
  if (Counted != StOk) return Counted;
  int16_t St = StatExtension(C, File);
  if (St != StOk) return St;

  std::string Out = StatLayout(Def, Records, Distinct);
  // Whether the stored file is encrypted, whatever Create was given.
  auto* FileFlags = reinterpret_cast<uint8_t*>(Out.data()) + FileFlagsAt;
  uint16_t Flags = static_cast<uint16_t>(GetU16(FileFlags) & ~FfEncrypted);
  PutU16(FileFlags, File.Key ? static_cast<uint16_t>(Flags | FfEncrypted) : Flags);
  std::memcpy(C.Data.data(), Out.data(), Out.size());
  C.DataLen = static_cast<int16_t>(Out.size());
  return StOk;
}
}  // namespace recmgr::engine
