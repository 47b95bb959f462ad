// The record manager's status numbers.
#pragma once

#include <cstdint>

constexpr int16_t StOk = 0;
constexpr int16_t StInvalidOp = 1;
constexpr int16_t StIoError = 2;
constexpr int16_t StNotOpen = 3;
constexpr int16_t StKeyNotFound = 4;
constexpr int16_t StDuplicate = 5;
constexpr int16_t StBadKeyNum = 6;
constexpr int16_t StDiffKeyNum = 7;
constexpr int16_t StBadPositioning = 8;
constexpr int16_t StEndOfFile = 9;
constexpr int16_t StModifiable = 10;
constexpr int16_t StBadFileName = 11;
constexpr int16_t StFileNotFound = 12;
constexpr int16_t StDiskFull = 18;
constexpr int16_t StUnrecoverable = 19;
constexpr int16_t StKeyBufShort = 21;
constexpr int16_t StDataLength = 22;
constexpr int16_t StPosBlockLength = 23;
constexpr int16_t StPageSize = 24;
constexpr int16_t StCreateIo = 25;
constexpr int16_t StKeyCount = 26;
constexpr int16_t StKeyPosition = 27;
constexpr int16_t StRecordLength = 28;
constexpr int16_t StKeyLength = 29;
constexpr int16_t StNotRecordFile = 30;
constexpr int16_t StBadAddress = 43;
constexpr int16_t StInconsistentFlags = 45;
constexpr int16_t StAccessDenied = 46;
constexpr int16_t StBadCollation = 48;
constexpr int16_t StKeyType = 49;
constexpr int16_t StFileExists = 59;
constexpr int16_t StFileInUse = 85;
constexpr int16_t StIncompatibleMode = 88;

// Maintenance, transactions and control.
constexpr int16_t StAlreadyExtended = 31;
constexpr int16_t StBadExtensionName = 34;
constexpr int16_t StDirectoryError = 35;
constexpr int16_t StTransactionError = 36;
constexpr int16_t StTransactionActive = 37;
constexpr int16_t StNoTransaction = 39;
constexpr int16_t StNotAllowed = 41;
constexpr int16_t StOwnerAlreadySet = 50;
constexpr int16_t StInvalidOwner = 51;
