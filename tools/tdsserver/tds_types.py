"""Column types: from a declared SQLite column type to TDS metadata and row values, and
RPC parameter values from the wire back to Python."""

import datetime
import decimal
import math
import operator
import re
import struct
from itertools import repeat

from tds_wire import CODEC_936, COLLATION_936, ProtocolError

_DECL_RE = re.compile(r"^\s*([A-Za-z]+)\s*(?:\(\s*(\d+|MAX)\s*(?:,\s*(\d+)\s*)?\))?", re.I)
_FLAGS = struct.pack("<IH", 0, 0x0009)  # user type 0; nullable, updatable


def _decimal_bytes(precision):
    if precision <= 9:
        return 5
    if precision <= 19:
        return 9
    if precision <= 28:
        return 13
    return 17


_INT4 = struct.Struct("<Bi")
_INT8 = struct.Struct("<Bq")
_FLOAT = struct.Struct("<Bd")
_MONEY = struct.Struct("<BiI")
# DECIMAL values whose magnitude fits four or eight bytes: length, sign, magnitude.
_DEC4 = struct.Struct("<BBI")
_DEC8 = struct.Struct("<BBQ")
# The two-byte length before a text value, looked up rather than packed for each value.
_LENGTHS = [struct.pack("<H", n) for n in range(8001)]
_NULL_TEXT = b"\xff\xff"
_NoneType = type(None)
# A column's texts are encoded as one string with a separator between values and split
# again. U+0007 is 07 00 in UTF-16-LE; the pair can also start inside a character only when
# some character is U+07xx, so the split is trusted only when it finds exactly one separator
# between each two values. GBK bytes hold 00 only for U+0000 itself.
_SEP16, _SEP16_BYTES = "\x07", b"\x07\x00"
_SEP936, _SEP936_BYTES = "\x00", b"\x00"

_MAX_SCALE = 38
_POWERS = [10.0**s for s in range(_MAX_SCALE + 1)]
_IPOWERS = [10**s for s in range(_MAX_SCALE + 1)]
# Below these magnitudes a double's spacing is under a quarter of 10**-scale, so at most one
# number with `scale` decimals reads back as a given double, and the shortest repr of that
# double lies within a quarter unit of it: u / 10**scale == v proves u is what repr gives.
_FAST_LIMITS = [2.0**(math.floor(52 - s * math.log2(10)) - 1) for s in range(_MAX_SCALE + 1)]


def _units(v, scale):
    """The value as an integer count of 10**-scale, rounded half to even; exact for stored
    decimals (SQLite keeps them as doubles or integers)."""
    if type(v) is int:
        return v * 10**scale
    if type(v) is float:
        limit = _FAST_LIMITS[scale]
        if -limit < v < limit:
            u = round(v * _POWERS[scale])
            if u / _IPOWERS[scale] == v:
                return u
        text = repr(v)
        whole, _, frac = text.partition(".")
        if len(frac) <= scale and "e" not in text and whole.lstrip("-").isdigit():
            return int(whole + frac.ljust(scale, "0"))
    d = _to_decimal(v).scaleb(scale)
    return int(d.to_integral_value(decimal.ROUND_HALF_EVEN))


def _column_units(values, kinds, scale):
    """_units of each value, or None when a value is not a number."""
    values = tuple(values)
    if kinds <= {int}:
        mult = _IPOWERS[scale]
        return [v * mult for v in values]
    if kinds <= {int, float}:
        # Whole numbers under the limit also come out exact: v * 10**scale stays below 2**51.
        limit = _FAST_LIMITS[scale]
        if -limit < min(values) and max(values) < limit:
            try:
                units = list(map(round, map(operator.mul, values, repeat(_POWERS[scale]))))
            except (ValueError, OverflowError):  # NaN hides from min and max
                units = None
            if (units is not None and
                    tuple(map(operator.truediv, units, repeat(_IPOWERS[scale]))) == values):
                return units
        return [_units(v, scale) for v in values]
    return None


def _to_decimal(value):
    if isinstance(value, decimal.Decimal):
        return value
    if isinstance(value, float):
        # repr is the shortest text that reads back as the same double: exact for stored
        # decimals with up to 15 significant digits.
        return decimal.Decimal(repr(value))
    if isinstance(value, bytes):
        value = value.decode("ascii")
    return decimal.Decimal(value)


class Column:
    """One result column: how it is described in COLMETADATA and how its values are sent."""

    def __init__(self, name, kind, size=0, precision=0, scale=0):
        self.name = name
        self.kind = kind
        self.size = size
        self.precision = precision
        self.scale = scale
        self.encode = getattr(self, "_enc_" + kind)
        self._fixed = getattr(self, "_fixed_" + kind, None)
        self._encode_all = getattr(self, "_all_" + kind, None)
        if kind == "decimal":
            self._nbytes = _decimal_bytes(precision)

    def metadata(self):
        from tds_wire import b_varchar
        k = self.kind
        if k == "int":
            t = bytes([0x26, self.size])
        elif k == "float":
            t = bytes([0x6D, 8])
        elif k == "money":
            t = bytes([0x6E, 8])
        elif k == "bit":
            t = bytes([0x68, 1])
        elif k == "decimal":
            t = bytes([0x6A, self._nbytes, self.precision, self.scale])
        elif k == "nvarchar":
            t = b"\xe7" + struct.pack("<H", self.size * 2) + COLLATION_936
        else:
            t = b"\xa7" + struct.pack("<H", self.size) + COLLATION_936
        return _FLAGS + t + b_varchar(self.name[:255])

    def fixed_fields(self, values):
        """For a column of fixed-width values without NULLs: the struct format of one value
        and the sequences of its fields, so neighbouring columns can be packed in one call.
        None when the values take another path (see encode_column)."""
        fast = self._fixed
        if fast is None or not values:
            return None
        try:
            return fast(values, set(map(type, values)))
        except (ArithmeticError, ValueError):
            return None

    def encode_column(self, values):
        """A column's values as parts: a list of equal-length sequences whose items at one
        index, joined, are the bytes encode gives for that value. Values of the usual Python
        types go through a whole-column path; anything else, or a value that cannot be sent,
        takes encode for each value."""
        fixed = self.fixed_fields(values)
        if fixed is not None:
            try:
                return [list(map(struct.Struct("<" + fixed[0]).pack, *fixed[1]))]
            except (struct.error, OverflowError):
                pass
        fast = self._encode_all
        if fast is not None and values:
            try:
                got = fast(values)
            except (ArithmeticError, ValueError, struct.error):
                got = None
            if got is not None:
                return got
        enc = self.encode
        return [[enc(v) for v in values]]

    def _fixed_int(self, values, kinds):
        if not kinds <= {int}:
            return None
        return ("Bi" if self.size == 4 else "Bq"), [repeat(self.size), values]

    def _fixed_float(self, values, kinds):
        if not kinds <= {int, float}:
            return None
        return "Bd", [repeat(8), values]

    def _fixed_bit(self, values, kinds):
        if not kinds <= {int, float}:
            return None
        return "BB", [repeat(1), list(map(operator.truth, values))]

    def _fixed_money(self, values, kinds):
        units = _column_units(values, kinds, 4)
        if units is None:
            return None
        # MONEY goes as its high 32 bits, then its low 32 bits.
        return "BiI", [repeat(8), list(map(operator.rshift, units, repeat(32))),
                       list(map(operator.and_, units, repeat(0xFFFFFFFF)))]

    def _fixed_decimal(self, values, kinds):
        n = self._nbytes
        if n not in (5, 9):
            return None
        units = _column_units(values, kinds, self.scale)
        if units is None:
            return None
        fmt = "BBI" if n == 5 else "BBQ"
        if min(units) >= 0:
            return fmt, [repeat(n), repeat(1), units]
        return fmt, [repeat(n), list(map(operator.ge, units, repeat(0))), list(map(abs, units))]

    def _all_decimal(self, values):
        units = _column_units(values, set(map(type, values)), self.scale)
        if units is None:
            return None
        n = self._nbytes
        pos, neg, width = bytes([n, 1]), bytes([n, 0]), n - 1
        return [[pos + u.to_bytes(width, "little") if u >= 0
                 else neg + (-u).to_bytes(width, "little") for u in units]]

    def _all_nvarchar(self, values):
        return _texts(values, self.size * 2, "utf-16-le", "strict", _SEP16, _SEP16_BYTES)

    def _all_varchar(self, values):
        return _texts(values, self.size, CODEC_936, "replace", _SEP936, _SEP936_BYTES)

    # Row values: each returns the bytes of one value, NULL included.
    def _enc_int(self, v):
        if v is None:
            return b"\x00"
        if self.size == 4:
            return _INT4.pack(4, int(v))
        return _INT8.pack(8, int(v))

    def _enc_float(self, v):
        if v is None:
            return b"\x00"
        return _FLOAT.pack(8, float(v))

    def _enc_bit(self, v):
        if v is None:
            return b"\x00"
        return b"\x01\x01" if v else b"\x01\x00"

    def _enc_money(self, v):
        if v is None:
            return b"\x00"
        units = _units(v, 4)
        return _MONEY.pack(8, units >> 32, units & 0xFFFFFFFF)

    def _enc_decimal(self, v):
        if v is None:
            return b"\x00"
        units = _units(v, self.scale)
        n = self._nbytes
        mag = abs(units).to_bytes(n - 1, "little")  # OverflowError when out of precision
        return bytes([n, 0 if units < 0 else 1]) + mag

    def _enc_nvarchar(self, v):
        if v is None:
            return b"\xff\xff"
        if isinstance(v, bytes):
            v = v.hex()
        data = str(v).encode("utf-16-le")[:self.size * 2]
        return struct.pack("<H", len(data)) + data

    def _enc_varchar(self, v):
        if v is None:
            return b"\xff\xff"
        data = v if isinstance(v, bytes) else str(v).encode(CODEC_936, "replace")
        data = data[:self.size]
        return struct.pack("<H", len(data)) + data


def _texts(values, limit, codec, errors, sep, sep_bytes):
    """Length-prefixed texts (NULL for None), each cut to `limit` bytes: the prefixes and
    the encoded texts as two parts; None when a value is not text."""
    texts, nulls = values, False
    try:
        joined = sep.join(texts)
    except TypeError:
        if not set(map(type, values)) <= {str, _NoneType}:
            return None
        texts, nulls = ["" if v is None else v for v in values], True
        joined = sep.join(texts)
    datas = joined.encode(codec, errors).split(sep_bytes)
    if len(datas) != len(values):  # a separator inside a value: one at a time
        datas = [t.encode(codec, errors) for t in texts]
    lens = list(map(len, datas))
    if max(lens) > limit:
        datas = [d[:limit] for d in datas]
        lens = list(map(len, datas))
    lengths = list(map(_LENGTHS.__getitem__, lens))
    if nulls:
        lengths = [_NULL_TEXT if v is None else n for v, n in zip(values, lengths)]
    return [lengths, datas]


def column_for(name, decltype, values):
    """Chooses the column's type from its declared type, or else from the values it holds."""
    col = declared_column(name, decltype)
    if col is not None:
        return col
    kinds = {type(v) for v in values if v is not None}
    if kinds == {int}:
        small = all(v is None or -2**31 <= v < 2**31 for v in values)
        return Column(name, "int", 4 if small else 8)
    if kinds and kinds <= {int, float}:
        return Column(name, "float")
    return Column(name, "nvarchar", 4000)


def declared_column(name, decltype):
    """The column its declared type alone decides, or None when the values must."""
    m = _DECL_RE.match(decltype or "")
    if m:
        base = m.group(1).upper()
        size = m.group(2)
        size = 0 if size is None else (-1 if size.upper() == "MAX" else int(size))
        scale = int(m.group(3) or 0)
        if base in ("NVARCHAR", "NCHAR", "NTEXT"):
            return Column(name, "nvarchar", 4000 if size <= 0 or size > 4000 else size)
        if base in ("VARCHAR", "CHAR", "TEXT"):
            return Column(name, "varchar", 8000 if size <= 0 or size > 8000 else size)
        if base in ("INT", "INTEGER", "SMALLINT", "TINYINT"):
            return Column(name, "int", 4)
        if base == "BIGINT":
            return Column(name, "int", 8)
        if base in ("FLOAT", "REAL", "DOUBLE"):
            return Column(name, "float")
        if base in ("MONEY", "SMALLMONEY"):
            return Column(name, "money")
        if base == "BIT":
            return Column(name, "bit")
        if base in ("DECIMAL", "NUMERIC"):
            precision = size if 1 <= size <= 38 else 18
            return Column(name, "decimal", precision=precision, scale=min(scale, precision))
    return None


# --- RPC parameters -------------------------------------------------------------------------

class Reader:
    def __init__(self, data, pos=0):
        self.data = data
        self.pos = pos

    def take(self, n):
        if self.pos + n > len(self.data):
            raise ProtocolError("message ends inside a value")
        out = self.data[self.pos:self.pos + n]
        self.pos += n
        return out

    def byte(self):
        return self.take(1)[0]

    def unpack(self, fmt):
        return struct.unpack(fmt, self.take(struct.calcsize(fmt)))

    def b_varchar(self):
        return self.take(self.byte() * 2).decode("utf-16-le", "replace")

    def at_end(self):
        return self.pos >= len(self.data)


_FIXED = {0x30: "<B", 0x34: "<h", 0x38: "<i", 0x7F: "<q", 0x3B: "<f", 0x3E: "<d", 0x32: "<B"}
_CHAR_TYPES = {0xA7, 0xAF, 0x27, 0x2F}  # VARCHAR, CHAR and their old short forms
_NCHAR_TYPES = {0xE7, 0xEF}
_BIN_TYPES = {0xA5, 0xAD, 0x25, 0x2D}


def _plp(r):
    total = r.unpack("<Q")[0]
    if total == 0xFFFFFFFFFFFFFFFF:
        return None
    parts = []
    while True:
        n = r.unpack("<I")[0]
        if n == 0:
            break
        parts.append(r.take(n))
    return b"".join(parts)


def read_param_value(r):
    """Reads TYPE_INFO and the value of one RPC parameter; returns a Python value."""
    t = r.byte()
    if t in _FIXED:
        v = r.unpack(_FIXED[t])[0]
        return bool(v) if t == 0x32 else v
    if t in (0x26, 0x68, 0x6D, 0x6E):  # INTN, BITN, FLTN, MONEYN
        r.byte()
        n = r.byte()
        if n == 0:
            return None
        raw = r.take(n)
        if t == 0x26:
            return int.from_bytes(raw, "little", signed=True)
        if t == 0x68:
            return bool(raw[0])
        if t == 0x6D:
            return struct.unpack("<f" if n == 4 else "<d", raw)[0]
        if n == 4:
            units = struct.unpack("<i", raw)[0]
        else:
            hi, lo = struct.unpack("<iI", raw)
            units = (hi << 32) | lo
        return decimal.Decimal(units).scaleb(-4)
    if t in (0x6A, 0x6C, 0x37, 0x3F):  # DECIMALN, NUMERICN
        r.byte()
        r.byte()
        scale = r.byte()
        n = r.byte()
        if n == 0:
            return None
        raw = r.take(n)
        units = int.from_bytes(raw[1:], "little")
        d = decimal.Decimal(units).scaleb(-scale)
        return d if raw[0] else -d
    if t in _CHAR_TYPES or t in _NCHAR_TYPES or t in _BIN_TYPES:
        if t in (0x27, 0x2F, 0x25, 0x2D):
            r.byte()
            n = r.byte()
            raw = None if n == 0xFF else r.take(n)
        else:
            maxlen = r.unpack("<H")[0]
            if t not in _BIN_TYPES:
                r.take(5)
            if maxlen == 0xFFFF:
                raw = _plp(r)
            else:
                n = r.unpack("<H")[0]
                raw = None if n == 0xFFFF else r.take(n)
        if raw is None:
            return None
        if t in _NCHAR_TYPES:
            return raw.decode("utf-16-le", "replace")
        if t in _CHAR_TYPES:
            return raw.decode(CODEC_936, "replace")
        return raw
    if t in (0x63, 0x23, 0x22):  # NTEXT, TEXT, IMAGE
        r.unpack("<I")
        if t != 0x22:
            r.take(5)
        n = r.unpack("<I")[0]
        if n == 0xFFFFFFFF:
            return None
        raw = r.take(n)
        if t == 0x63:
            return raw.decode("utf-16-le", "replace")
        return raw.decode(CODEC_936, "replace") if t == 0x23 else raw
    if t in _TIME_TYPES:
        return _read_time(r, t)
    raise ProtocolError("parameter type 0x%02X is not supported" % t)


_TIME_TYPES = {0x6F, 0x28, 0x29, 0x2A, 0x2B}
_EPOCH_1900 = datetime.datetime(1900, 1, 1)
_DATE_ONE = datetime.date(1, 1, 1)


def _read_time(r, t):
    """Date and time parameters, as the ISO text SQLite compares and sorts correctly."""
    scale = 0
    if t == 0x6F:
        r.byte()
    elif t != 0x28:
        scale = r.byte()
    n = r.byte()
    if n == 0:
        return None
    raw = r.take(n)
    if t == 0x6F:
        if n == 4:
            days, minutes = struct.unpack("<HH", raw)
            value = _EPOCH_1900 + datetime.timedelta(days=days, minutes=minutes)
        else:
            days, ticks = struct.unpack("<iI", raw)
            value = _EPOCH_1900 + datetime.timedelta(days=days, milliseconds=ticks * 10 / 3)
        return value.isoformat(" ", "milliseconds")
    pos = 0
    seconds = None
    if t != 0x28:
        tlen = {0x29: n, 0x2A: n - 3, 0x2B: n - 5}[t]  # time bytes before date and offset
        units = int.from_bytes(raw[:tlen], "little")
        seconds = decimal.Decimal(units).scaleb(-scale)
        pos = tlen
    date = None
    if t != 0x29:
        date = _DATE_ONE + datetime.timedelta(days=int.from_bytes(raw[pos:pos + 3], "little"))
    if seconds is None:
        return date.isoformat()
    whole = int(seconds)
    clock = "%02d:%02d:%02d" % (whole // 3600, whole // 60 % 60, whole % 60)
    frac = seconds - whole
    if frac:
        clock += str(frac)[1:]
    return clock if date is None else "%s %s" % (date.isoformat(), clock)
