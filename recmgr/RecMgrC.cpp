// The C interface of recmgr/recmgr.h over RecMgrCall. The caller's buffers are copied
// into the call's own key buffer and position block and back, each exactly as long as
// the caller said; the data area is handed through as it is, with its size.
#include "recmgr/recmgr.h"

#include <algorithm>
#include <cstring>
#include <string>

#include "recmgr/RecMgrCall.h"
#include "recmgr/RecordManager.h"
#include "recmgr/StatusText.h"

#define RECMGR_SAME(CName, Value) static_assert(CName == Value, #CName " differs from " #Value);
RECMGR_SAME(RECMGR_POS_BLOCK_LEN, PosBlockLen)
RECMGR_SAME(RECMGR_OPEN, OpOpen)
RECMGR_SAME(RECMGR_CLOSE, OpClose)
RECMGR_SAME(RECMGR_INSERT, OpInsert)
RECMGR_SAME(RECMGR_UPDATE, OpUpdate)
RECMGR_SAME(RECMGR_DELETE, OpDelete)
RECMGR_SAME(RECMGR_GET_EQUAL, OpGetEqual)
RECMGR_SAME(RECMGR_GET_NEXT, OpGetNext)
RECMGR_SAME(RECMGR_GET_PREVIOUS, OpGetPrevious)
RECMGR_SAME(RECMGR_GET_GREATER, OpGetGreater)
RECMGR_SAME(RECMGR_GET_GREATER_OR_EQUAL, OpGetGreaterOrEqual)
RECMGR_SAME(RECMGR_GET_LESS, OpGetLess)
RECMGR_SAME(RECMGR_GET_LESS_OR_EQUAL, OpGetLessOrEqual)
RECMGR_SAME(RECMGR_GET_FIRST, OpGetFirst)
RECMGR_SAME(RECMGR_GET_LAST, OpGetLast)
RECMGR_SAME(RECMGR_CREATE, OpCreate)
RECMGR_SAME(RECMGR_STAT, OpStat)
RECMGR_SAME(RECMGR_BEGIN_TRANSACTION, OpBeginTran)
RECMGR_SAME(RECMGR_END_TRANSACTION, OpEndTran)
RECMGR_SAME(RECMGR_ABORT_TRANSACTION, OpAbortTran)
RECMGR_SAME(RECMGR_GET_POSITION, OpGetPosition)
RECMGR_SAME(RECMGR_GET_DIRECT, OpGetDirect)
RECMGR_SAME(RECMGR_STEP_NEXT, OpStepNext)
RECMGR_SAME(RECMGR_RESET, OpReset)
RECMGR_SAME(RECMGR_OK, StOk)
RECMGR_SAME(RECMGR_KEY_NOT_FOUND, StKeyNotFound)
RECMGR_SAME(RECMGR_DUPLICATE, StDuplicate)
RECMGR_SAME(RECMGR_END_OF_FILE, StEndOfFile)
RECMGR_SAME(RECMGR_INACTIVE, StInactive)
RECMGR_SAME(RECMGR_KEY_BUFFER_SHORT, StKeyBufShort)
RECMGR_SAME(RECMGR_DATA_LENGTH, StDataLength)
RECMGR_SAME(RECMGR_POS_BLOCK_LENGTH, StPosBlockLength)
#undef RECMGR_SAME

// An exception has no way through a C caller's frames: like an uncaught one in a C++
// program, it ends the program (committing what the record manager holds).
extern "C" int recmgr_load(void) noexcept {
  RecMgrLoad();
  return RecMgrInstalled() ? 0 : -1;
}

extern "C" int16_t recmgr_call(int16_t op, uint8_t pos_block[RECMGR_POS_BLOCK_LEN], void* data,
                               uint16_t* data_len, void* key, uint8_t key_len,
                               int16_t key_num) noexcept {
  if (!pos_block) return StPosBlockLength;
  std::string PosBlock(reinterpret_cast<const char*>(pos_block), PosBlockLen);
  // A key buffer that is not there is one of 0 bytes, as a data area is.
  std::size_t KeyLen = key ? key_len : 0;
  std::string KeyBuf(KeyLen, '\0');
  if (KeyLen) std::memcpy(KeyBuf.data(), key, KeyLen);
  uint16_t Size = data_len ? *data_len : 0;
  int16_t DataLen = static_cast<int16_t>(Size);
  int16_t Status = StOk;
  RecMgrCall(op, Status, PosBlock, static_cast<uint8_t*>(data), data ? Size : 0, DataLen, KeyBuf,
             key_num);
  std::memcpy(pos_block, PosBlock.data(), std::min(PosBlock.size(), PosBlockLen));
  if (KeyLen) std::memcpy(key, KeyBuf.data(), std::min(KeyBuf.size(), KeyLen));
  if (data_len) *data_len = static_cast<uint16_t>(DataLen);
  return Status;
}

extern "C" const char* recmgr_status_meaning(int16_t status) noexcept {
  return StatusMeaning(status);
}
