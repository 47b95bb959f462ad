// File Services (90): holds, journals and identity of whole files, served by the backend
// that the name in the key buffer belongs to. The key number says which service; the
// data buffer carries a journal's text in, and an answer or the words of a refusal out.
#include <cstring>

#include "recmgr/engine/Engine.h"

namespace recmgr::engine {
namespace {

// The text into the caller's area as far as it goes, its length into the data length.
int16_t Answer(Call& C, int16_t St, const std::string& Text) {
  std::size_t Len = std::min(Text.size(), C.Data.size());
  std::memcpy(C.Data.data(), Text.data(), Len);
  C.DataLen = static_cast<int16_t>(Len);
  return St;
}

int16_t Serve(Call& C, const Backend& B, FilePlace& Place, std::string& Out) {
  switch (C.KeyNum) {
    case FsHoldAlone:
      return B.Hold(Place, HoldKind::Alone, true, Out);
    case FsHoldWriters:
      return B.Hold(Place, HoldKind::Writers, false, Out);
    case FsLetGoAlone:
      B.LetGo(Place, HoldKind::Alone);
      return StOk;
    case FsHeldThroughout:
      return B.HeldThroughout(Place) ? StOk : StFileInUse;
    case FsLetGoAll:
      B.LetGoAll(Place);
      return StOk;
    case FsWriteJournal:
      return B.WriteJournal(
          Place, std::string(reinterpret_cast<const char*>(C.Data.data()), C.Avail()), Out);
    case FsReadJournal: {
      bool Found = false;
      int16_t St = B.ReadJournal(Place, Out, Found);
      if (St == StOk && !Found) St = StFileNotFound;
      if (St == StOk && Out.size() > C.Data.size()) St = StDataLength;
      return St;
    }
    case FsRemoveJournal:
      return B.RemoveJournal(Place, Out);
    case FsIdentity:
      return B.Identity(Place, Out);
    default:
      return StBadKeyNum;
  }
}

}  // namespace

int16_t ServeFileServices(Call& C) {
  FilePlace Place;
  int16_t St = LocateFile(C.KeyBuf, Place);
  if (St != StOk) return Answer(C, St, std::string());
  std::string Out;
  St = Serve(C, *Place.Of, Place, Out);
  return Answer(C, St, Out);
}
}  // namespace recmgr::engine
