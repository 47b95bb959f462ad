// The numbers that cross RecMgrCall: operation codes and their biases, statuses,
// key and file flags, key types, open modes and the other key-number values that
// select a variant of an operation. Every layer (library, record manager, programs,
// tests) names them from here; nothing spells them again.
#pragma once

#include <cstdint>

// ---- Operation codes ---------------------------------------------------------------

// Each operation code once, in ascending order. The constants come from here, and so
// does OperationCodes, the list that whatever goes through every operation (the
// fuzzer, the tests) draws from: a new code added here is in it.
#define RECMGR_OPERATIONS(X)    \
  X(OpOpen, 0)                  \
  X(OpClose, 1)                 \
  X(OpInsert, 2)                \
  X(OpUpdate, 3)                \
  X(OpDelete, 4)                \
  X(OpGetEqual, 5)              \
  X(OpGetNext, 6)               \
  X(OpGetPrevious, 7)           \
  X(OpGetGreater, 8)            \
  X(OpGetGreaterOrEqual, 9)     \
  X(OpGetLess, 10)              \
  X(OpGetLessOrEqual, 11)       \
  X(OpGetFirst, 12)             \
  X(OpGetLast, 13)              \
  X(OpCreate, 14)               \
  X(OpStat, 15)                 \
  X(OpExtend, 16)               \
  X(OpSetDirectory, 17)         \
  X(OpGetDirectory, 18)         \
  X(OpBeginTran, 19)            \
  X(OpEndTran, 20)              \
  X(OpAbortTran, 21)            \
  X(OpGetPosition, 22)          \
  X(OpGetDirect, 23)            \
  X(OpStepNext, 24)             \
  X(OpStop, 25)                 \
  X(OpVersion, 26)              \
  X(OpUnlock, 27)               \
  X(OpReset, 28)                \
  X(OpSetOwner, 29)             \
  X(OpClearOwner, 30)           \
  X(OpCreateIndex, 31)          \
  X(OpDropIndex, 32)            \
  X(OpStepFirst, 33)            \
  X(OpStepLast, 34)             \
  X(OpStepPrevious, 35)         \
  X(OpGetNextExtended, 36)      \
  X(OpGetPreviousExtended, 37)  \
  X(OpStepNextExtended, 38)     \
  X(OpStepPreviousExtended, 39) \
  X(OpInsertExtended, 40)       \
  X(OpFileServices, 90)

#define RECMGR_OPERATION_CONSTANT(Name, Number) inline constexpr int16_t Name = Number;
RECMGR_OPERATIONS(RECMGR_OPERATION_CONSTANT)
#undef RECMGR_OPERATION_CONSTANT
#define RECMGR_OPERATION_CODE(Name, Number) Name,
inline constexpr int16_t OperationCodes[] = {RECMGR_OPERATIONS(RECMGR_OPERATION_CODE)};
#undef RECMGR_OPERATION_CODE
// File Services (90) is what a program that changes record files in several steps asks
// of the record manager about whole files, wherever they lie (recmgr/FileServices.h).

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
