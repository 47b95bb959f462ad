"""Stat's answer as the description that `recfile stat --json` shows."""

import struct

FILE_SPEC_LEN = 16
KEY_SPEC_LEN = 16
COLLATING_LEN = 265

SEGMENTED, COLLATION, EXTENDED_TYPE = 16, 32, 256
NULL_ALL, NULL_ANY = 8, 512

# Key flags and types by the names that recfile's descriptions use.
KEY_FLAGS = {1: "duplicates", 2: "modifiable", 4: "binary", 8: "null", 16: "segmented",
             32: "alternate", 64: "descending", 128: "supplemental", 256: "extended",
             512: "manual", 1024: "nocase"}
KEY_TYPES = {0: "string", 1: "integer", 2: "float", 3: "date", 4: "time", 7: "logical",
             10: "lstring", 11: "zstring", 14: "unsigned", 15: "autoincrement"}


def flag_names(flags):
    return [KEY_FLAGS.get(bit, "flag %d" % bit)
            for bit in (1 << n for n in range(16)) if flags & bit]


def describe(data, key_buffer):
    """The description of Stat's data (bytes) and key buffer (bytes): record length,
    page size, file flags, preallocation, keys with their segments and distinct values,
    the collating sequence, the record count, the extension file."""
    if len(data) < FILE_SPEC_LEN:
        raise ValueError("Stat returned %d bytes, less than a file specification" % len(data))
    rec_len, page_size, key_count, records, file_flags, _, prealloc = struct.unpack_from(
        "<HHHIHHH", data, 0)
    desc = {"record_length": rec_len, "page_size": page_size, "file_flags": file_flags,
            "preallocate": prealloc}
    keys, at, alternate = [], FILE_SPEC_LEN, False
    for number in range(key_count):
        segments, distinct = [], 0
        while True:
            if at + KEY_SPEC_LEN > len(data):
                raise ValueError("Stat's data ends inside the specification of key %d" % number)
            pos, length, flags, count, ext_type, null = struct.unpack_from("<HHHIBB", data, at)
            at += KEY_SPEC_LEN
            if not segments:
                distinct = count
            seg = {"position": pos, "length": length,
                   "flags": flag_names(flags & ~(SEGMENTED | EXTENDED_TYPE))}
            if flags & EXTENDED_TYPE:
                seg["type"] = KEY_TYPES.get(ext_type, ext_type)
            if null or flags & (NULL_ALL | NULL_ANY):
                seg["null"] = null
            alternate = alternate or bool(flags & COLLATION)
            segments.append(seg)
            if not flags & SEGMENTED:
                break
        keys.append({"segments": segments, "distinct": distinct})
    desc["keys"] = keys
    if alternate and at + COLLATING_LEN <= len(data):
        desc["collating_sequence"] = {"hex": bytes(data[at:at + COLLATING_LEN]).hex()}
    desc["records"] = records
    extension = bytes(key_buffer).split(b"\0", 1)[0].split(b" ", 1)[0]
    if extension:
        desc["extension"] = extension.decode("latin-1")
    return desc
