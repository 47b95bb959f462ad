// PROTR: the record file library.
//
// A program works with keyed record files by name: it builds a specification, creates
// a file, opens it, and reads and writes its records with a comparison mnemonic ("EQ",
// "NX", "LOW", ...) and a lock modifier ("WAIT", "KEY", ...). Every request becomes one
// call of the record manager through RecMgrCall (recmgr/RecMgrCall.h); the outcome of
// each lands in the shared status BtrStatus. The procedures return nothing.
//
// Getting started
//   RecMgrLoad() (recmgr/RecordManager.h) must be called first, once, before any other
//   library call: it installs the record manager behind RecMgrCall. Until then (and
//   after BtrStop) every operation answers StInactive (20) and touches nothing.
//
//     RecMgrLoad();
//     BtrFileSpec(24, 1024, 1, 0, 0, 1, 8, KfModifiable, KtString);  // 24-byte records,
//     std::string Name = "people.dat";                                // key 0: bytes 1-8
//     BtrCreate(Name);                              // BtrStatus == StOk on success
//     std::array<uint8_t, 24> Rec{};
//     int16_t Len = 24;
//     std::string Owner;
//     Name = "people.dat";
//     BtrOpen(Name, OpenNormal, Rec, 24, Len, Owner);
//     std::string Key(8, ' ');
//     BtrGet(Name, 0, Rec, Key, "", "LO");          // the first record along key 0
//     while (BtrStatus == StOk) BtrGet(Name, 0, Rec, Key, "", "NX");
//     // BtrStatus == StEndOfFile after the last record
//
//   The same is described, with every operation, in the manual page protr(3).
//   pkg-config: pkg-config --cflags --libs protr; CMake: find_package(protr), then link
//   protr::protr (shared) or protr::protr_static. Needs C++20.
// link line: begin (made by scripts/docs-sync from the Libs.private of protr.pc)
//   Static link: -l:libprotr.a -lsqlite3 -lsodium -lxxhash -lpq -llmdb
// link line: end
//
// Conventions
// - Strings are binary-safe byte strings passed by reference. A file-name argument is
//   rewritten in normalised form: letters a to z upper-cased, leading and trailing blanks
//   removed, one blank appended ("  people.dat" becomes "PEOPLE.DAT "). Only the blank
//   counts as white space. A caller that keeps a literal passes a fresh copy each time.
//   A file name is a DOS path: "\" or "/" separate folders, each part is found without
//   regard to letter case, a new file gets an upper-case name, and "C:" stands for the
//   host folder named by the setting RECMGR_DRIVE_C (an unmapped drive: StBadFileName).
// - Integers are 16-bit signed. Read-only integers are passed by value; an integer the
//   library writes back (a data length) is passed by reference.
// - A data buffer is a span over the caller's own area; the record manager never reads
//   or writes outside it, whatever a data length says.
// - A key buffer's length is the key length handed over; the record manager reads it and
//   may overwrite its bytes, never its length. Size it for the longest key expected.
// - The library is not re-entrant, keeps its state for the whole run, and prints and
//   logs nothing. It tests a status only against StOk and hands every other one on.
//
// What each operation "sends" below is the record manager call it makes: the operation
// code, then data buffer, data length, key buffer and key number. The status is always
// BtrStatus; the position block is the file's own (the slot's PosBlock), or a fresh one
// of 128 blanks where it says "unbound". "Slot length" is the record length given to
// BtrOpen for that file, sent afresh as the data length of each call. What an operation
// "sets" is what the caller sees changed afterwards besides BtrStatus.
//
// Statuses (recmgr/RecMgrCodes.h; StatusText() in recmgr/StatusText.h gives the words)
//   StOk 0 success. The library itself sets StNotOpen (3) when a file name is not in
//   FileTable (no call is made), StTableFull (86) when BtrOpen finds all 48 slots taken,
//   StDataLength (22) when SpecBuf is longer than 768 bytes, and, after BtrCloseAll, the
//   number of files whose close failed. Every other status is the record manager's:
//   StInvalidOp 1, StIoError 2, StKeyNotFound 4, StDuplicate 5, StBadKeyNum 6, StDiffKeyNum 7,
//   StBadPositioning 8, StEndOfFile 9, StModifiable 10, StBadFileName 11, StFileNotFound 12,
//   StDiskFull 18, StInactive 20 (RecMgrLoad not called, or after Stop), StKeyBufShort 21,
//   StDataLength 22, StPageSize 24, StCreateIo 25, StKeyCount 26, StKeyPosition 27,
//   StRecordLength 28, StKeyLength 29, StNotRecordFile 30, StAlreadyExtended 31,
//   StBadExtensionName 34, StDirectoryError 35, StTransactionActive 37,
//   StNoTransaction 39, StNotAllowed 41, StBadAddress 43, StInconsistentFlags 45,
//   StAccessDenied 46, StBadCollation 48, StKeyType 49, StOwnerAlreadySet 50,
//   StInvalidOwner 51, StFileExists 59, StRejectCount 60, StBadDescriptor 62,
//   StBadFieldOffset 65, StDeadlock 78, StRecordInUse 84, StFileInUse 85,
//   StIncompatibleMode 88.
//
// Run-time errors
//   A few errors are not statuses: they raise the run-time error report (dos/RunError.h),
//   an exception of type dos::RunTimeError whose what() is the message, whose Place names
//   the procedure where it happened and whose Detail tells the files involved and the
//   real cause (may be empty). A program may catch it. Uncaught, the program ends with
//   the one-line report "Run-time error: MESSAGE in PLACE" (then ": DETAIL") on standard
//   error and exit code 255 (dos::RunProgram() runs a main body that way). They are:
//   - a key buffer longer than 255 bytes, in any operation (a file name, a directory
//     path for BtrSetDir, an owner name for BtrSetOwner): "Illegal function call";
//   - BtrFileSpecX or BtrKeySpecX with an extended key type or null value outside 0 to
//     255: "Illegal function call" (SpecBuf stays as it was);
//   - BtrLoadSpec on a file that exists but cannot be read: "Permission denied",
//     "Path not found", "Bad file name", "Too many files", "Device I/O error" or
//     "Path/File access error".
//   Nothing else in the library raises one.
//
// Comparison mnemonics (BtrGet), compared whole after upper-casing (blanks count):
//   "EQ" "="               OpGetEqual (5)            the record whose key equals KeyBuf
//   "GT" ">"               OpGetGreater (8)          the first key above KeyBuf
//   "GE" ">="              OpGetGreaterOrEqual (9)
//   "LT" "<"               OpGetLess (10)            the last key below KeyBuf
//   "LE" "<="              OpGetLessOrEqual (11)
//   "LO" "LOW"             OpGetFirst (12)           the first record along the key
//   "HI" "HIGH"            OpGetLast (13)
//   "NX" "NEXT" "NXT"      OpGetNext (6)             the next one from the position
//   "PV" "PREV" "PRV"      OpGetPrevious (7)
//   "NXX" "NEXTX" "NXTX"   OpGetNextExtended (36)    many records in one call
//   "PVX" "PREVX" "PRVX"   OpGetPreviousExtended (37)
//   anything else, "" included: OpGetEqual. No error is reported for an unknown one.
//
// Modifiers (BtrLockBias; the lock modifier of the Get, Step and re-read operations),
// compared whole after upper-casing:
//   "WAIT" +BiasSingleWait (100)      lock the record, waiting for another holder
//   "NOWAIT" +BiasSingleNoWait (200)  lock it, or StRecordInUse / StFileInUse at once
//   "MULTWAIT" +BiasMultipleWait (300), "MULTNOWAIT" +BiasMultipleNoWait (400): a lock
//                                     that stays until BtrUnlockPos / BtrUnlockAll
//   "KEY" +BiasKeyOnly (50)           a Get that positions and fills KeyBuf but reads
//                                     no record (data buffer and length untouched)
//   "" no change. Anything else (also "KEY WAIT", "WAIT ") makes the code
//   OpUnknownModifier (1023); the call is still made and answers StInvalidOp.
//
// settings: begin (made by scripts/docs-sync from docs/settings.tsv)
// Settings
//   The record manager reads these from the environment (protr(3), ENVIRONMENT, says
//   what each does):
//     RECMGR_DRIVE_X           default unset: a name on drive X: is refused (status 11)
//     RECMGR_CURRENT_DRIVE     default unset: a name without a drive is a host path
//     RECMGR_COMMIT            default group (close for histconv)
//     RECMGR_COMMIT_MS         default 100
//     RECMGR_CACHE_MB          default 64 (32 for histconv)
//     RECMGR_READAHEAD_MB      default 16 (24 for histconv)
//     RECMGR_BUSY_MS           default 3000
//     RECMGR_CHECKPOINT_PAGES  default 100000
//     RECMGR_STORE             default unset: the first of them (sqlite)
//     RECMGR_LMDB_MAP_MB       default 65536
// settings: end
#pragma once

#include <array>
#include <cstdint>
#include <span>
#include <string>

#include "recmgr/RecMgrCodes.h"

// ---- Open-file table and shared state ----------------------------------------------

constexpr int16_t MaxFiles = 48;            // slots 1 to 48; 0 means no slot
constexpr int WorkBufLen = 768;             // size of WorkBuf, and the most SpecBuf may hold
constexpr int SpecBlockLen = CollatingLen;  // what BtrLoadSpec appends: 265 bytes

struct FileSlot {
  std::string Name;      // normalised file name; empty when the slot is free
  std::string PosBlock;  // the record manager's 128-byte position block of the open file
  int16_t RecLen = 0;    // record length given at open; data length of record calls
};

// The shared state, all zero or empty at program start. Callers read BtrStatus after
// every operation; the rest is there to be looked at, not written.
extern std::array<FileSlot, MaxFiles> FileTable;  // slot N is FileTable[N - 1]
extern int16_t BtrStatus;  // status of the last library operation (StOk = success)
extern int16_t CurSlot;    // slot reported by the last lookup, 0 to 48
extern int16_t LastLen;    // data length reported back by the last record call
extern std::array<uint8_t, WorkBufLen> WorkBuf;  // the library's own data buffer
extern std::string SpecBuf;                      // specification under construction

// Puts the whole library back to its start state: every slot free (without closing
// anything in the record manager), the shared state zero. For tests.
void BtrRestartLibrary();

// Normalises FileName and looks it up. Found := -1 and Slot := its slot when it is in
// FileTable; otherwise Found := 0 and Slot := the lowest free slot, or 0 when all 48
// are taken. Makes no call. Every operation that names a file looks it up this way,
// with CurSlot as Slot.
void BtrFindSlot(std::string& FileName, int16_t& Slot, int16_t& Found);

// The generic record call on an open file: sends Op, DataBuf, the slot length, KeyBuf
// and KeyNum with the file's position block. Sets LastLen to the data length the call
// reports, whatever the status; not open: StNotOpen, no call, LastLen unchanged.
void BtrSlotCall(int16_t Op, std::span<uint8_t> DataBuf, std::string& FileName, std::string& KeyBuf,
                 int16_t KeyNum);

// Opens FileName into the lowest free slot.
//   OpenMode: OpenNormal (0), OpenAccelerated (-1), OpenReadOnly (-2), OpenVerify (-3),
//     OpenExclusive (-4). RecLen: the record length, the data length of every later
//     record call on this file. RecBuf is never read. DataLen: the length of the owner
//     name area sent (at most 768); receives what the record manager reports.
//   Owner: the owner name, or empty for none. Its outer blanks are removed and a zero
//     byte appended (stored back into Owner); an empty one stays empty and nine blanks go.
//   Sends: OpOpen, WorkBuf holding the owner name blank-padded, DataLen, a copy of the
//     normalised name, OpenMode, into the new slot's fresh position block of 128 blanks.
//   Sets: the slot (Name, PosBlock, RecLen) on StOk; on any other status the slot is free
//     again. A name already in the table: StOk, no call, the first RecLen kept. All 48
//     slots taken: StTableFull, no call. SpecBuf is emptied in every case.
//   Statuses: StFileNotFound, StNotRecordFile, StAccessDenied, StInvalidOwner,
//     StFileInUse or StIncompatibleMode (exclusive conflicts), StBadFileName.
void BtrOpen(std::string& FileName, int16_t OpenMode, std::span<uint8_t> RecBuf, int16_t RecLen,
             int16_t& DataLen, std::string& Owner);

// Closes the file: sends OpClose, a 4-byte scratch area, a data length of 0, an empty
// key buffer, key number 0. On StOk the slot is free (its RecLen stays); on any other
// status it stays open. What the file holds is committed by the close.
void BtrClose(std::string& FileName);

// Closes every open file with BtrClose. BtrStatus := the number of files whose close
// failed (0: all closed, or none was open); those keep their slots.
void BtrCloseAll();

// Reports CurSlot, its Name and RecLen, and LastLen as DataLen. With CurSlot 0 nothing
// is written.
void BtrCurrent(int16_t& Slot, std::string& FileName, int16_t& RecLen, int16_t& DataLen);

// ---- Record operations and operation codes -----------------------------------------
//
// Every one looks the file up (not open: StNotOpen and no call) and sends the slot's
// position block. Gets, Steps and Get Direct send the slot length as data length, fill
// Data with the record (cut at the data length: StDataLength) and set LastLen to the
// record's length; they write the key value into KeyBuf. The Step operations go in
// physical order (the order of positions) and send key number 0. Common statuses:
// StKeyNotFound (Get Equal found nothing), StEndOfFile (nothing beyond, or an empty
// file), StBadPositioning (Next or Previous without a position), StDiffKeyNum (Next or
// Previous on another key than the one that set the position), StBadKeyNum (not a key of
// the file), StKeyBufShort (KeyBuf shorter than the key).

// Raises Op by the bias of Modifier (see "Modifiers" above), or makes it
// OpUnknownModifier for one it does not know.
void BtrLockBias(const std::string& Modifier, int16_t& Op);

// Gets a record along key KeyNum by the comparison Mnemonic (see above), raised by
// LockMod. KeyBuf: the value to compare with (EQ, GT, ...), and afterwards the key
// value of the record found. Sends the mnemonic's code plus bias, Data, slot length,
// KeyBuf, KeyNum. Sets Data, KeyBuf, LastLen.
void BtrGet(std::string& FileName, int16_t KeyNum, std::span<uint8_t> Data, std::string& KeyBuf,
            const std::string& LockMod, const std::string& Mnemonic);

// Reads the record whose 4-byte position (little-endian, from BtrGetPos) is in the first
// bytes of Data, and makes it the position on key KeyNum. Sends OpGetDirect plus the
// bias of LockMod. Sets Data, KeyBuf, LastLen. Unknown or deleted position: StBadAddress.
void BtrGetDirect(std::string& FileName, int16_t KeyNum, std::span<uint8_t> Data,
                  std::string& KeyBuf, const std::string& LockMod);

// Re-reads the current record by its position: OpGetPosition (no modifier), then, only on
// StOk, OpGetDirect plus the bias of LockMod on the position the first call left in Data.
// Both send Data, slot length, KeyBuf, KeyNum. Sets Data, KeyBuf, and LastLen after the
// second call only.
void BtrReread(std::string& FileName, int16_t KeyNum, std::span<uint8_t> Data, std::string& KeyBuf,
               const std::string& LockMod);

// Puts the current record's 4-byte position (little-endian) into Data: sends
// OpGetPosition, Data, slot length, an empty key buffer, key number 0. Sets Data and
// LastLen (4). No current record: StBadPositioning; Data under 4 bytes: StDataLength.
void BtrGetPos(std::string& FileName, std::span<uint8_t> Data);

// Physical order: OpStepNext (the first record when there is no position yet),
// OpStepFirst, OpStepLast, OpStepPrevious, each plus the bias of LockMod; BtrStepDirect
// makes exactly the call of BtrStepNext. BtrStepNextX and BtrStepPrevX send
// OpStepNextExtended and OpStepPreviousExtended. Send Data, slot length, KeyBuf, key
// number 0; set Data, LastLen. After the last record: StEndOfFile.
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

// Writes Data as a new record (OpInsert; BtrInsertX: OpInsertExtended) or over the
// current one (OpUpdate). Sends Data, the caller's DataLen (the record's length: the
// record length for fixed-length files), KeyBuf, KeyNum. Sets DataLen to what the call
// reports and KeyBuf to the key value on key KeyNum; the record becomes the position on
// that key. LastLen is not changed. Statuses: StDuplicate (a unique key clashes),
// StDataLength (wrong length), StBadPositioning (Update without a current record),
// StModifiable (Update changed a key that may not change), StDiskFull.
void BtrInsert(std::string& FileName, int16_t KeyNum, std::span<uint8_t> Data, std::string& KeyBuf,
               int16_t& DataLen);
void BtrInsertX(std::string& FileName, int16_t KeyNum, std::span<uint8_t> Data, std::string& KeyBuf,
                int16_t& DataLen);
void BtrUpdate(std::string& FileName, int16_t KeyNum, std::span<uint8_t> Data, std::string& KeyBuf,
               int16_t& DataLen);

// Write, then read back only when the write gave StOk: BtrInsertReread and
// BtrInsertXReread by BtrReread (by position, with LockMod), BtrUpdateReread by BtrGet
// with "EQ" (by key, with LockMod) on the same KeyBuf and KeyNum.
void BtrInsertReread(std::string& FileName, int16_t KeyNum, std::span<uint8_t> Data,
                     std::string& KeyBuf, int16_t& DataLen, const std::string& LockMod);
void BtrInsertXReread(std::string& FileName, int16_t KeyNum, std::span<uint8_t> Data,
                      std::string& KeyBuf, int16_t& DataLen, const std::string& LockMod);
void BtrUpdateReread(std::string& FileName, int16_t KeyNum, std::span<uint8_t> Data,
                     std::string& KeyBuf, int16_t& DataLen, const std::string& LockMod);

// Deletes the current record: sends OpDelete, a 4-byte scratch area, slot length, an
// empty key buffer, KeyNum. Sets LastLen. Afterwards Next and Previous give the deleted
// record's neighbours. No current record: StBadPositioning.
void BtrDelete(std::string& FileName, int16_t KeyNum);

// Release locks: OpUnlock with key number UnlockSingle (0, BtrUnlock), UnlockAllOfFile
// (-2, BtrUnlockAll), or UnlockByPosition (-1, BtrUnlockPos, the 4-byte position in
// Data). Send a 4-byte scratch area (BtrUnlockPos: Data), slot length, an empty key
// buffer. Set LastLen.
void BtrUnlock(std::string& FileName);
void BtrUnlockAll(std::string& FileName);
void BtrUnlockPos(std::string& FileName, std::span<uint8_t> Data);

// ---- File creation and key specifications ------------------------------------------
//
// A specification is built in SpecBuf: a 16-byte file specification, one 16-byte key
// specification per key segment, and 265-byte blocks (an alternate collating sequence).
// Integers are 2 bytes little-endian. The builders check nothing and make no call.
//   Key flags: KfDuplicates 1, KfModifiable 2, KfBinary 4, KfNullAll 8, KfSegmented 16
//   (another segment of this key follows), KfCollation 32, KfDescending 64,
//   KfSupplemental 128, KfExtendedType 256 (the extended key type counts), KfNullAny
//   512, KfNoCase 1024. Extended key types: KtString 0, KtInteger 1, KtFloat 2, KtDate 3,
//   KtTime 4, KtLogical 7, KtLString 10, KtZString 11, KtUnsigned 14, KtAutoInc 15.
//   File flags: FfVariable 1 (variable-length records); others are kept and reported.
//   Key positions count from 1.

// Starts SpecBuf afresh with a file specification (record length, page size: a multiple
// of 512 up to 4096, number of indexes, file flags, pages to preallocate) and the first
// key specification (position, length, flags, key type word: extended type in the low
// byte, null value in the high byte). SpecBuf then holds 32 bytes.
void BtrFileSpec(int16_t RecLen, int16_t PageSize, int16_t NumIndexes, int16_t FileFlags,
                 int16_t PreAlloc, int16_t KeyPos, int16_t KeyLen, int16_t KeyFlags,
                 int16_t KeyType);
// The same with the extended type and the null value apart, each 0 to 255 (else the
// run-time error "Illegal function call", SpecBuf unchanged).
void BtrFileSpecX(int16_t RecLen, int16_t PageSize, int16_t NumIndexes, int16_t FileFlags,
                  int16_t PreAlloc, int16_t KeyPos, int16_t KeyLen, int16_t KeyFlags,
                  int16_t ExtType, int16_t NullValue);
// Appends a key specification (16 bytes) to SpecBuf.
void BtrKeySpec(int16_t KeyPos, int16_t KeyLen, int16_t KeyFlags, int16_t KeyType);
void BtrKeySpecX(int16_t KeyPos, int16_t KeyLen, int16_t KeyFlags, int16_t ExtType,
                 int16_t NullValue);
// Appends the first 265 bytes of the DOS file DosName to SpecBuf; what the file lacks is
// zero bytes (a missing file gives 265 of them). A file that cannot be read is a
// run-time error (see above). BtrStatus is not changed.
void BtrLoadSpec(const std::string& DosName);

// Creates the file from SpecBuf: sends OpCreate (unbound), WorkBuf holding SpecBuf
// blank-padded, the length of SpecBuf, the normalised name, and CreateReplace (0: an
// existing file is replaced) or, for BtrCreateNew, CreateKeepExisting (-1: an existing
// file gives StFileExists). The file is not opened. SpecBuf is emptied whatever the
// status, except when it is longer than 768 bytes: StDataLength, no call, kept.
// Statuses: StPageSize, StRecordLength, StKeyCount, StKeyPosition, StKeyLength,
// StInconsistentFlags, StKeyType, StBadCollation, StDataLength (too short for its
// counts), StFileInUse (open somewhere), StCreateIo, StDiskFull, StBadFileName.
void BtrCreate(std::string& FileName);
void BtrCreateNew(std::string& FileName);
// Adds the keys of SpecBuf (key specifications only) to the open file: sends
// OpCreateIndex, WorkBuf, the length of SpecBuf, an empty key buffer, key number 0;
// empties SpecBuf (not when the file is not open). BtrOpen empties SpecBuf, so open the
// file before building these key specifications.
void BtrAddIndex(std::string& FileName);
// Drops supplemental index KeyNum: sends OpDropIndex, a 4-byte scratch area, slot length,
// an empty key buffer, KeyNum. Sets LastLen.
void BtrDropIndex(std::string& FileName, int16_t KeyNum);

// ---- File maintenance ---------------------------------------------------------------

// The file's statistics in the Create layout (record count in bytes 6-9 of the file
// specification, distinct key values in bytes 6-9 of each key specification): sends
// OpStat, DataBuf, the caller's DataLen, KeyBuf set to 64 blanks, key number 0. Sets
// DataBuf, DataLen (the length reported) and KeyBuf (the extension name, if any).
// LastLen is not changed. DataBuf too small: StDataLength.
void BtrStat(std::string& FileName, std::span<uint8_t> DataBuf, int16_t& DataLen,
             std::string& KeyBuf);
// Names an extension file: ExtName is normalised first (also when the file is not open),
// then sends OpExtend, a 4-byte scratch area, slot length, ExtName, KeyNum. Sets LastLen.
// A second Extend: StAlreadyExtended; a bad name: StBadExtensionName.
void BtrExtend(std::string& FileName, int16_t KeyNum, std::string& ExtName);
// Gives the file an owner name. The access mode sent as key number comes from the two
// flags (-1 true, 0 false): ReadNeedsOwner -1, Encrypt 0: OwnerEveryAccess (0);
// 0, 0: OwnerReadFree (1); -1, -1: OwnerEncrypted (2); 0, -1: OwnerEncryptedReadFree
// (3); any other pair: OwnerEveryAccess. Owner's outer blanks are removed and a zero byte
// appended (stored back; an empty name becomes nine blanks). Sends OpSetOwner, WorkBuf
// holding Owner, its length, a copy of Owner, the mode. The name is never stored in the
// clear (a salted Argon2id hash is kept); mode 2 encrypts the whole file under it.
// Statuses: StOwnerAlreadySet; StNotAllowed for mode 3 (a file that may be read without
// the name cannot be encrypted under it) and inside a transaction for mode 2.
void BtrSetOwner(std::string& FileName, int16_t ReadNeedsOwner, int16_t Encrypt,
                 std::string& Owner);
// Takes the owner name away: sends OpClearOwner, a 4-byte scratch area, slot length, an
// empty key buffer, key number 0. Sets LastLen.
void BtrClearOwner(std::string& FileName);

// ---- Transactions and control --------------------------------------------------------
//
// Calls on the record manager as a whole: no file name, no lookup, an unbound position
// block. Each sends its own data length (starting at 0) and empty key buffer unless said
// otherwise; "WorkBuf, refilled" is SpecBuf blank-padded to 768 bytes (SpecBuf stays).
// LastLen, CurSlot and SpecBuf are not changed.

// OpBeginTran, OpEndTran, OpAbortTran; WorkBuf refilled, key number 0. Everything done
// between Begin and End is committed at once, on every file it touched; Abort undoes it.
// Begin while one is active: StTransactionActive; End or Abort without one:
// StNoTransaction. The library keeps no transaction state of its own.
void BtrBeginTran();
void BtrEndTran();
void BtrAbortTran();
// Aborts a transaction, releases locks and closes every file of this process: sends
// OpReset, WorkBuf as it is, the station number as 2 bytes (low byte first), KeyNum
// (ResetOwnStation 0, ResetOtherStation -1). On StOk every slot of FileTable is free.
void BtrReset(int16_t KeyNum, int16_t Station);
// Commits and closes everything and unloads the record manager: sends OpStop, WorkBuf
// refilled. On StOk every slot is free, and every later call answers StInactive until
// RecMgrLoad() is called again.
void BtrStop();
// The record manager's version: sends OpVersion, Version (at least VersionLen, 5, bytes),
// data length 5. Sets Version: major (2 bytes), minor (2 bytes), one letter.
void BtrVersion(std::span<uint8_t> Version);
// Changes the current directory of the process: Path is normalised as a file name and
// sent as the key buffer with OpSetDirectory, WorkBuf refilled. Missing: StDirectoryError.
// Longer than 255 bytes: the run-time error "Illegal function call".
void BtrSetDir(std::string& Path);
// The current directory of drive Drive (0: the current drive): Dir is set to 65 blanks
// and sent as the key buffer with OpGetDirectory, WorkBuf refilled, key number Drive.
// Sets Dir: the directory, zero-terminated, within its 65 bytes (not trimmed). One that
// does not fit: StDirectoryError.
void BtrGetDir(int16_t Drive, std::string& Dir);
