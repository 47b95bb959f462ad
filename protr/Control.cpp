// Transaction and control operations: calls on the record manager as a whole, each
// with a fresh position block that belongs to no slot. The library keeps no
// transaction state; the record manager alone knows whether one is active.
#include "protr/LibInternal.h"
#include "recmgr/format/LittleEndian.h"

using namespace protr;

namespace {

// After a Reset or Stop that succeeded, the record manager holds no file of this
// process open any more. The table follows it, as after a successful close of each
// file, so that a later open of a name really reopens it instead of reporting success
// on a dead slot.
void FreeEverySlot() {
  for (FileSlot& Slot : FileTable) {
    Slot.Name.clear();
    Slot.PosBlock.clear();
  }
}

// Each operation's own call values. The data length starts at 0 and the library never
// sets it again (Version excepted); the record manager may write into it and nothing
// hands it back. The key buffer stays empty, except Reset's, which carries the
// station number.
struct OwnValues {
  int16_t DataLen = 0;
  std::string KeyBuf;
};

OwnValues BeginValues, EndValues, AbortValues, StopValues, ResetValues, VersionValues, SetDirValues,
    GetDirValues;

constexpr size_t DirKeyLen = 65;

void Restart() {
  for (OwnValues* Own : {&BeginValues, &EndValues, &AbortValues, &StopValues, &ResetValues,
                         &VersionValues, &SetDirValues, &GetDirValues})
    *Own = OwnValues{};
}
const LibraryRestartHook Hook(Restart);

// WorkBuf := SpecBuf, blank-padded; SpecBuf itself stays as it is.
std::span<uint8_t> RefilledWorkBuf() {
  FillWorkBuf(SpecBuf);
  return WorkBufSpan();
}

// An operation that hands over only a refilled WorkBuf and its own values.
void CallPlain(int16_t Op, OwnValues& Own) {
  CallUnbound(Op, RefilledWorkBuf(), Own.DataLen, Own.KeyBuf, 0);
}

}  // namespace

void BtrBeginTran() { CallPlain(OpBeginTran, BeginValues); }

void BtrEndTran() { CallPlain(OpEndTran, EndValues); }

void BtrAbortTran() { CallPlain(OpAbortTran, AbortValues); }

void BtrStop() {
  CallPlain(OpStop, StopValues);
  if (BtrStatus == StOk) FreeEverySlot();
}

void BtrReset(int16_t KeyNum, int16_t Station) {
  // The station number, low byte first.
  ResetValues.KeyBuf.assign(2, '\0');
  recmgr::PutU16(reinterpret_cast<uint8_t*>(ResetValues.KeyBuf.data()),
                 static_cast<uint16_t>(Station));
  // WorkBuf goes over as the last operation left it.
  CallUnbound(OpReset, WorkBufSpan(), ResetValues.DataLen, ResetValues.KeyBuf, KeyNum);
  if (BtrStatus == StOk) FreeEverySlot();
}

void BtrVersion(std::span<uint8_t> Version) {
  VersionValues.DataLen = VersionLen;
  CallUnbound(OpVersion, Version, VersionValues.DataLen, VersionValues.KeyBuf, 0);
}

void BtrSetDir(std::string& Path) {
  // A path over 255 bytes in this form is refused by the call itself.
  NormaliseName(Path);
  CallUnbound(OpSetDirectory, RefilledWorkBuf(), SetDirValues.DataLen, Path, 0);
}

void BtrGetDir(int16_t Drive, std::string& Dir) {
  // The record manager writes the directory into these bytes; the string keeps its
  // 65 bytes, whatever comes back.
  Dir.assign(DirKeyLen, ' ');
  CallUnbound(OpGetDirectory, RefilledWorkBuf(), GetDirValues.DataLen, Dir, Drive);
}
