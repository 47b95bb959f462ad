// The record manager call: the one way in which any operation reaches the record
// manager. Whatever record manager is installed behind it receives exactly one call
// per RecMgrCall; with none installed, every call answers status 20 and touches
// nothing.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>

#include "recmgr/RecMgrCodes.h"

constexpr std::size_t RecMgrMaxKeyLen = MaxKeyLen;
constexpr std::size_t PosBlockLen = 128;

// What an installed record manager receives. Data is exactly the caller's area: the
// record manager must not read or write outside it, whatever DataLen says. KeyNum is
// the low byte of the caller's key number (-1 arrives as 255).
using RecMgrEntry = void (*)(int16_t Op, int16_t& Status, std::string& PosBlock,
                             std::span<uint8_t> Data, int16_t& DataLen, std::string& KeyBuf,
                             uint8_t KeyNum);

// Installs the record manager behind RecMgrCall; nullptr uninstalls it.
void RecMgrInstall(RecMgrEntry Entry);
bool RecMgrInstalled();

// The call, with its eight parameters in order: operation code, status, position
// block, data buffer (its address and its size in bytes), data length, key buffer,
// key number. A key buffer longer than 255 bytes ends the program with the run-time
// error "Illegal function call"; only the low byte of the key number travels.
void RecMgrCall(int16_t Op, int16_t& Status, std::string& PosBlock, uint8_t* DataBuf,
                std::size_t DataSize, int16_t& DataLen, std::string& KeyBuf, int16_t KeyNum);

// A key number as the record manager reads it back: the byte as a signed value.
inline int16_t RecMgrKeyNum(uint8_t KeyNum) { return static_cast<int8_t>(KeyNum); }
