/* The C interface (recmgr/recmgr.h) from a C99 program: creates a file, inserts and
   walks it, and checks what the call does at its edges: a key buffer or data area too
   short for the answer is never written past, the key number travels as its low byte,
   a missing position block or key buffer is refused. Runs in the current directory;
   prints one line per failed check and a last line "N passed, N failed". */
#include <stdint.h>
#include <stdio.h>
#include <string.h>

#include "recmgr/recmgr.h"

enum { RecLen = 24, Guard = 0x5A };

static int Passed, Failed;

static void Check(int Ok, const char *What, long Got) {
  if (Ok) {
    ++Passed;
  } else {
    ++Failed;
    printf("FAIL: %s (got %ld)\n", What, Got);
  }
}

static void PutU16(uint8_t *At, unsigned Value) {
  At[0] = (uint8_t)(Value & 0xFF);
  At[1] = (uint8_t)(Value >> 8);
}

/* Key 0: bytes 1 to 8, unique; key 1: bytes 9 to 12, duplicates allowed. */
static int16_t CreatePeople(const char *Name) {
  uint8_t Spec[16 + 2 * 16];
  uint8_t Pos[RECMGR_POS_BLOCK_LEN] = {0};
  char Key[64];
  uint16_t Len = sizeof Spec;
  memset(Spec, 0, sizeof Spec);
  PutU16(Spec, RecLen);
  PutU16(Spec + 2, 1024);
  PutU16(Spec + 4, 2);
  PutU16(Spec + 16, 1);
  PutU16(Spec + 18, 8);
  PutU16(Spec + 32, 9);
  PutU16(Spec + 34, 4);
  PutU16(Spec + 36, 1);
  memset(Key, 0, sizeof Key);
  strcpy(Key, Name);
  return recmgr_call(RECMGR_CREATE, Pos, Spec, &Len, Key, (uint8_t)sizeof Key, 0);
}

static int16_t Call(int16_t Op, uint8_t *Pos, char *Rec, uint16_t *Len, char *Key,
                    uint8_t KeyLen, int16_t KeyNum) {
  return recmgr_call(Op, Pos, Rec, Len, Key, KeyLen, KeyNum);
}

int main(void) {
  static const char *People[] = {"00000003Carol   CCCCCCCC", "00000001Alice   AAAAAAAA",
                                 "00000002Bob     AAAAAAAA", "00000004Dave    BBBBBBBB"};
  static const char *Order[] = {"00000001", "00000002", "00000003", "00000004"};
  uint8_t Pos[RECMGR_POS_BLOCK_LEN] = {0};
  char Rec[RecLen + 8];
  char Key[16];
  char Name[] = "people.dat";
  uint16_t Len = 0;
  int16_t St;
  int I;

  St = Call(RECMGR_GET_FIRST, Pos, Rec, &Len, Key, 8, 0);
  Check(St == RECMGR_INACTIVE, "a call before recmgr_load answers 20", St);
  Check(recmgr_load() == 0, "recmgr_load", 0);
  Check(recmgr_load() == 0, "recmgr_load a second time", 0);
  Check(strcmp(recmgr_status_meaning(RECMGR_DUPLICATE), "duplicate key value") == 0,
        "the meaning of status 5", 0);

  St = CreatePeople(Name);
  Check(St == RECMGR_OK, "create", St);
  Len = 0;
  St = Call(RECMGR_OPEN, Pos, NULL, &Len, Name, (uint8_t)strlen(Name), 0);
  Check(St == RECMGR_OK, "open", St);
  for (I = 0; I < 4; ++I) {
    memcpy(Rec, People[I], RecLen);
    Len = RecLen;
    St = Call(RECMGR_INSERT, Pos, Rec, &Len, Key, 8, 0);
    Check(St == RECMGR_OK, "insert", St);
  }
  memcpy(Rec, People[0], RecLen);
  Len = RecLen;
  St = Call(RECMGR_INSERT, Pos, Rec, &Len, Key, 8, 0);
  Check(St == RECMGR_DUPLICATE, "a repeated key 0 answers 5", St);

  /* The walk along key 0: every record in key order, its key value in the buffer. */
  for (I = 0, St = Call(RECMGR_GET_FIRST, Pos, Rec, (Len = RecLen, &Len), Key, 8, 0);
       St == RECMGR_OK; St = Call(RECMGR_GET_NEXT, Pos, Rec, (Len = RecLen, &Len), Key, 8, 0), ++I) {
    Check(I < 4 && memcmp(Rec, Order[I], 8) == 0, "the walk's order", I);
    Check(memcmp(Key, Order[I < 4 ? I : 3], 8) == 0, "the key value after a Get", I);
    Check(Len == RecLen, "the data length of a record", Len);
  }
  Check(St == RECMGR_END_OF_FILE && I == 4, "the walk ends with 9 after four records", St);

  /* Key number 257 travels as 1: the walk along key 1 (duplicates in insert order). */
  Len = RecLen;
  St = Call(RECMGR_GET_FIRST, Pos, Rec, &Len, Key, 4, 257);
  Check(St == RECMGR_OK && memcmp(Rec, "00000001", 8) == 0, "key number 257 is key 1", St);
  /* Key number -1 arrives as 255 and is read as -1: no such key. */
  Len = RecLen;
  St = Call(RECMGR_GET_FIRST, Pos, Rec, &Len, Key, 8, -1);
  Check(St == 6, "key number -1 answers 6", St);

  /* A key buffer shorter than the key: 21, and nothing written into it or past it. */
  memset(Key, Guard, sizeof Key);
  Len = RecLen;
  St = Call(RECMGR_GET_FIRST, Pos, Rec, &Len, Key, 7, 0);
  Check(St == RECMGR_KEY_BUFFER_SHORT, "a 7-byte key buffer for an 8-byte key answers 21", St);
  for (I = 0; I < (int)sizeof Key && Key[I] == Guard; ++I) {
  }
  Check(I == (int)sizeof Key, "the short key buffer is left as it was", I);
  /* A longer key buffer: the key's 8 bytes are written, the rest left alone. */
  memset(Key, Guard, sizeof Key);
  Len = RecLen;
  St = Call(RECMGR_GET_LAST, Pos, Rec, &Len, Key, 12, 0);
  Check(St == RECMGR_OK && memcmp(Key, "00000004", 8) == 0, "Get Last's key value", St);
  Check(Key[8] == Guard && Key[11] == Guard && Key[12] == Guard,
        "the bytes past the key's length stay", Key[8]);

  /* A data area shorter than the record: 22, the record cut to the area, nothing past. */
  memset(Rec, Guard, sizeof Rec);
  Len = 10;
  St = Call(RECMGR_GET_EQUAL, Pos, Rec, &Len, (memcpy(Key, "00000002", 8), Key), 8, 0);
  Check(St == RECMGR_DATA_LENGTH, "a 10-byte area for a 24-byte record answers 22", St);
  Check(Len == 10 && memcmp(Rec, "00000002Bo", 10) == 0, "the record cut to the area", Len);
  Check(Rec[10] == Guard && Rec[RecLen] == Guard, "nothing written past the area", Rec[10]);
  /* A data length larger than the area cannot be: the area is the length handed in. */

  /* Update of the current record, and Delete. */
  Len = RecLen;
  memcpy(Key, "00000003", 8);
  St = Call(RECMGR_GET_EQUAL, Pos, Rec, &Len, Key, 8, 0);
  Check(St == RECMGR_OK, "Get Equal", St);
  memcpy(Rec + 8, "Caroline", 8);
  Len = RecLen;
  St = Call(RECMGR_UPDATE, Pos, Rec, &Len, Key, 8, 0);
  Check(St == RECMGR_OK, "update", St);
  Len = RecLen;
  St = Call(RECMGR_DELETE, Pos, Rec, &Len, Key, 8, 0);
  Check(St == RECMGR_OK, "delete", St);
  Len = RecLen;
  St = Call(RECMGR_GET_EQUAL, Pos, Rec, &Len, Key, 8, 0);
  Check(St == RECMGR_KEY_NOT_FOUND, "the deleted record is gone", St);

  /* Refused before anything is read: no position block; no key buffer is one of 0 bytes. */
  Len = RecLen;
  St = recmgr_call(RECMGR_GET_FIRST, NULL, Rec, &Len, Key, 8, 0);
  Check(St == RECMGR_POS_BLOCK_LENGTH, "no position block answers 23", St);
  Len = RecLen;
  St = Call(RECMGR_GET_FIRST, Pos, Rec, &Len, NULL, 8, 0);
  Check(St == RECMGR_KEY_BUFFER_SHORT, "no key buffer answers 21", St);
  St = Call(RECMGR_GET_FIRST, Pos, Rec, NULL, Key, 8, 0);
  Check(St == RECMGR_DATA_LENGTH, "no data length is an area of 0 bytes: 22", St);

  Len = 0;
  St = Call(RECMGR_CLOSE, Pos, NULL, &Len, NULL, 0, 0);
  Check(St == RECMGR_OK, "close", St);
  printf("%d passed, %d failed\n", Passed, Failed);
  return Failed ? 1 : 0;
}
