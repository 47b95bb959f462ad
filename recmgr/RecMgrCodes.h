// The numbers that cross RecMgrCall: operation codes and their biases, statuses,
// key and file flags, key types, open modes and the other key-number values that
// select a variant of an operation. Every layer (library, record manager, programs,
// tests) names them from here; nothing spells them again.
#pragma once

#include <cstdint>

// ---- Operation codes ---------------------------------------------------------------

inline constexpr int16_t OpOpen = 0;
inline constexpr int16_t OpClose = 1;
inline constexpr int16_t OpInsert = 2;
inline constexpr int16_t OpUpdate = 3;
inline constexpr int16_t OpDelete = 4;
inline constexpr int16_t OpGetEqual = 5;
inline constexpr int16_t OpGetNext = 6;
inline constexpr int16_t OpGetPrevious = 7;
inline constexpr int16_t OpGetGreater = 8;
inline constexpr int16_t OpGetGreaterOrEqual = 9;
inline constexpr int16_t OpGetLess = 10;
inline constexpr int16_t OpGetLessOrEqual = 11;
inline constexpr int16_t OpGetFirst = 12;
inline constexpr int16_t OpGetLast = 13;
inline constexpr int16_t OpCreate = 14;
inline constexpr int16_t OpStat = 15;
inline constexpr int16_t OpExtend = 16;
inline constexpr int16_t OpSetDirectory = 17;
inline constexpr int16_t OpGetDirectory = 18;
inline constexpr int16_t OpBeginTran = 19;
inline constexpr int16_t OpEndTran = 20;
inline constexpr int16_t OpAbortTran = 21;
inline constexpr int16_t OpGetPosition = 22;
inline constexpr int16_t OpGetDirect = 23;
inline constexpr int16_t OpStepNext = 24;
inline constexpr int16_t OpStop = 25;
inline constexpr int16_t OpVersion = 26;
inline constexpr int16_t OpUnlock = 27;
inline constexpr int16_t OpReset = 28;
inline constexpr int16_t OpSetOwner = 29;
inline constexpr int16_t OpClearOwner = 30;
inline constexpr int16_t OpCreateIndex = 31;
inline constexpr int16_t OpDropIndex = 32;
inline constexpr int16_t OpStepFirst = 33;
inline constexpr int16_t OpStepLast = 34;
inline constexpr int16_t OpStepPrevious = 35;
inline constexpr int16_t OpGetNextExtended = 36;
inline constexpr int16_t OpGetPreviousExtended = 37;
inline constexpr int16_t OpStepNextExtended = 38;
inline constexpr int16_t OpStepPreviousExtended = 39;
inline constexpr int16_t OpInsertExtended = 40;
// File Services: what a program that changes record files in several steps asks of the
// record manager about whole files, wherever they lie (recmgr/FileServices.h).
inline constexpr int16_t OpFileServices = 90;
// What the library sends for a modifier it does not know: no operation.
inline constexpr int16_t OpUnknownModifier = 1023;

// Biases added to an operation code: the key-only form of a Get (5 to 13), and the
// four lock kinds of a Get, a Step or Get Direct.
inline constexpr int16_t BiasKeyOnly = 50;
inline constexpr int16_t BiasSingleWait = 100;
inline constexpr int16_t BiasSingleNoWait = 200;
inline constexpr int16_t BiasMultipleWait = 300;
inline constexpr int16_t BiasMultipleNoWait = 400;
inline constexpr int16_t LockBiasStep = 100;  // lock kind N is the bias N * 100
inline constexpr int16_t MaxLockKind = 4;

constexpr bool IsKeyGetOp(int Op) { return Op >= OpGetEqual && Op <= OpGetLast; }
constexpr bool IsStepOp(int Op) {
  return Op == OpStepNext || Op == OpStepFirst || Op == OpStepLast || Op == OpStepPrevious;
}

// ---- Key numbers that select a variant ---------------------------------------------

// Open.
inline constexpr int16_t OpenNormal = 0;
inline constexpr int16_t OpenAccelerated = -1;
inline constexpr int16_t OpenReadOnly = -2;
inline constexpr int16_t OpenVerify = -3;
inline constexpr int16_t OpenExclusive = -4;
// Create: replace an existing file, or refuse with StFileExists.
inline constexpr int16_t CreateReplace = 0;
inline constexpr int16_t CreateKeepExisting = -1;
// Unlock.
inline constexpr int16_t UnlockSingle = 0;
inline constexpr int16_t UnlockByPosition = -1;
inline constexpr int16_t UnlockAllOfFile = -2;
// Reset: this station's files, or another station's.
inline constexpr int16_t ResetOwnStation = 0;
inline constexpr int16_t ResetOtherStation = -1;
// File Services: which service. The key buffer names the file (or, for a journal, the
// journal); the data buffer carries a journal's text, and receives an answer or, when a
// service fails, why in words.
inline constexpr int16_t FsHoldAlone = 0;       // nobody else has it open (waits the busy time)
inline constexpr int16_t FsHoldWriters = 1;     // nobody else writes it, from now on
inline constexpr int16_t FsLetGoAlone = 2;      // gives up the hold alone
inline constexpr int16_t FsHeldThroughout = 3;  // 0 when every hold there lasted, else 85
inline constexpr int16_t FsLetGoAll = 4;        // every hold where the file lies
inline constexpr int16_t FsWriteJournal = 5;    // the data's text, durably
inline constexpr int16_t FsReadJournal = 6;     // into the data buffer; 12 when there is none
inline constexpr int16_t FsRemoveJournal = 7;
inline constexpr int16_t FsIdentity = 8;  // what a rename keeps, as text
// Set Owner: the access modes.
inline constexpr int16_t OwnerEveryAccess = 0;  // the owner name for every access
inline constexpr int16_t OwnerReadFree = 1;     // reading allowed without it
inline constexpr int16_t OwnerEncrypted = 2;    // as 0, the data encrypted
inline constexpr int16_t OwnerEncryptedReadFree = 3;

// ---- Statuses -------------------------------------------------------------------------

// Each status once: its name, number and meaning for messages to the user.
#define RECMGR_STATUSES(X)                                      \
  X(StOk, 0, "success")                                         \
  X(StInvalidOp, 1, "invalid operation")                        \
  X(StIoError, 2, "I/O error")                                  \
  X(StNotOpen, 3, "file not open")                              \
  X(StKeyNotFound, 4, "key value not found")                    \
  X(StDuplicate, 5, "duplicate key value")                      \
  X(StBadKeyNum, 6, "invalid key number")                       \
  X(StDiffKeyNum, 7, "different key number")                    \
  X(StBadPositioning, 8, "invalid positioning")                 \
  X(StEndOfFile, 9, "end of file")                              \
  X(StModifiable, 10, "modifiable key value error")             \
  X(StBadFileName, 11, "invalid file name")                     \
  X(StFileNotFound, 12, "file not found")                       \
  X(StDiskFull, 18, "disk full")                                \
  X(StUnrecoverable, 19, "unrecoverable error")                 \
  X(StInactive, 20, "record manager inactive")                  \
  X(StKeyBufShort, 21, "key buffer too short")                  \
  X(StDataLength, 22, "data buffer length")                     \
  X(StPosBlockLength, 23, "position block length")              \
  X(StPageSize, 24, "page size error")                          \
  X(StCreateIo, 25, "create I/O error")                         \
  X(StKeyCount, 26, "number of keys")                           \
  X(StKeyPosition, 27, "invalid key position")                  \
  X(StRecordLength, 28, "invalid record length")                \
  X(StKeyLength, 29, "invalid key length")                      \
  X(StNotRecordFile, 30, "not a record file")                   \
  X(StAlreadyExtended, 31, "file already extended")             \
  X(StBadExtensionName, 34, "invalid extension name")           \
  X(StDirectoryError, 35, "directory error")                    \
  X(StTransactionError, 36, "transaction error")                \
  X(StTransactionActive, 37, "transaction is active")           \
  X(StNoTransaction, 39, "end/abort transaction error")         \
  X(StNotAllowed, 41, "operation not allowed")                  \
  X(StBadAddress, 43, "invalid record address")                 \
  X(StInconsistentFlags, 45, "inconsistent key flags")          \
  X(StAccessDenied, 46, "access to file denied")                \
  X(StBadCollation, 48, "invalid alternate collating sequence") \
  X(StKeyType, 49, "key type error")                            \
  X(StOwnerAlreadySet, 50, "owner already set")                 \
  X(StInvalidOwner, 51, "invalid owner")                        \
  X(StFileExists, 59, "file already exists")                    \
  X(StRejectCount, 60, "reject count reached")                  \
  X(StBadDescriptor, 62, "incorrect descriptor")                \
  X(StBadFieldOffset, 65, "field offset incorrect")             \
  X(StDeadlock, 78, "deadlock detected")                        \
  X(StRecordInUse, 84, "record in use")                         \
  X(StFileInUse, 85, "file in use")                             \
  X(StTableFull, 86, "file table full")                         \
  X(StIncompatibleMode, 88, "incompatible mode")

#define RECMGR_STATUS_CONSTANT(Name, Number, Text) inline constexpr int16_t Name = Number;
RECMGR_STATUSES(RECMGR_STATUS_CONSTANT)
#undef RECMGR_STATUS_CONSTANT

// ---- Create: specifications, flags and types -----------------------------------------

inline constexpr int FileSpecLen = 16;    // the file specification
inline constexpr int KeySpecLen = 16;     // each key segment's specification
inline constexpr int CollatingLen = 265;  // an alternate collating sequence block
inline constexpr uint8_t CollatingMark = 0xAC;
inline constexpr int CollatingTableAt = 9;  // the 256-byte table, after the mark and a name
inline constexpr int MaxKeys = 24;
inline constexpr int MaxKeyLen = 255;
inline constexpr int PositionLen = 4;  // a record's position in a data buffer
inline constexpr int VersionLen = 5;   // the answer of Version

// Key flags.
inline constexpr uint16_t KfDuplicates = 1;
inline constexpr uint16_t KfModifiable = 2;
inline constexpr uint16_t KfBinary = 4;
inline constexpr uint16_t KfNullAll = 8;  // left out when every segment is null
inline constexpr uint16_t KfSegmented = 16;
inline constexpr uint16_t KfCollation = 32;
inline constexpr uint16_t KfDescending = 64;
inline constexpr uint16_t KfSupplemental = 128;
inline constexpr uint16_t KfExtendedType = 256;
inline constexpr uint16_t KfNullAny = 512;  // manual key: left out when any segment is null
inline constexpr uint16_t KfNoCase = 1024;

// File flags.
inline constexpr uint16_t FfVariable = 1;  // variable-length records
// Reported by Stat, never taken from Create: the stored file is encrypted (owner mode 2).
inline constexpr uint16_t FfEncrypted = 0x8000;

// Key types.
inline constexpr uint8_t KtString = 0;
inline constexpr uint8_t KtInteger = 1;
inline constexpr uint8_t KtFloat = 2;
inline constexpr uint8_t KtDate = 3;
inline constexpr uint8_t KtTime = 4;
inline constexpr uint8_t KtLogical = 7;
inline constexpr uint8_t KtLString = 10;
inline constexpr uint8_t KtZString = 11;
inline constexpr uint8_t KtUnsigned = 14;
inline constexpr uint8_t KtAutoInc = 15;

// ---- Extended operations (36 to 40): the descriptor in the data buffer --------------

// Header: where the walk starts.
inline constexpr char ExtStartNext[] = "EG";     // with the record after the current one
inline constexpr char ExtStartCurrent[] = "UC";  // with the current record
inline constexpr int ExtHeaderLen = 4;           // 2-byte length, 2-byte tag
// Filter comparisons, and the modifiers added to them.
inline constexpr uint8_t CmpEqual = 1;
inline constexpr uint8_t CmpGreater = 2;
inline constexpr uint8_t CmpLess = 3;
inline constexpr uint8_t CmpNotEqual = 4;
inline constexpr uint8_t CmpGreaterOrEqual = 5;
inline constexpr uint8_t CmpLessOrEqual = 6;
inline constexpr uint8_t CmpNoCase = 32;      // letters compare case-insensitively
inline constexpr uint8_t CmpOtherField = 64;  // the value is the offset of another field
// Connectors after a filter term.
inline constexpr uint8_t ConLast = 0;
inline constexpr uint8_t ConAnd = 1;
inline constexpr uint8_t ConOr = 2;
