// The library's shared state and the helpers every module uses; nothing here calls into
// another module (the open-file table's own helpers are in FileTable.cpp).
#include <algorithm>
#include <vector>

#include "protr/LibInternal.h"
#include "recmgr/RecMgrCall.h"

// Holds the globals through which operations share slots, statuses and buffers. A restart resets
// them first, then runs the functions that modules registered through hook objects, in
// registration order. The string helpers edit their argument in place.
std::array<FileSlot, MaxFiles> FileTable;
int16_t BtrStatus = StOk;
int16_t CurSlot = 0;
int16_t LastLen = 0;
std::array<uint8_t, WorkBufLen> WorkBuf{};
std::string SpecBuf;

namespace {
std::vector<void (*)()>& RestartHooks() {
  // Built on first use, so a hook constructed during another source file's static initialisation
  // finds the list ready, whatever the order.
  static std::vector<void (*)()> Hooks;
  return Hooks;
}
}  // namespace

protr::LibraryRestartHook::LibraryRestartHook(void (*Restart)()) {
  RestartHooks().push_back(Restart);
}

void BtrRestartLibrary() {
  for (FileSlot& Slot : FileTable) Slot = FileSlot{};
  BtrStatus = StOk;
  CurSlot = 0;
  LastLen = 0;
  WorkBuf.fill(0);
  SpecBuf.clear();
  for (auto Restart : RestartHooks()) Restart();
}

namespace protr {

void UpperAscii(std::string& S) {
  for (char& C : S)
    if (C >= 'a' && C <= 'z') C = static_cast<char>(C - 'a' + 'A');
}

void TrimBlanks(std::string& S) {
  size_t First = S.find_first_not_of(' ');
  if (First == std::string::npos) {
    S.clear();
    return;
  }
  // Cutting the tail first keeps First valid: with two blanks either side of "AB", First is 2 for
  // both erases.
  S.erase(S.find_last_not_of(' ') + 1);
  S.erase(0, First);
}

void NormaliseName(std::string& Name) {
  UpperAscii(Name);
  TrimBlanks(Name);
  // An empty or all-blank name becomes one blank, so it never equals the empty Name that marks a
  // free slot.
  Name.push_back(' ');
}

void FillWorkBuf(std::string_view Bytes) {
  size_t N = std::min<size_t>(Bytes.size(), WorkBuf.size());
  std::copy_n(Bytes.begin(), N, WorkBuf.begin());
  std::fill(WorkBuf.begin() + static_cast<std::ptrdiff_t>(N), WorkBuf.end(), uint8_t{' '});
}

std::span<uint8_t> WorkBufSpan() { return std::span<uint8_t>(WorkBuf); }

void CallUnbound(int16_t Op, std::span<uint8_t> Data, int16_t& DataLen, std::string& KeyBuf,
                 int16_t KeyNum) {
  std::string PosBlock(PosBlockLen, ' ');
  RecMgrCall(Op, BtrStatus, PosBlock, Data.data(), Data.size(), DataLen, KeyBuf, KeyNum);
}

}  // namespace protr
