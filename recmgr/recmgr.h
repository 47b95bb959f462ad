/* The record manager's one call for C (C99) and every language that calls C: COBOL,
   Pascal, Python's ctypes. Link with libprotr (pkg-config protr).

     recmgr_load();                        once, first thing
     status = recmgr_call(op, pos_block, data, &data_len, key, key_len, key_num);

   The call is the one of C++'s RecMgrCall (recmgr/RecMgrCall.h); every operation, its
   data, key buffer and statuses are described in protr(3). */
#ifndef QAVHIST_RECMGR_RECMGR_H
#define QAVHIST_RECMGR_RECMGR_H

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#define RECMGR_NOTHROW noexcept
#else
#define RECMGR_NOTHROW
#endif

/* The length of a position block: one per open file, kept by the caller. */
#define RECMGR_POS_BLOCK_LEN 128

/* Operation codes (the common ones; every code of protr(3) may be passed). */
enum {
  RECMGR_OPEN = 0,
  RECMGR_CLOSE = 1,
  RECMGR_INSERT = 2,
  RECMGR_UPDATE = 3,
  RECMGR_DELETE = 4,
  RECMGR_GET_EQUAL = 5,
  RECMGR_GET_NEXT = 6,
  RECMGR_GET_PREVIOUS = 7,
  RECMGR_GET_GREATER = 8,
  RECMGR_GET_GREATER_OR_EQUAL = 9,
  RECMGR_GET_LESS = 10,
  RECMGR_GET_LESS_OR_EQUAL = 11,
  RECMGR_GET_FIRST = 12,
  RECMGR_GET_LAST = 13,
  RECMGR_CREATE = 14,
  RECMGR_STAT = 15,
  RECMGR_BEGIN_TRANSACTION = 19,
  RECMGR_END_TRANSACTION = 20,
  RECMGR_ABORT_TRANSACTION = 21,
  RECMGR_GET_POSITION = 22,
  RECMGR_GET_DIRECT = 23,
  RECMGR_STEP_NEXT = 24,
  RECMGR_RESET = 28
};

/* Statuses a program usually tests; recmgr_status_meaning names every one. */
enum {
  RECMGR_OK = 0,
  RECMGR_KEY_NOT_FOUND = 4,
  RECMGR_DUPLICATE = 5,
  RECMGR_END_OF_FILE = 9,
  RECMGR_INACTIVE = 20,
  RECMGR_KEY_BUFFER_SHORT = 21,
  RECMGR_DATA_LENGTH = 22,
  RECMGR_POS_BLOCK_LENGTH = 23
};

/* Installs the record manager behind the call, as RecMgrLoad() does; a second call
   changes nothing. 0 on success, -1 when it could not be installed. */
int recmgr_load(void) RECMGR_NOTHROW;

/* One call; returns its status (0 success).
   - pos_block: the file's 128-byte position block (NULL answers 23).
   - data, *data_len: the data area is *data_len bytes at data; the record manager
     never reads or writes past them. On return *data_len holds the length of what was
     returned (a record, Stat's answer). data_len NULL counts as an area of 0 bytes.
   - key, key_len: the key buffer, key_len bytes, read and rewritten in place; nothing
     beyond key_len is touched. A buffer shorter than the key the operation needs
     answers 21.
   - key_num: the key number; only its low byte travels (-1 arrives as 255, read back
     as -1). */
int16_t recmgr_call(int16_t op, uint8_t pos_block[RECMGR_POS_BLOCK_LEN], void *data,
                    uint16_t *data_len, void *key, uint8_t key_len,
                    int16_t key_num) RECMGR_NOTHROW;

/* The meaning of a status in words ("duplicate key value"), "unknown status" for a
   number the record manager does not give. The text is static. */
const char *recmgr_status_meaning(int16_t status) RECMGR_NOTHROW;

#ifdef __cplusplus
}
#endif

#endif
