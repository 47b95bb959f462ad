// Helpers shared by the library's modules; not part of the public interface.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>

#include "protr/PROTR.h"

// The helpers live in namespace protr, so that no name of the library's own clashes with
// a name of the program that links it; only the names of PROTR.h are global.
namespace protr {

// Letters a to z become A to Z; no other byte changes and nothing is trimmed.
void UpperAscii(std::string& S);

// The normalised form of a file name: upper-cased, outer blanks removed, one blank
// appended. Only the blank (0x20) counts as white space.
void NormaliseName(std::string& Name);

// Removes leading and trailing blanks.
void TrimBlanks(std::string& S);

// WorkBuf := Bytes, cut at 768, then blanks up to 768.
void FillWorkBuf(std::string_view Bytes);

std::span<uint8_t> WorkBufSpan();

// The open-file table's helpers (FileTable.cpp). Looks FileName up with CurSlot as the
// slot; true when it is in the table.
bool LookUpFile(std::string& FileName);

// The slot CurSlot names; only valid after a successful lookup.
FileSlot& CurrentSlot();

// One record manager call on the current slot's position block.
void CallOnSlot(int16_t Op, std::span<uint8_t> Data, int16_t& DataLen, std::string& KeyBuf,
                int16_t KeyNum);

// One record manager call with a fresh position block of 128 blanks.
void CallUnbound(int16_t Op, std::span<uint8_t> Data, int16_t& DataLen, std::string& KeyBuf,
                 int16_t KeyNum);

// Each module keeps its own call values (scratch areas, empty key buffers, data
// lengths). A module registers how to put them back to their start state, and
// BtrRestartLibrary runs every registered function.
struct LibraryRestartHook {
  explicit LibraryRestartHook(void (*Restart)());
};

}  // namespace protr
