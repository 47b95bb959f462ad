"""The record manager's one call, through the C interface of libprotr (recmgr/recmgr.h)."""

import ctypes
import os
import threading

POS_BLOCK_LEN = 128
MAX_KEY_LEN = 255

# Operation codes.
OPEN, CLOSE, INSERT, UPDATE, DELETE = 0, 1, 2, 3, 4
GET_EQUAL, GET_NEXT, GET_PREVIOUS = 5, 6, 7
GET_GREATER_OR_EQUAL, GET_LESS_OR_EQUAL = 9, 11
GET_FIRST, GET_LAST = 12, 13
STAT = 15
BEGIN_TRANSACTION, END_TRANSACTION, ABORT_TRANSACTION = 19, 20, 21

# Statuses the module answers itself.
OK, KEY_NOT_FOUND, END_OF_FILE = 0, 4, 9

_lock = threading.Lock()
_library = None


def _candidates():
    """Where libprotr may be: QAVREC_LIBRARY, the library installed with this module,
    then the loader's own search."""
    named = os.environ.get("QAVREC_LIBRARY")
    if named:
        yield named
        return
    try:
        from qavrec import _installed
        here = os.path.dirname(os.path.abspath(__file__))
        yield os.path.normpath(os.path.join(here, _installed.LIBDIR, "libprotr.so.1"))
    except ImportError:
        pass
    yield "libprotr.so.1"


def library():
    """libprotr, loaded and with the record manager installed, on first use."""
    global _library
    with _lock:
        if _library is None:
            errors = []
            for path in _candidates():
                try:
                    lib = ctypes.CDLL(path)
                    break
                except OSError as err:
                    errors.append(str(err))
            else:
                raise OSError("qavrec cannot load libprotr: " + "; ".join(errors))
            lib.recmgr_load.restype = ctypes.c_int
            lib.recmgr_load.argtypes = []
            lib.recmgr_call.restype = ctypes.c_int16
            lib.recmgr_call.argtypes = [ctypes.c_int16, ctypes.c_char_p, ctypes.c_void_p,
                                        ctypes.POINTER(ctypes.c_uint16), ctypes.c_void_p,
                                        ctypes.c_uint8, ctypes.c_int16]
            lib.recmgr_status_meaning.restype = ctypes.c_char_p
            lib.recmgr_status_meaning.argtypes = [ctypes.c_int16]
            if lib.recmgr_load() != 0:
                raise OSError("qavrec: the record manager could not be installed")
            _library = lib
        return _library


def call(op, pos_block, data=None, data_len=0, key=None, key_num=0):
    """One call: pos_block a ctypes buffer of 128 bytes, data a ctypes buffer (or None)
    whose first data_len bytes are handed in, key a ctypes buffer (or None) of at most
    255 bytes. Returns (status, data length on return)."""
    lib = library()
    length = ctypes.c_uint16(data_len)
    key_len = len(key) if key is not None else 0
    status = lib.recmgr_call(op, pos_block, data, ctypes.byref(length), key, key_len, key_num)
    return status, length.value


def meaning(status):
    """The status in words, from the record manager's status texts."""
    return library().recmgr_status_meaning(status).decode("ascii", "replace")
