// One call as the model's operations see it, and the ways they answer into it.
#pragma once

#include <algorithm>
#include <cstring>

#include "recmgr/RecMgrCall.h"
#include "tests/model/ModelState.h"

namespace model {
struct ModelCall {
  std::string& PosBlock;
  std::span<uint8_t> Data;
  int16_t& DataLen;
  std::string& KeyBuf;
  int KeyNum;  // read back as a signed byte

  // The data length as an unsigned number, limited to the caller's area.
  std::size_t Len() const {
    return std::min<std::size_t>(static_cast<uint16_t>(DataLen), Data.size());
  }
};

// Writes a record into the data area, cut at the data length (status 22).
inline int16_t ModelPutRecord(ModelCall& C, const std::string& Rec) {
  std::size_t N = std::min(Rec.size(), C.Len());
  std::memcpy(C.Data.data(), Rec.data(), N);
  C.DataLen = static_cast<int16_t>(N);
  return N < Rec.size() ? StDataLength : StOk;
}

inline void ModelPutKey(ModelCall& C, const std::string& Value) {
  std::memcpy(C.KeyBuf.data(), Value.data(), Value.size());
}

// The operations, each answering its status.
int16_t ModelOpen(ModelCall& C);
int16_t ModelClose(ModelCall& C, ModelHandle& H);
int16_t ModelCreate(ModelCall& C);
int16_t ModelStat(ModelCall& C, ModelHandle& H);
int16_t ModelInsert(ModelCall& C, ModelHandle& H);
int16_t ModelUpdate(ModelCall& C, ModelHandle& H);
int16_t ModelDelete(ModelCall& C, ModelHandle& H);
int16_t ModelInsertExtended(ModelCall& C, ModelHandle& H);
int16_t ModelGet(ModelCall& C, ModelHandle& H, int Op, bool KeyOnly);
int16_t ModelGetDirect(ModelCall& C, ModelHandle& H);
int16_t ModelStep(ModelCall& C, ModelHandle& H, int Op);
int16_t ModelGetPosition(ModelCall& C, ModelHandle& H);
int16_t ModelCreateIndex(ModelCall& C, ModelHandle& H);
int16_t ModelDropIndex(ModelCall& C, ModelHandle& H);
// Get Next and Previous Extended, Step Next and Previous Extended (36 to 39).
int16_t ModelExtended(ModelCall& C, ModelHandle& H, int Op);
// Record locks among the handles: Serve is the operation Base itself; Lock the lock
// kind of its bias (0 none, 1 to 4). Unlock (27) is answered here.
int16_t ModelWithLocks(ModelCall& C, ModelHandle& H, int Base, int Lock,
                       int16_t (*Serve)(ModelCall&, ModelHandle&, int));
}  // namespace model
