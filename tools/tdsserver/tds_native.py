"""The compiled row encoder (native/, loaded with ctypes): the rows of a SELECT whose columns
are all declared, encoded as tds_types.Column encodes them, without a Python object for
each value. It hands a batch back ("fall back") when a value or an error is one it does
not reproduce exactly; the caller then goes on in Python from that batch."""

import ctypes

from tds_types import _FAST_LIMITS, _IPOWERS, _MAX_SCALE, _POWERS
from tds_wire import CODEC_936

_KINDS = {"int": 0, "float": 1, "bit": 2, "money": 3, "decimal": 4, "nvarchar": 5,
          "varchar": 6}
_NULL, _INTEGER, _REAL, _TEXT, _BLOB = range(5)
_c_int_p = ctypes.POINTER(ctypes.c_int)


def _gbk_table():
    """Every BMP code point's bytes under the server's VARCHAR codec, errors replaced."""
    table = bytearray()
    for cp in range(0x10000):
        data = chr(cp).encode(CODEC_936, "replace")
        if len(data) > 2:
            raise ValueError("a code point takes more than two bytes in " + CODEC_936)
        table += bytes([len(data)]) + data.ljust(2, b"\0")
    return bytes(table)


def _exact_scales():
    """How many scales from 0 have 10.0**s exactly 10**s: only there does dividing doubles
    give what Python's integer division gives."""
    n = 0
    while n <= _MAX_SCALE and _POWERS[n] == _IPOWERS[n]:
        n += 1
    return n


class Library:
    def __init__(self, path):
        lib = ctypes.CDLL(path)
        lib.qvrows_setup.argtypes = [ctypes.c_char_p, ctypes.c_size_t,
                                     ctypes.POINTER(ctypes.c_double),
                                     ctypes.POINTER(ctypes.c_double), ctypes.c_int]
        lib.qvrows_setup.restype = ctypes.c_int
        lib.qvrows_start.argtypes = [
            ctypes.c_char_p, ctypes.c_char_p, ctypes.c_int, ctypes.c_int,
            ctypes.POINTER(ctypes.c_char_p), _c_int_p, ctypes.POINTER(ctypes.c_int64),
            ctypes.POINTER(ctypes.c_double), ctypes.POINTER(ctypes.c_char_p), _c_int_p,
            ctypes.c_int, _c_int_p, _c_int_p, _c_int_p, _c_int_p]
        lib.qvrows_start.restype = ctypes.c_void_p
        lib.qvrows_next.argtypes = [ctypes.c_void_p, ctypes.c_int,
                                    ctypes.POINTER(ctypes.c_void_p),
                                    ctypes.POINTER(ctypes.c_size_t)]
        lib.qvrows_next.restype = ctypes.c_int
        lib.qvrows_end.argtypes = [ctypes.c_void_p]
        lib.qvrows_end.restype = None
        table = _gbk_table()
        count = _MAX_SCALE + 1
        powers = (ctypes.c_double * count)(*_POWERS)
        limits = (ctypes.c_double * count)(*_FAST_LIMITS)
        if lib.qvrows_setup(table, len(table), powers, limits, _exact_scales()) != 0:
            raise OSError("the row encoder refused its tables")
        self._lib = lib

    def start(self, path, sql, params, cols):
        """Rows for `sql` (SQLite text) on the catalog file `path`, or None when this path
        cannot take the statement (a parameter of another type, SQLite refused it)."""
        items = list(params.items())
        n = len(items)
        names = (ctypes.c_char_p * n)()
        types = (ctypes.c_int * n)()
        ints = (ctypes.c_int64 * n)()
        reals = (ctypes.c_double * n)()
        data = (ctypes.c_char_p * n)()
        sizes = (ctypes.c_int * n)()
        try:
            for i, (name, v) in enumerate(items):
                names[i] = name.encode("utf-8")
                t = type(v)
                if v is None:
                    types[i] = _NULL
                elif t is int:
                    if not -2**63 <= v < 2**63:
                        return None
                    types[i], ints[i] = _INTEGER, v
                elif t is float:
                    types[i], reals[i] = _REAL, v
                elif t is str or t is bytes:
                    raw = v.encode("utf-8") if t is str else v
                    types[i] = _TEXT if t is str else _BLOB
                    data[i], sizes[i] = raw, len(raw)
                else:
                    return None
        except UnicodeEncodeError:
            return None
        m = len(cols)
        kinds = (ctypes.c_int * m)(*[_KINDS[c.kind] for c in cols])
        csizes = (ctypes.c_int * m)(*[c.size for c in cols])
        scales = (ctypes.c_int * m)(*[c.scale for c in cols])
        nbytes = (ctypes.c_int * m)(*[getattr(c, "_nbytes", 0) for c in cols])
        text = sql.encode("utf-8")
        handle = self._lib.qvrows_start(path.encode("utf-8"), text, len(text), n, names,
                                        types, ints, reals, data, sizes, m, kinds, csizes,
                                        scales, nbytes)
        if not handle:
            return None
        return Rows(self._lib, handle)


class Rows:
    def __init__(self, lib, handle):
        self._lib = lib
        self._handle = handle
        self._ptr = ctypes.c_void_p()
        self._size = ctypes.c_size_t()

    def append(self, out, max_rows):
        """Appends the ROW tokens of up to `max_rows` rows to `out`: their count (0 at the
        end), or None when Python must take this batch over (nothing is appended then)."""
        n = self._lib.qvrows_next(self._handle, max_rows, ctypes.byref(self._ptr),
                                  ctypes.byref(self._size))
        if n < 0:
            return None
        if self._size.value:
            out += (ctypes.c_char * self._size.value).from_address(self._ptr.value)
        return n

    def close(self):
        if self._handle:
            self._lib.qvrows_end(self._handle)
            self._handle = None
