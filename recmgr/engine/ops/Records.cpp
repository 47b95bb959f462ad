// Record access shared by the operations: reading a record by position, handing
// records and key values to the caller, and placing a handle on a record.
#include <algorithm>
#include <cstring>

#include "recmgr/engine/Engine.h"
#include "recmgr/engine/Format.h"

namespace recmgr::engine {
std::size_t Call::Avail() const {
  std::size_t Len = static_cast<uint16_t>(DataLen);
  return std::min(Len, Data.size());
}

int16_t ReadRecord(OpenFile& File, int64_t Pos, StoredRecord& Rec, bool& Found) {
  return File.Storage->Read(Pos, Rec, nullptr, Found);
}

int16_t DeliverBytes(Call& C, const void* Data, std::size_t Len) {
  std::size_t Room = C.Avail();
  std::size_t N = std::min(Len, Room);
  if (N) std::memcpy(C.Data.data(), Data, N);
  C.DataLen = static_cast<int16_t>(static_cast<uint16_t>(N));
  return N < Len ? StDataLength : StOk;
}

int16_t DeliverRecord(Call& C, std::string_view Data) {
  return DeliverBytes(C, Data.data(), Data.size());
}

void DeliverKey(Call& C, const KeyDef& Key, std::string_view Data) {
  ExtractKeyValue(Key, reinterpret_cast<const uint8_t*>(Data.data()),
                  reinterpret_cast<uint8_t*>(C.KeyBuf.data()));
}

void PlaceHandle(Handle& H, int Key, int64_t Pos, const KeyEntry& Entry) {
  H.CurPos = Pos;
  H.PhysPos = Pos;
  H.PathKey = Key;
  if (Key >= 0) {
    H.PathK = Entry.K;
    H.PathS = Entry.S;
    H.PathPos = Pos;
  }
}
}  // namespace recmgr::engine
