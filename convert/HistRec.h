// The two layouts of the history record and the mapping from the old to the new one.
//
// Both layouts are packed byte sequences. Every field is a run of bytes: texts have no
// terminator and may hold any byte; the 2-, 4- and 8-byte values are little-endian
// numbers that the conversion moves bit for bit and never reads as numbers. Fields are
// named by their kind and their offset in their own record.
#pragma once

#include <cstdint>

constexpr int OldHistLen = 246;
constexpr int NewHistLen = 245;

struct OldHistRec {
  uint8_t Text0[11];      // goes to new offset 0, widened to 12 bytes
  uint8_t Text11[30];     // -> 16
  uint8_t Text41[30];     // -> 46
  uint8_t Text71[30];     // -> 84
  uint8_t Text101[18];    // -> 114
  uint8_t Text119[30];    // -> 132
  uint8_t Text149[7];     // -> 162
  uint8_t Value156[2];    // -> 169
  uint8_t Value158[2];    // -> 171
  uint8_t Value160[2];    // -> 173
  uint8_t Unread162[2];   // never read
  uint8_t Value164[8];    // -> 175
  uint8_t Value172[8];    // -> 183
  uint8_t Value180[2];    // -> 191
  uint8_t Unread182[24];  // never read
  uint8_t Text206[20];    // -> 193
  uint8_t Value226[4];    // -> 76
  uint8_t Value230[4];    // -> 80
  uint8_t Unread234[12];  // never read
};

struct NewHistRec {
  uint8_t Text0[12];         // old 0 (11 bytes) and one blank; keys 0 and 3
  uint8_t Blanks12[4];       // four blanks; the rest of key 3
  uint8_t Text16[30];        // old 11; key 1
  uint8_t Text46[30];        // old 41; key 2
  uint8_t Value76[4];        // old 226
  uint8_t Value80[4];        // old 230
  uint8_t Text84[30];        // old 71
  uint8_t Text114[18];       // old 101
  uint8_t Text132[30];       // old 119
  uint8_t Text162[7];        // old 149
  uint8_t Value169[2];       // old 156; this and the values after it sit at odd offsets
  uint8_t Value171[2];       // old 158
  uint8_t Value173[2];       // old 160
  uint8_t Value175[8];       // old 164
  uint8_t Value183[8];       // old 172
  uint8_t Value191[2];       // old 180
  uint8_t Text193[20];       // old 206
  uint8_t Unwritten213[32];  // never written: zero in every record the run builds
};

static_assert(sizeof(OldHistRec) == OldHistLen && alignof(OldHistRec) == 1);
static_assert(sizeof(NewHistRec) == NewHistLen && alignof(NewHistRec) == 1);

namespace convert {

// Fills bytes 0 to 212 of New from Old; bytes 213 to 244 are left as they are.
void MapHistRec(const OldHistRec& Old, NewHistRec& New);

}  // namespace convert
