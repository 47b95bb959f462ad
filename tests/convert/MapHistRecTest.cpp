// The history record mapping, byte for byte.
#include <gtest/gtest.h>

#include <array>
#include <cstring>
#include <vector>

#include "convert/HistRec.h"

namespace {

using OldBytes = std::array<uint8_t, OldHistLen>;
using NewBytes = std::array<uint8_t, NewHistLen>;

// Where each old field goes: old offset, width, new offset.
struct Move {
  int From, Width, To;
};
constexpr Move Moves[] = {
    {11, 30, 16},  {41, 30, 46},  {71, 30, 84},   {101, 18, 114}, {119, 30, 132},
    {149, 7, 162}, {156, 2, 169}, {158, 2, 171},  {160, 2, 173},  {164, 8, 175},
    {172, 8, 183}, {180, 2, 191}, {206, 20, 193}, {226, 4, 76},   {230, 4, 80},
};
constexpr std::pair<int, int> Unread[] = {{162, 2}, {182, 24}, {234, 12}};

NewBytes Map(const OldBytes& Old, uint8_t NewFill = 0) {
  OldHistRec O;
  NewHistRec N;
  std::memcpy(&O, Old.data(), sizeof O);
  std::memset(&N, NewFill, sizeof N);
  convert::MapHistRec(O, N);
  NewBytes Out;
  std::memcpy(Out.data(), &N, sizeof N);
  return Out;
}

// The new record built straight from the layout tables.
NewBytes Expected(const OldBytes& Old, uint8_t NewFill = 0) {
  NewBytes Out;
  Out.fill(NewFill);
  std::copy_n(Old.begin(), 11, Out.begin());
  std::fill_n(Out.begin() + 11, 5, uint8_t{' '});
  for (const Move& M : Moves) std::copy_n(Old.begin() + M.From, M.Width, Out.begin() + M.To);
  return Out;
}

OldBytes Pattern(int Seed) {
  OldBytes Old;
  // Walks through every byte value, zero and those above 127 included.
  for (int I = 0; I < OldHistLen; ++I) Old[I] = static_cast<uint8_t>(I * 7 + Seed);
  return Old;
}

TEST(MapHistRec, ZeroRecordGivesBlanksAtElevenToFifteenAndZeroElsewhere) {
  OldBytes Old{};
  NewBytes New = Map(Old);
  for (int I = 0; I < NewHistLen; ++I)
    EXPECT_EQ(New[I], (I >= 11 && I <= 15) ? ' ' : 0) << "byte " << I;
}

TEST(MapHistRec, FirstTextIsWidenedByOneBlankAndFollowedByFourBlanks) {
  OldBytes Old{};
  std::memcpy(Old.data(), "ABCDEFGHIJK", 11);
  std::memcpy(Old.data() + 11, "xyz", 3);
  NewBytes New = Map(Old);
  EXPECT_EQ(std::string(New.begin(), New.begin() + 19), "ABCDEFGHIJK     xyz");
}

TEST(MapHistRec, EveryFieldLandsAtItsNewOffsetUnchanged) {
  for (int Seed : {0, 1, 128, 255}) {
    OldBytes Old = Pattern(Seed);
    EXPECT_EQ(Map(Old), Expected(Old)) << "seed " << Seed;
  }
}

TEST(MapHistRec, TextsKeepZeroBytesTrailingBlanksAndHighBytes) {
  OldBytes Old;
  Old.fill(' ');
  const uint8_t First[11] = {'A', 0, 0xFF, 0x80, ' ', 0, 'z', 0x7F, 0x1A, ' ', ' '};
  std::memcpy(Old.data(), First, 11);
  Old[11] = 0;     // first byte of the text that key 1 covers
  Old[40] = 0xE9;  // its last byte
  Old[225] = 0;    // last byte of the text at old 206
  NewBytes New = Map(Old);
  EXPECT_EQ(0, std::memcmp(New.data(), First, 11));
  EXPECT_EQ(New[16], 0);
  EXPECT_EQ(New[45], 0xE9);
  EXPECT_EQ(New[212], 0);
  EXPECT_EQ(New, Expected(Old));
}

TEST(MapHistRec, ValuesMoveBitForBitWhateverTheyHold) {
  // Patterns that are no valid number, or that a conversion would change.
  const std::vector<std::vector<uint8_t>> Patterns = {
      {0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF},  // all bits set, a NaN as a double
      {0x01, 0x00, 0x00, 0x00, 0x00, 0x00, 0xF0, 0x7F},  // a signalling NaN
      {0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x80},  // negative zero
      {0x01, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00},  // a denormal
      {0x00, 0x80, 0x00, 0x80, 0x00, 0x80, 0x00, 0x80},  // sign bits of every 2-byte word
  };
  for (const auto& P : Patterns) {
    OldBytes Old{};
    for (const Move& M : Moves) {
      bool IsValue = M.Width == 2 || M.Width == 4 || M.Width == 8;
      if (IsValue) std::copy_n(P.begin(), M.Width, Old.begin() + M.From);
    }
    NewBytes New = Map(Old);
    for (int At : {169, 171, 173, 191})
      EXPECT_EQ(0, std::memcmp(New.data() + At, P.data(), 2)) << "offset " << At;
    for (int At : {76, 80}) EXPECT_EQ(0, std::memcmp(New.data() + At, P.data(), 4)) << At;
    for (int At : {175, 183}) EXPECT_EQ(0, std::memcmp(New.data() + At, P.data(), 8)) << At;
  }
}

TEST(MapHistRec, UnreadOldBytesDoNotMatter) {
  OldBytes Old = Pattern(3);
  NewBytes Reference = Map(Old);
  for (uint8_t Fill : {uint8_t{0}, uint8_t{' '}, uint8_t{0xFF}}) {
    OldBytes Other = Old;
    for (auto [At, Width] : Unread) std::fill_n(Other.begin() + At, Width, Fill);
    EXPECT_EQ(Map(Other), Reference) << "fill " << int(Fill);
  }
}

TEST(MapHistRec, WritesEveryByteUpTo212AndNoneAfter) {
  OldBytes Old = Pattern(5);
  for (uint8_t& B : Old)
    if (B == 0xAA) B = 0;
  NewBytes New = Map(Old, 0xAA);
  for (int I = 0; I <= 212; ++I) EXPECT_NE(New[I], 0xAA) << "byte " << I << " not written";
  for (int I = 213; I < NewHistLen; ++I) EXPECT_EQ(New[I], 0xAA) << "byte " << I << " written";
  EXPECT_EQ(New, Expected(Old, 0xAA));
}

}  // namespace
