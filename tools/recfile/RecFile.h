// The one record file a recfile command works on, reached through the record file
// library (and so through RecMgrCall alone), as every program sees it.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "tools/recfile/FileDesc.h"

// The longest record a call can carry: its data length travels in 16 bits.
constexpr size_t MaxRecordLen = 65535;

// Record file names are DOS names: no blanks, and the key buffer that carries one
// (with a blank after it) holds 255 bytes. Throws UsageError.
void CheckFileName(const std::string& Path);

// Opens Path; the owner name, if the file needs one, comes from the environment
// variable RECFILE_OWNER. Throws DataError with the status in words.
void OpenRecordFile(const std::string& Path, int16_t Mode);
// Closes it; throws DataError when the close fails (what the file holds is then not
// known to be committed).
void CloseRecordFile();
// Closes it, if open, without looking at the status (on the way out after an error).
void AbandonRecordFile();

// The open file's description and counts from Stat. Throws DataError.
FileDesc StatRecordFile();

// Reading along key Key, or in physical order when Key is negative.
struct ReadOrder {
  int16_t Key = 0;
  bool Physical = false;
};

// The first or next record in that order: status 0 with the record in Record (valid
// until the next read), 9 at the end, any other status on a failure.
int16_t ReadFirst(const ReadOrder& Order, std::string_view& Record);
int16_t ReadNext(const ReadOrder& Order, std::string_view& Record);
// The key buffer after the last read along a key: the key value at its start.
std::string_view LastKeyBuffer();

// Inserts Record along key 0; returns the status.
int16_t InsertRecord(std::string_view Record);

// "FILE: cannot open: file not found (status 12)", with a hint where one helps.
std::string FailureText(const std::string& Path, const char* Doing, int16_t Status);
