#!/usr/bin/python3
"""A small TDS 7.4 server on SQLite files, for tests and the demo.

    tds_server.py --host 127.0.0.1 --port 0 --data DIR --user USER
                  (--password PASS | --password-env NAME) [--port-file FILE] [--log FILE]
                  [--native LIBRARY]

Each catalog is DIR/<file name from catalogs.catalog_file_name>.sqlite. DIR/faults.json, read
afresh for every request, breaks things on purpose:
    {"match": "from store", "drop_after_rows": 100}   close the link after 100 rows
    {"match": "from store", "stall_seconds": 20}      wait before answering (cancel works)
    {"stall": true}                                   the same for 30 seconds
"match" is compared case-insensitively with the request's SQL; without it every request matches.
"""

import argparse
import itertools
import json
import os
import select
import signal
import socket
import sqlite3
import struct
import sys
import threading
import time
import urllib.parse

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))

import tds_wire as w  # noqa: E402
from catalogs import catalog_path  # noqa: E402
from tds_sql import Dropped, Executor, SqlError  # noqa: E402
from tds_types import Reader, read_param_value  # noqa: E402

PROC_NAMES = {"sp_executesql": 10, "sp_prepare": 11, "sp_execute": 12, "sp_prepexec": 13,
              "sp_unprepare": 15}
DEFAULT_CATALOG = "master"
STALL_DEFAULT = 30.0  # {"stall": true}: longer than any query time limit a test sets


class Closed(Exception):
    pass


class Server:
    def __init__(self, data_dir, user, password, log, native=None):
        self.data_dir = data_dir
        self.native = native  # tds_native.Library: the compiled row encoder, if given
        self.user = user
        self.password = password
        self.log_file = log
        self._log_lock = threading.Lock()
        self._spids = itertools.count(51)

    def log(self, text):
        if self.log_file:
            with self._log_lock:
                self.log_file.write("%.3f %s\n" % (time.time(), text))
                self.log_file.flush()

    def next_spid(self):
        return next(self._spids)

    def faults(self):
        try:
            with open(os.path.join(self.data_dir, "faults.json"), encoding="utf-8") as f:
                fault = json.load(f)
            return fault if isinstance(fault, dict) else None
        except (OSError, ValueError):
            return None

    def open_catalog(self, name):
        """A read-only connection to the catalog, or None when it does not exist."""
        try:
            path = catalog_path(self.data_dir, name)
        except ValueError:
            return None
        if not os.path.isfile(path):
            if name.lower() == DEFAULT_CATALOG:
                return sqlite3.connect(":memory:", check_same_thread=False)
            return None
        uri = "file:%s?mode=ro" % urllib.parse.quote(os.path.abspath(path))
        return sqlite3.connect(uri, uri=True, check_same_thread=False)


class Session:
    def __init__(self, server, sock, peer):
        self.server = server
        self.sock = sock
        self.peer = peer
        self.spid = server.next_spid()
        self.packet_size = 4096
        self._packet_no = 1  # the next packet's number in the reply being sent
        self.catalog = ""
        self.db = None
        self.prepared = {}
        self._handles = itertools.count(1)
        self.executor = Executor(self, server.native)

    # --- socket --------------------------------------------------------------------------
    def _recv_exact(self, n):
        buf = bytearray()
        while len(buf) < n:
            chunk = self.sock.recv(n - len(buf))
            if not chunk:
                raise Closed()
            buf += chunk
        return bytes(buf)

    def read_message(self):
        """One whole client message: (packet type, payload)."""
        payload = bytearray()
        while True:
            ptype, status, length = struct.unpack(">BBH", self._recv_exact(4))
            self._recv_exact(4)
            if length < 8:
                raise w.ProtocolError("bad packet length")
            payload += self._recv_exact(length - 8)
            if len(payload) > 64 * 1024 * 1024:
                raise w.ProtocolError("message too large")
            if status & w.STATUS_EOM:
                return ptype, bytes(payload)

    def send(self, payload, eom=True, first=1):
        self.sock.sendall(w.packets(payload, self.packet_size, eom=eom, first=first))

    def _flush(self, out, keep=13):
        """Sends the whole packets at the head of a reply still being built, keeping back
        `keep` bytes so the last DONE can still be changed."""
        body = self.packet_size - 8
        n = (len(out) - keep) // body
        if n > 0:
            self.send(out[:n * body], eom=False, first=self._packet_no)
            del out[:n * body]
            self._packet_no += n

    # --- catalogs ------------------------------------------------------------------------
    def use_catalog(self, name):
        db = self.server.open_catalog(name)
        if db is None:
            raise SqlError(911, "Database '%s' does not exist. Make sure that the name is "
                           "entered correctly." % name)
        if self.db is not None:
            self.db.close()
        old, self.db, self.catalog = self.catalog, db, name
        return (w.env_change_text(1, name, old) +
                w.message(5701, "Changed database context to '%s'." % name, 0, 1, True))

    # --- conversation --------------------------------------------------------------------
    def run(self):
        try:
            if self.login():
                self.serve()
        except (Closed, ConnectionError, TimeoutError):
            pass
        except (w.ProtocolError, OSError) as e:
            self.server.log("spid %d: %s" % (self.spid, e))
        finally:
            try:
                self.sock.close()
            except OSError:
                pass
            if self.db is not None:
                self.db.close()

    def login(self):
        ptype, payload = self.read_message()
        if ptype == w.PKT_PRELOGIN:
            self.send(w.prelogin_reply())
            ptype, payload = self.read_message()
        if ptype != w.PKT_LOGIN7:
            raise w.ProtocolError("expected LOGIN7, got packet type %d" % ptype)
        login = w.parse_login7(payload)
        self.server.log("spid %d: login user=%r database=%r app=%r tds=%08x packet=%d" % (
            self.spid, login.user, login.database, login.app, login.tds_version,
            login.packet_size))
        if login.user != self.server.user or login.password != self.server.password:
            self.send(w.message(18456, "Login failed for user '%s'." % login.user, 14) +
                      w.done(w.DONE_ERROR))
            return False
        name = login.database or DEFAULT_CATALOG
        self.db = self.server.open_catalog(name)
        if self.db is None:
            self.send(w.message(4060, 'Cannot open database "%s" requested by the login. The '
                                'login failed.' % name, 11) + w.done(w.DONE_ERROR))
            return False
        self.catalog = name
        size = login.packet_size if 512 <= login.packet_size <= 32767 else 4096
        reply = (w.env_change_text(1, name, DEFAULT_CATALOG) +
                 w.env_change_bytes(7, w.COLLATION_936) +
                 w.env_change_text(2, "us_english") +
                 w.login_ack() +
                 w.env_change_text(4, str(size), "4096") +
                 w.done())
        self.send(reply)
        self.packet_size = size
        return True

    def serve(self):
        while True:
            ptype, payload = self.read_message()
            if ptype == w.PKT_ATTENTION:
                self.send(w.done(w.DONE_ATTN))
            elif ptype == w.PKT_SQL_BATCH:
                sql = _skip_headers(payload).decode("utf-16-le", "replace")
                self.server.log("spid %d: batch %r" % (self.spid, sql))
                if not self.answer(sql, {}, False):
                    return
            elif ptype == w.PKT_RPC:
                if not self.rpc(_skip_headers(payload)):
                    return
            else:
                self.server.log("spid %d: packet type %d ignored" % (self.spid, ptype))
                self.send(w.message(50000, "Unsupported request.") + w.done(w.DONE_ERROR))

    def answer(self, sql, params, in_proc, tail=b""):
        """Runs a request under the fault switch; False when the link is gone."""
        fault = self.server.faults()
        drop_after = None
        if fault and str(fault.get("match", "")).lower() in sql.lower():
            stall = float(fault.get("stall_seconds", 0) or 0)
            if not stall and fault.get("stall") is True:
                stall = STALL_DEFAULT
            if stall > 0 and self.wait_for_attention(stall):
                self.send(w.done(w.DONE_ATTN))
                return True
            if fault.get("drop_after_rows") is not None:
                drop_after = int(fault["drop_after_rows"])
        self._packet_no = 1
        try:
            tokens, _ = self.executor.run(sql, params, in_proc, drop_after, flush=self._flush)
        except Dropped as d:
            self.send(d.payload, eom=False, first=self._packet_no)
            self.sock.shutdown(socket.SHUT_RDWR)
            return False
        if tail:
            # Output parameters go before the final DONEPROC.
            tokens = tokens[:-13] + tail + tokens[-13:]
        self.send(tokens, first=self._packet_no)
        return True

    def wait_for_attention(self, seconds):
        """Sleeps up to `seconds`; True when the client cancelled meanwhile."""
        end = time.monotonic() + seconds
        while True:
            left = end - time.monotonic()
            if left <= 0:
                return False
            ready, _, _ = select.select([self.sock], [], [], left)
            if ready:
                ptype, _ = self.read_message()
                if ptype == w.PKT_ATTENTION:
                    return True

    def rpc(self, body):
        r = Reader(body)
        n = r.unpack("<H")[0]
        if n == 0xFFFF:
            proc = r.unpack("<H")[0]
        else:
            proc = PROC_NAMES.get(r.take(n * 2).decode("utf-16-le", "replace").lower(), -1)
        r.unpack("<H")  # option flags
        params = []
        while not r.at_end() and r.data[r.pos] not in (0x80, 0xFF):
            name = r.b_varchar()
            status = r.byte()
            params.append((name, status, read_param_value(r)))
        self.server.log("spid %d: rpc %d %r" % (self.spid, proc, params))
        values = [p[2] for p in params]
        try:
            if proc == 10:  # sp_executesql @stmt, @params, @P1...
                stmt = _text(values, 0)
                return self.answer(stmt, _named(params[2:], _text(values, 1)), True)
            if proc in (11, 13):  # sp_prepare / sp_prepexec @handle OUT, @params, @stmt
                handle = next(self._handles)
                decl, stmt = _text(values, 1), _text(values, 2)
                self.prepared[handle] = (stmt, decl)
                tail = _handle_value(params[0][0], handle)
                if proc == 11:
                    self.send(w.return_status(0) + tail + w.done(token=w.TOKEN_DONEPROC))
                    return True
                return self.answer(stmt, _named(params[3:], decl), True, tail)
            if proc == 12:  # sp_execute @handle, @P1...
                stmt, decl = self.prepared[int(values[0])]
                return self.answer(stmt, _named(params[1:], decl), True)
            if proc == 15:  # sp_unprepare @handle
                self.prepared.pop(int(values[0] or 0), None)
                self.send(w.return_status(0) + w.done(token=w.TOKEN_DONEPROC))
                return True
        except (KeyError, IndexError, TypeError, ValueError):
            pass
        self.send(w.message(2812, "Could not find stored procedure or bad call (%d)." % proc)
                  + w.done(w.DONE_ERROR, token=w.TOKEN_DONEPROC))
        return True


def _skip_headers(payload):
    """Drops ALL_HEADERS (TDS 7.2+) from a batch or RPC message."""
    if len(payload) >= 4:
        total = struct.unpack_from("<I", payload)[0]
        if 4 <= total <= len(payload) and total < 1024:
            return payload[total:]
    return payload


def _text(values, i):
    v = values[i] if i < len(values) else ""
    if v is None:
        return ""
    return v if isinstance(v, str) else bytes(v).decode("utf-8", "replace")


def _named(params, decl):
    """Parameter values by name without '@'; unnamed ones take their name from the
    declaration list ("@P1 nvarchar(4000),@P2 int")."""
    import re
    declared = re.findall(r"@(\w+)", decl or "")
    out = {}
    for i, (name, _, value) in enumerate(params):
        key = name.lstrip("@") or (declared[i] if i < len(declared) else "P%d" % (i + 1))
        out[key] = value
    return out


def _handle_value(name, handle):
    body = struct.pack("<H", 0) + w.b_varchar(name) + b"\x01" + struct.pack("<IH", 0, 0x0009)
    return b"\xac" + body + b"\x26\x04\x04" + struct.pack("<i", handle)


def write_port_file(path, port):
    tmp = "%s.%d.tmp" % (path, os.getpid())
    with open(tmp, "w") as f:
        f.write("%d\n" % port)
    os.replace(tmp, path)


def main(argv=None):
    ap = argparse.ArgumentParser(description="TDS 7.4 test server backed by SQLite files.")
    ap.add_argument("--host", default="127.0.0.1")
    ap.add_argument("--port", type=int, default=0)
    ap.add_argument("--data", required=True)
    ap.add_argument("--user", required=True)
    secret = ap.add_mutually_exclusive_group(required=True)
    secret.add_argument("--password")
    secret.add_argument("--password-env", metavar="NAME",
                        help="take the password from this environment variable (keeps it out "
                             "of process listings)")
    ap.add_argument("--port-file")
    ap.add_argument("--log", help="file that receives each login and request (no passwords)")
    ap.add_argument("--native", metavar="LIBRARY",
                    help="the compiled row encoder (libqvtdsrows.so) for large results")
    args = ap.parse_args(argv)

    password = args.password
    if args.password_env:
        password = os.environ.get(args.password_env)
        if password is None:
            ap.error("the environment variable %s is not set" % args.password_env)
    native = None
    if args.native:
        import tds_native
        try:
            native = tds_native.Library(args.native)
        except OSError as e:
            ap.error("cannot load the row encoder: %s" % e)
    log = open(args.log, "a", encoding="utf-8") if args.log else None
    server = Server(args.data, args.user, password, log, native)

    def stop(*_):
        raise SystemExit(0)

    signal.signal(signal.SIGTERM, stop)
    signal.signal(signal.SIGINT, stop)

    listener = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
    listener.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
    listener.bind((args.host, args.port))
    listener.listen(64)
    port = listener.getsockname()[1]
    if args.port_file:
        write_port_file(args.port_file, port)
    server.log("listening on %s:%d" % (args.host, port))
    try:
        while True:
            sock, peer = listener.accept()
            sock.setsockopt(socket.IPPROTO_TCP, socket.TCP_NODELAY, 1)
            session = Session(server, sock, peer)
            threading.Thread(target=session.run, daemon=True).start()
    except SystemExit:
        pass
    finally:
        listener.close()
    return 0


if __name__ == "__main__":
    sys.exit(main())
