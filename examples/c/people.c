/* The record manager from C: creates people.dat (24-byte records, key 0 the first 8
   bytes), stores three people and lists them along the key.

     cc -std=c99 people.c $(pkg-config --cflags --libs protr) -o people && ./people */
#include <stdint.h>
#include <stdio.h>
#include <string.h>

#include "recmgr/recmgr.h"

enum { REC_LEN = 24, KEY_LEN = 8 };

static void put_u16(uint8_t *at, unsigned value) {
  at[0] = (uint8_t)(value & 0xFF);
  at[1] = (uint8_t)(value >> 8);
}

static int failed(const char *what, int16_t status) {
  if (status == RECMGR_OK) return 0;
  fprintf(stderr, "%s: %s (status %d)\n", what, recmgr_status_meaning(status), status);
  return 1;
}

int main(void) {
  static const char *people[] = {"00000003Carol           ", "00000001Alice           ",
                                 "00000002Bob             "};
  uint8_t pos[RECMGR_POS_BLOCK_LEN] = {0};
  uint8_t spec[32] = {0}; /* the file specification, then key 0's segment */
  char name[] = "people.dat";
  char rec[REC_LEN + 1] = {0};
  char key[KEY_LEN];
  uint16_t len;
  int16_t status;
  int i;

  if (recmgr_load() != 0) return 1;

  put_u16(spec, REC_LEN);      /* record length */
  put_u16(spec + 2, 1024);     /* page size */
  put_u16(spec + 4, 1);        /* number of keys */
  put_u16(spec + 16, 1);       /* key 0: from byte 1 */
  put_u16(spec + 18, KEY_LEN); /* 8 bytes, unique, a string */
  len = sizeof spec;
  if (failed("create", recmgr_call(RECMGR_CREATE, pos, spec, &len, name, sizeof name, 0)))
    return 1;

  len = 0;
  if (failed("open", recmgr_call(RECMGR_OPEN, pos, NULL, &len, name, sizeof name, 0))) return 1;
  for (i = 0; i < 3; ++i) {
    memcpy(rec, people[i], REC_LEN);
    len = REC_LEN;
    if (failed("insert", recmgr_call(RECMGR_INSERT, pos, rec, &len, key, KEY_LEN, 0))) return 1;
  }

  len = REC_LEN;
  status = recmgr_call(RECMGR_GET_FIRST, pos, rec, &len, key, KEY_LEN, 0);
  while (status == RECMGR_OK) {
    printf("%.*s\n", (int)len, rec);
    len = REC_LEN;
    status = recmgr_call(RECMGR_GET_NEXT, pos, rec, &len, key, KEY_LEN, 0);
  }
  if (status != RECMGR_END_OF_FILE) return failed("walk", status);

  len = 0;
  return failed("close", recmgr_call(RECMGR_CLOSE, pos, NULL, &len, NULL, 0, 0));
}
