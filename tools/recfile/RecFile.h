// The one record file a recfile command works on, reached through the record file
// library (and so through RecMgrCall alone), as every program sees it.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "recmgr/RecMgrCodes.h"
#include "tools/recfile/FileDesc.h"

namespace recfile {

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
// Leaves the file open (and its locks held) but no longer the one the other calls work
// on; returns the name under which CloseDetached closes it.
std::string DetachRecordFile();
void CloseDetached(std::string& Name);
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

// The first record whose key value is Value or comes after it along the key (Get
// Greater or Equal), as ReadFirst.
int16_t ReadFromValue(const ReadOrder& Order, std::string_view Value, std::string_view& Record);

// ReadFirst or ReadNext going on past damaged records: the record manager answers 2
// for a record whose bytes do not match their checksum and makes it the current one,
// so the next read goes on after it. Their positions go into Damaged. Stops (with 2)
// when the position cannot be had or does not move on.
int16_t ReadPastDamage(const ReadOrder& Order, bool First, std::string_view& Record,
                       std::vector<uint32_t>& Damaged);
// "7, 31, 40": the first twenty positions, for a message.
std::string PositionList(const std::vector<uint32_t>& Positions);

// How every message names a damaged record, by its position (as Get Position gives it):
// "the record at position 7 is damaged (I/O error (status 2): its bytes do not match
// their checksum)".
std::string DamagedRecordText(uint32_t Position);

// The position of the current record (Get Position); returns the status.
int16_t CurrentPosition(uint32_t& Position);

// Begin, End and Abort Transaction; each returns the status.
int16_t BeginTransaction();
int16_t EndTransaction();
int16_t AbortTransaction();

// Inserts Record along key 0; returns the status.
int16_t InsertRecord(std::string_view Record);

// "FILE: cannot read record 3: I/O error (status 2)", with what to do where that helps.
std::string FailureText(const std::string& Path, const char* Doing, int16_t Status);

// The host path of a record file name; empty when it names no existing entry.
std::string HostPathOf(const std::string& Path);

}  // namespace recfile
