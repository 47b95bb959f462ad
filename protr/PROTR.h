// PROTR: the record file library.
//
// Callers work with record files by name. The library keeps a table of up to 48 open
// files, turns each request into one record manager call (RecMgrCall) and reports
// every outcome through the shared status BtrStatus; its procedures return nothing.
//
// Conventions:
// - Strings are binary-safe byte strings passed by reference. A file-name argument is
//   rewritten in normalised form: letters a to z upper-cased, outer blanks removed, one
//   blank appended. Callers that keep a literal pass a fresh copy to each call.
// - Integers are 16-bit signed. Read-only integers are passed by value; an integer the
//   library writes back (a data length) is passed by reference.
// - A data buffer is a span over the caller's own area; the record manager never
//   reads or writes outside it.
// - The library is not re-entrant and keeps its state for the whole run.
#pragma once

#include <array>
#include <cstdint>
#include <span>
#include <string>

// ---- Open-file table and shared state ----------------------------------------------

constexpr int16_t MaxFiles = 48;       // slots 1 to 48; 0 means no slot
constexpr int WorkBufLen = 768;        // size of WorkBuf, and the most SpecBuf may hold
constexpr int SpecBlockLen = 265;      // a specification block file's record

struct FileSlot {
  std::string Name;      // normalised file name; empty when the slot is free
  std::string PosBlock;  // the record manager's 128-byte position block of the open file
  int16_t RecLen = 0;    // record length given at open; data length of record calls
};

extern std::array<FileSlot, MaxFiles> FileTable;  // slot N is FileTable[N - 1]
extern int16_t BtrStatus;  // status of the last library operation (0 = success)
extern int16_t CurSlot;    // slot reported by the last lookup, 0 to 48
extern int16_t LastLen;    // data length reported back by the last record call
extern std::array<uint8_t, WorkBufLen> WorkBuf;  // the library's own data buffer
extern std::string SpecBuf;                      // specification under construction

// Status the library sets itself.
constexpr int16_t StatusNotOpen = 3;       // file name not in FileTable
constexpr int16_t StatusBufLen = 22;       // SpecBuf too long to hand over
constexpr int16_t StatusTableFull = 86;    // no free slot for an open

// Puts the whole library back to its start state (for tests).
void BtrRestartLibrary();

void BtrFindSlot(std::string& FileName, int16_t& Slot, int16_t& Found);
void BtrSlotCall(int16_t Op, std::span<uint8_t> DataBuf, std::string& FileName, std::string& KeyBuf,
             int16_t KeyNum);
void BtrOpen(std::string& FileName, int16_t OpenMode, std::span<uint8_t> RecBuf, int16_t RecLen,
             int16_t& DataLen, std::string& Owner);
void BtrClose(std::string& FileName);
void BtrCloseAll();
void BtrCurrent(int16_t& Slot, std::string& FileName, int16_t& RecLen, int16_t& DataLen);

// ---- Record operations and operation codes -----------------------------------------

void BtrLockBias(const std::string& Modifier, int16_t& Op);
void BtrGet(std::string& FileName, int16_t KeyNum, std::span<uint8_t> Data, std::string& KeyBuf,
            const std::string& LockMod, const std::string& Mnemonic);
void BtrGetDirect(std::string& FileName, int16_t KeyNum, std::span<uint8_t> Data,
                  std::string& KeyBuf, const std::string& LockMod);
void BtrReread(std::string& FileName, int16_t KeyNum, std::span<uint8_t> Data, std::string& KeyBuf,
               const std::string& LockMod);
void BtrGetPos(std::string& FileName, std::span<uint8_t> Data);
void BtrStepNext(std::string& FileName, std::span<uint8_t> Data, std::string& KeyBuf,
                 const std::string& LockMod);
void BtrStepFirst(std::string& FileName, std::span<uint8_t> Data, std::string& KeyBuf,
                  const std::string& LockMod);
void BtrStepLast(std::string& FileName, std::span<uint8_t> Data, std::string& KeyBuf,
                 const std::string& LockMod);
void BtrStepDirect(std::string& FileName, std::span<uint8_t> Data, std::string& KeyBuf,
                   const std::string& LockMod);
void BtrStepNextX(std::string& FileName, std::span<uint8_t> Data, std::string& KeyBuf,
                  const std::string& LockMod);
void BtrStepPrev(std::string& FileName, std::span<uint8_t> Data, std::string& KeyBuf,
                 const std::string& LockMod);
void BtrStepPrevX(std::string& FileName, std::span<uint8_t> Data, std::string& KeyBuf,
                  const std::string& LockMod);
void BtrInsert(std::string& FileName, int16_t KeyNum, std::span<uint8_t> Data, std::string& KeyBuf,
               int16_t& DataLen);
void BtrInsertX(std::string& FileName, int16_t KeyNum, std::span<uint8_t> Data,
                std::string& KeyBuf, int16_t& DataLen);
void BtrUpdate(std::string& FileName, int16_t KeyNum, std::span<uint8_t> Data, std::string& KeyBuf,
               int16_t& DataLen);
void BtrInsertReread(std::string& FileName, int16_t KeyNum, std::span<uint8_t> Data,
                     std::string& KeyBuf, int16_t& DataLen, const std::string& LockMod);
void BtrInsertXReread(std::string& FileName, int16_t KeyNum, std::span<uint8_t> Data,
                      std::string& KeyBuf, int16_t& DataLen, const std::string& LockMod);
void BtrUpdateReread(std::string& FileName, int16_t KeyNum, std::span<uint8_t> Data,
                     std::string& KeyBuf, int16_t& DataLen, const std::string& LockMod);
void BtrDelete(std::string& FileName, int16_t KeyNum);
void BtrUnlock(std::string& FileName);
void BtrUnlockAll(std::string& FileName);
void BtrUnlockPos(std::string& FileName, std::span<uint8_t> Data);

// ---- File creation and key specifications ------------------------------------------

void BtrFileSpec(int16_t RecLen, int16_t PageSize, int16_t NumIndexes, int16_t FileFlags,
                 int16_t PreAlloc, int16_t KeyPos, int16_t KeyLen, int16_t KeyFlags,
                 int16_t KeyType);
void BtrFileSpecX(int16_t RecLen, int16_t PageSize, int16_t NumIndexes, int16_t FileFlags,
                  int16_t PreAlloc, int16_t KeyPos, int16_t KeyLen, int16_t KeyFlags,
                  int16_t ExtType, int16_t NullValue);
void BtrKeySpec(int16_t KeyPos, int16_t KeyLen, int16_t KeyFlags, int16_t KeyType);
void BtrKeySpecX(int16_t KeyPos, int16_t KeyLen, int16_t KeyFlags, int16_t ExtType,
                 int16_t NullValue);
void BtrLoadSpec(const std::string& DosName);
void BtrCreate(std::string& FileName);
void BtrCreateNew(std::string& FileName);
void BtrAddIndex(std::string& FileName);
void BtrDropIndex(std::string& FileName, int16_t KeyNum);

// ---- File maintenance ---------------------------------------------------------------

void BtrStat(std::string& FileName, std::span<uint8_t> DataBuf, int16_t& DataLen,
             std::string& KeyBuf);
void BtrExtend(std::string& FileName, int16_t KeyNum, std::string& ExtName);
void BtrSetOwner(std::string& FileName, int16_t ReadNeedsOwner, int16_t Encrypt,
                 std::string& Owner);
void BtrClearOwner(std::string& FileName);

// ---- Transactions and control --------------------------------------------------------

void BtrBeginTran();
void BtrEndTran();
void BtrAbortTran();
void BtrReset(int16_t KeyNum, int16_t Station);
void BtrStop();
void BtrVersion(std::span<uint8_t> Version);
void BtrSetDir(std::string& Path);
void BtrGetDir(int16_t Drive, std::string& Dir);
