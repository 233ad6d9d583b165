"""Column types: from a declared SQLite column type to TDS metadata and row values, and
RPC parameter values from the wire back to Python."""

import datetime
import decimal
import re
import struct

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
# The two-byte length before a text value, looked up rather than packed for each value.
_LENGTHS = [struct.pack("<H", n) for n in range(8001)]
_NULL_TEXT = b"\xff\xff"
_NoneType = type(None)


def _units(v, scale):
    """The value as an integer count of 10**-scale, rounded half to even; exact for stored
    decimals (SQLite keeps them as doubles or integers)."""
    if type(v) is int:
        return v * 10**scale
    if type(v) is float:
        text = repr(v)
        whole, _, frac = text.partition(".")
        if len(frac) <= scale and "e" not in text and whole.lstrip("-").isdigit():
            return int(whole + frac.ljust(scale, "0"))
    d = _to_decimal(v).scaleb(scale)
    return int(d.to_integral_value(decimal.ROUND_HALF_EVEN))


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

    def encode_column(self, values):
        """The bytes of each of a column's values, as encode gives them one by one. Values of
        the usual Python types go through a whole-column path; anything else, or a value
        that cannot be sent, takes encode for each value."""
        fast = self._encode_all
        if fast is not None:
            got = fast(values, set(map(type, values)))
            if got is not None:
                return got
        enc = self.encode
        return [enc(v) for v in values]

    def _all_int(self, values, kinds):
        if not kinds <= {int}:
            return None
        pack, width = (_INT4.pack, 4) if self.size == 4 else (_INT8.pack, 8)
        try:
            return [pack(width, v) for v in values]
        except struct.error:
            return None

    def _all_float(self, values, kinds):
        if not kinds <= {int, float}:
            return None
        pack = _FLOAT.pack
        try:
            return [pack(8, v) for v in values]
        except (OverflowError, struct.error):
            return None

    def _all_money(self, values, kinds):
        if kinds <= {int}:
            units = [v * 10000 for v in values]
        elif kinds <= {int, float}:
            units = [_units(v, 4) for v in values]
        else:
            return None
        pack = _MONEY.pack
        try:
            return [pack(8, u >> 32, u & 0xFFFFFFFF) for u in units]
        except struct.error:
            return None

    def _all_decimal(self, values, kinds):
        scale = self.scale
        if kinds <= {int}:
            mult = 10**scale
            units = [v * mult for v in values]
        elif kinds <= {int, float}:
            units = [_units(v, scale) for v in values]
        else:
            return None
        n = self._nbytes
        pos, neg, width = bytes([n, 1]), bytes([n, 0]), n - 1
        try:
            return [pos + u.to_bytes(width, "little") if u >= 0
                    else neg + (-u).to_bytes(width, "little") for u in units]
        except OverflowError:
            return None

    def _all_nvarchar(self, values, kinds):
        if not kinds <= {str, _NoneType}:
            return None
        return _texts([None if v is None else v.encode("utf-16-le") for v in values],
                      self.size * 2)

    def _all_varchar(self, values, kinds):
        if not kinds <= {str, _NoneType}:
            return None
        return _texts([None if v is None else v.encode(CODEC_936, "replace") for v in values],
                      self.size)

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


def _texts(datas, limit):
    """Length-prefixed texts (NULL for None), each cut to `limit` bytes."""
    lengths = _LENGTHS
    if max(map(len, filter(None, datas)), default=0) > limit:
        datas = [None if d is None else d[:limit] for d in datas]
    return [_NULL_TEXT if d is None else lengths[len(d)] + d for d in datas]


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
