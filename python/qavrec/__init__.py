"""Keyed record files from Python, through the record manager's one call.

    import qavrec
    with qavrec.open("people.dat") as f:
        for record in f.scan(key=0):
            print(record[:8])

Every call that the record manager answers with a status other than 0 raises
qavrec.Error, whose .status is that number and whose message says what it means (4,
"key value not found", for a get that finds nothing).
"""

import contextlib
import ctypes
import os

from qavrec import _call, _stat

__all__ = ["Error", "File", "open", "MODES"]

# Open modes by name, and the number the record manager takes for each.
MODES = {"normal": 0, "accelerated": -1, "read-only": -2, "verify": -3, "exclusive": -4}

_MAX_DATA = 65535  # the largest data area a call can hand over


class Error(Exception):
    """A call answered a status other than 0: .status is the number, .operation and
    .name say which call on which file."""

    def __init__(self, status, operation, name=None):
        self.status = status
        self.operation = operation
        self.name = name
        where = "%s: " % name if name else ""
        super().__init__("%s%s: %s (status %d)" % (where, operation, _call.meaning(status),
                                                  status))


def _name_bytes(name):
    raw = os.fsencode(name)
    if not raw:
        raise ValueError("a record file name must not be empty")
    if b"\0" in raw:
        raise ValueError("a record file name must not hold a NUL byte: %r" % (name,))
    if len(raw) >= _call.MAX_KEY_LEN:
        raise ValueError("a record file name is at most %d bytes: %r"
                         % (_call.MAX_KEY_LEN - 1, name))
    return raw


def _as_bytes(value, what):
    if isinstance(value, str):
        return value.encode("latin-1")
    if isinstance(value, (bytes, bytearray, memoryview)):
        return bytes(value)
    raise TypeError("%s must be bytes or str, not %s" % (what, type(value).__name__))


def open(name, mode="normal", owner=None):  # noqa: A001 (the module's open, as io's)
    """Opens the record file NAME (a DOS name, or a path) in MODE ("normal",
    "accelerated", "read-only", "verify", "exclusive", or the mode's number) with the
    owner name OWNER (str or bytes) if it has one. Returns a File, also a context
    manager that closes it."""
    return File(name, mode, owner)


class File:
    """An open record file: one position block, so one current record and one place on
    a key. scan(), get(), insert() and update() all move it."""

    def __init__(self, name, mode="normal", owner=None):
        if isinstance(mode, str):
            if mode not in MODES:
                raise ValueError("unknown open mode %r (%s)" % (mode, ", ".join(MODES)))
            mode = MODES[mode]
        self.name = os.fsdecode(name)
        self._pos = ctypes.create_string_buffer(_call.POS_BLOCK_LEN)
        self._key = ctypes.create_string_buffer(_call.MAX_KEY_LEN)
        self._open = False
        owner_bytes = _as_bytes(owner, "the owner name") if owner is not None else b""
        if len(owner_bytes) > _MAX_DATA:
            raise ValueError("an owner name of %d bytes is too long" % len(owner_bytes))
        key = ctypes.create_string_buffer(_name_bytes(name), _call.MAX_KEY_LEN)
        data = ctypes.create_string_buffer(owner_bytes, max(len(owner_bytes), 1))
        status, _ = _call.call(_call.OPEN, self._pos, data, len(owner_bytes), key, mode)
        if status:
            raise Error(status, "open", self.name)
        self._open = True
        try:
            self._desc = self.stat()
        except BaseException:
            self.close()
            raise
        variable = self._desc["file_flags"] & 1
        self._data = ctypes.create_string_buffer(_MAX_DATA if variable
                                                 else self._desc["record_length"])
        self._key_lens = [sum(s["length"] for s in k["segments"]) for k in self._desc["keys"]]

    # ---- opening and closing ---------------------------------------------------------

    def __enter__(self):
        return self

    def __exit__(self, *exc):
        self.close()
        return False

    def __del__(self):
        # A file that is dropped open is closed, as Python's own files are.
        try:
            self.close()
        except Exception:  # noqa: BLE001 (nothing can be reported from here)
            pass

    def __repr__(self):
        return "<qavrec.File %r%s>" % (self.name, "" if self._open else " closed")

    @property
    def closed(self):
        return not self._open

    def close(self):
        """Closes the file; closing a closed file does nothing."""
        if not getattr(self, "_open", False):
            return
        self._open = False
        status, _ = _call.call(_call.CLOSE, self._pos, None, 0, None, 0)
        if status:
            raise Error(status, "close", self.name)

    # ---- the calls -------------------------------------------------------------------

    def _op(self, op, what, data=None, data_len=0, key_num=0):
        if not self._open:
            raise ValueError("%s: the record file is closed" % self.name)
        status, length = _call.call(op, self._pos, data, data_len, self._key, key_num)
        return status, length

    def _read(self, op, what, key_num, quiet=()):
        """A Get: the record, or None for a status in quiet."""
        status, length = self._op(op, what, self._data, len(self._data), key_num)
        if status in quiet:
            return None
        if status:
            raise Error(status, what, self.name)
        return self._data.raw[:length]

    def _check_key(self, key):
        if not isinstance(key, int) or not 0 <= key < len(self._key_lens):
            raise ValueError("%s has no key %r (keys 0 to %d)"
                             % (self.name, key, len(self._key_lens) - 1))

    def _key_value(self, value, key):
        self._check_key(key)
        raw = _as_bytes(value, "a key value")
        length = self._key_lens[key]
        if len(raw) > length:
            raise ValueError("key %d is %d bytes; the value has %d" % (key, length, len(raw)))
        # A shorter value stands for itself padded with spaces, as fixed text fields are.
        ctypes.memmove(self._key, raw.ljust(length, b" "), length)

    def _write(self, op, what, record):
        raw = _as_bytes(record, "a record")
        if len(raw) > len(self._data):
            raise ValueError("%s: a record of %d bytes is longer than the file's records "
                             "(%d)" % (self.name, len(raw), len(self._data)))
        ctypes.memmove(self._data, raw, len(raw))
        status, _ = self._op(op, what, self._data, len(raw))
        if status:
            raise Error(status, what, self.name)

    def scan(self, key=0, start=None, reverse=False):
        """Yields the records (bytes) along KEY in its order, or backwards with
        REVERSE; with START, from the first record whose key value is START or comes
        after it (before it, backwards). The walk moves the file's current record, so
        update() and delete() inside the loop act on the record just yielded."""
        if start is None:
            self._check_key(key)
            first = _call.GET_LAST if reverse else _call.GET_FIRST
        else:
            self._key_value(start, key)
            first = _call.GET_LESS_OR_EQUAL if reverse else _call.GET_GREATER_OR_EQUAL
        step = _call.GET_PREVIOUS if reverse else _call.GET_NEXT
        ends = (_call.END_OF_FILE, _call.KEY_NOT_FOUND)
        record = self._read(first, "scan", key, quiet=ends)
        while record is not None:
            yield record
            record = self._read(step, "scan", key, quiet=(_call.END_OF_FILE,))

    def get(self, value, key=0):
        """The record whose KEY has the value VALUE (bytes or str; a shorter value is
        padded with spaces). It becomes the current record. Error with status 4 when
        there is none."""
        self._key_value(value, key)
        return self._read(_call.GET_EQUAL, "get", key)

    def insert(self, record):
        """Inserts RECORD (bytes); it becomes the current record."""
        self._write(_call.INSERT, "insert", record)

    def update(self, record):
        """Replaces the current record (the last one read or inserted) with RECORD."""
        self._write(_call.UPDATE, "update", record)

    def delete(self):
        """Deletes the current record."""
        status, _ = self._op(_call.DELETE, "delete", self._data, 0)
        if status:
            raise Error(status, "delete", self.name)

    def stat(self):
        """The file's description as `recfile stat --json` shows it: record_length,
        page_size, file_flags, preallocate, keys (segments and distinct values),
        records, and collating_sequence and extension where the file has them."""
        area = ctypes.create_string_buffer(_MAX_DATA)
        extension = ctypes.create_string_buffer(_call.MAX_KEY_LEN)
        if not self._open:
            raise ValueError("%s: the record file is closed" % self.name)
        status, length = _call.call(_call.STAT, self._pos, area, _MAX_DATA, extension, 0)
        if status:
            raise Error(status, "stat", self.name)
        return _stat.describe(area.raw[:length], extension.raw)

    @contextlib.contextmanager
    def transaction(self):
        """A transaction over every file the program has open: ended when the block
        finishes, aborted when it raises (the exception goes on)."""
        _process_op(_call.BEGIN_TRANSACTION, "begin transaction")
        try:
            yield self
        except BaseException:
            _process_op(_call.ABORT_TRANSACTION, "abort transaction")
            raise
        _process_op(_call.END_TRANSACTION, "end transaction")


def _process_op(op, what):
    pos = ctypes.create_string_buffer(_call.POS_BLOCK_LEN)
    status, _ = _call.call(op, pos, None, 0, None, 0)
    if status:
        raise Error(status, what)
