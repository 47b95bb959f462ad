// Keys as byte strings that sort, compared byte by byte (shorter first on a common
// prefix), exactly as the key compares: each segment by its type, descending segments
// reversed, letters folded and the collating table applied. The database indexes these
// strings, so its plain ordering is the key order.
#pragma once

#include <cstdint>
#include <string>

#include "recmgr/format/FileSpec.h"

namespace recmgr::format {
// The key value of Key in Rec: the bytes of its segments, concatenated, into Out
// (Key.Len bytes).
void ExtractKeyValue(const KeyDef& Key, const uint8_t* Rec, uint8_t* Out);

// Whether a record with this key value is left out of the key (null keys).
bool KeyValueIsNull(const KeyDef& Key, const uint8_t* Value);

// The sortable form of a key value (Key.Len bytes) into Out.
void EncodeKeyValue(const FileDef& Def, const KeyDef& Key, const uint8_t* Value, std::string& Out);

// The sortable value of Key in the record Rec (which holds every byte of the key) into
// Out; false, with Out untouched, when the key leaves the record out.
bool EncodeRecordKey(const FileDef& Def, const KeyDef& Key, const uint8_t* Rec, std::string& Out);
}  // namespace recmgr::format
