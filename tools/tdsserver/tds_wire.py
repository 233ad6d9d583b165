"""TDS 7.4 framing and the tokens the server sends: packets, login, messages, DONE."""

import struct

PKT_SQL_BATCH = 0x01
PKT_RPC = 0x03
PKT_REPLY = 0x04
PKT_ATTENTION = 0x06
PKT_LOGIN7 = 0x10
PKT_PRELOGIN = 0x12

STATUS_EOM = 0x01

DONE_FINAL = 0x00
DONE_MORE = 0x01
DONE_ERROR = 0x02
DONE_COUNT = 0x10
DONE_ATTN = 0x20

TOKEN_DONE = 0xFD
TOKEN_DONEPROC = 0xFE
TOKEN_DONEINPROC = 0xFF

CMD_SELECT = 0xC1

TDS74 = 0x74000004
ENCRYPT_NOT_SUP = 0x02

# Chinese_PRC_CI_AS: LCID 0x0804 with ignore-case, -kana and -width flags, sort id 0; code
# page 936, so VARCHAR bytes on the wire are GBK.
COLLATION_936 = bytes([0x04, 0x08, 0xD0, 0x00, 0x00])
CODEC_936 = "gbk"

SERVER_NAME = "QVTDS"
SERVER_VERSION = (16, 0, 1000)


class ProtocolError(Exception):
    pass


def packets(payload, packet_size, ptype=PKT_REPLY, eom=True, first=1):
    """Splits one message (or a part of it, whose first packet is number `first`) into
    packets of at most packet_size bytes."""
    body = packet_size - 8
    out = bytearray()
    n = max(1, (len(payload) + body - 1) // body)
    for i in range(n):
        chunk = payload[i * body:(i + 1) * body]
        status = STATUS_EOM if (eom and i == n - 1) else 0
        out += struct.pack(">BBHHBB", ptype, status, len(chunk) + 8, 0, (first + i) & 0xFF, 0)
        out += chunk
    return bytes(out)


def b_varchar(text):
    data = text.encode("utf-16-le")[:510]
    return bytes([len(data) // 2]) + data


def us_varchar(text):
    data = text.encode("utf-16-le")[:131070]
    return struct.pack("<H", len(data) // 2) + data


def _token_with_length(token, body):
    return bytes([token]) + struct.pack("<H", len(body)) + body


def env_change_text(kind, new, old=""):
    return _token_with_length(0xE3, bytes([kind]) + b_varchar(new) + b_varchar(old))


def env_change_bytes(kind, new, old=b""):
    return _token_with_length(0xE3, bytes([kind, len(new)]) + new + bytes([len(old)]) + old)


def message(number, text, severity=16, state=1, info=False, line=1):
    body = struct.pack("<iBB", number, state, severity) + us_varchar(text)
    body += b_varchar(SERVER_NAME) + b_varchar("") + struct.pack("<i", line)
    return _token_with_length(0xAB if info else 0xAA, body)


def login_ack():
    major, minor, build = SERVER_VERSION
    body = bytes([1]) + struct.pack(">I", TDS74) + b_varchar("Quorvel test server")
    body += bytes([major, minor, build >> 8, build & 0xFF])
    return _token_with_length(0xAD, body)


def done(status=DONE_FINAL, count=None, token=TOKEN_DONE, cmd=0):
    if count is not None:
        status |= DONE_COUNT
    return struct.pack("<BHHQ", token, status, cmd, count or 0)


def return_status(value=0):
    return struct.pack("<Bi", 0x79, value)


def prelogin_reply():
    major, minor, build = SERVER_VERSION
    options = [
        (0x00, struct.pack(">BBHH", major, minor, build, 0)),  # version
        (0x01, bytes([ENCRYPT_NOT_SUP])),
        (0x02, b"\x00"),  # instance: accepted
        (0x04, b"\x00"),  # MARS off
    ]
    offset = len(options) * 5 + 1
    head, data = bytearray(), bytearray()
    for tag, value in options:
        head += struct.pack(">BHH", tag, offset + len(data), len(value))
        data += value
    return bytes(head) + b"\xff" + bytes(data)


class Login:
    def __init__(self, tds_version, packet_size, user, password, database, app, host):
        self.tds_version = tds_version
        self.packet_size = packet_size
        self.user = user
        self.password = password
        self.database = database
        self.app = app
        self.host = host


def _unscramble(data):
    out = bytearray()
    for b in data:
        b ^= 0xA5
        out.append(((b >> 4) | (b << 4)) & 0xFF)
    return bytes(out)


def parse_login7(p):
    if len(p) < 94:
        raise ProtocolError("short LOGIN7")
    _, tds_version, packet_size = struct.unpack_from("<III", p, 0)

    def field(pos, scrambled=False):
        off, count = struct.unpack_from("<HH", p, pos)
        raw = p[off:off + count * 2]
        if len(raw) != count * 2:
            raise ProtocolError("LOGIN7 field outside the packet")
        if scrambled:
            raw = _unscramble(raw)
        return raw.decode("utf-16-le", "replace")

    return Login(tds_version, packet_size, field(40), field(44, True), field(68), field(48),
                 field(36))
