#!/usr/bin/python3
"""The test database server held to real clients: FreeTDS's own tsql, and a raw socket
client where the wire itself matters (GBK bytes, cancel, concurrent sessions)."""

import json
import os
import re
import shutil
import signal
import socket
import sqlite3
import struct
import subprocess
import sys
import tempfile
import time
import unittest

ROOT = os.path.abspath(os.path.join(os.path.dirname(__file__), "..", ".."))
TOOLS = os.path.join(ROOT, "tools", "tdsserver")
sys.path.insert(0, TOOLS)

import catalogs  # noqa: E402
import make_demo  # noqa: E402

USER = "sa"
PASSWORD = "Pw'; {x}=1"
STOCK = "QV11201N_华东 公司"
ODD = "it's; a [name]"
STOCK_QUERY = ("select store.name as ckm,goods.code,goodsunit.barcode,goods.name,goods.specs,"
               "goods.unit,onhand.onhand,goods.aprice from store,onhand,goodsunit,goods where "
               "store.storeid=onhand.storeid and onhand.goodsid=goods.goodsid and "
               "onhand.goodsid=goodsunit.goodsid and onhand.onhand>0 and store.name=%s")

DESCRIPTION = {
    "accsets": ["华东 公司", "华南公司"],
    "catalogs": {
        STOCK: {"tables": {
            "kinds": {"columns": [["n", "NVARCHAR(20)"], ["g", "VARCHAR(20)"],
                                  ["d", "DECIMAL(18,4)"], ["m", "MONEY"], ["f", "FLOAT"],
                                  ["i", "INT"], ["b", "BIGINT"]],
                      "rows": [["中文", "国标码", "1.1", 2.5, 0.25, -7, 1099511627776],
                               [None, None, None, None, None, None, None],
                               ["x", "y", "-0.0001", -123456789012.3456, -1.5, 0, -1],
                               ["big", "", 0, 1e300, 0, 0, 0]]},
            "many": {"columns": [["k", "INT"]], "rows": [[i] for i in range(500)]},
        }},
        ODD: {"tables": {"t": {"columns": [["v", "INT"]], "rows": [[42]]}}},
    },
}


# QV_TDS_NATIVE names the compiled row encoder to start the server with, when set.
NATIVE = ["--native", os.environ["QV_TDS_NATIVE"]] if os.environ.get("QV_TDS_NATIVE") else []


def start_server(data):
    port_file = os.path.join(data, "port")
    env = dict(os.environ, QV_TEST_PW=PASSWORD)
    proc = subprocess.Popen(
        ["/usr/bin/python3", os.path.join(TOOLS, "tds_server.py"), "--host", "127.0.0.1",
         "--port", "0", "--data", data, "--user", USER, "--password-env", "QV_TEST_PW",
         "--port-file", port_file] + NATIVE, env=env)
    for _ in range(1000):
        if os.path.exists(port_file):
            with open(port_file) as f:
                return proc, int(f.read())
        time.sleep(0.01)
    proc.kill()
    raise RuntimeError("the server did not start")


def tsql(port, sql, database=STOCK, user=USER, password=PASSWORD):
    env = dict(os.environ, TDSVER="7.4", LANG="C.UTF-8", LC_ALL="C.UTF-8")
    run = subprocess.run(
        ["tsql", "-H", "127.0.0.1", "-p", str(port), "-U", user, "-P", password, "-D", database],
        input=(sql + "\ngo\nquit\n").encode("utf-8"), capture_output=True, env=env, timeout=30)
    return run.stdout.decode("utf-8", "replace") + run.stderr.decode("utf-8", "replace")


def result_lines(output):
    """The lines tsql printed for the result, without its prompts and locale notes."""
    out = []
    for line in output.splitlines():
        line = re.sub(r"^(\d+> )+", "", line)
        if line and not line.startswith(("locale", "using default", "Setting ")):
            out.append(line)
    return out


class RawClient:
    """Just enough of a TDS 7.4 client to look at the bytes the server sends."""

    def __init__(self, port, database=STOCK):
        self.sock = socket.create_connection(("127.0.0.1", port), timeout=10)
        self.send(0x12, b"\x00\x00\x06\x00\x06\xff\x0b\x00\x00\x00\x00\x00")
        self.read()
        self.send(0x10, self.login7(database))
        self.login_reply = self.read()

    @staticmethod
    def login7(database):
        def scramble(b):
            return bytes((((x << 4) | (x >> 4)) & 0xFF) ^ 0xA5 for x in b)
        fields = ["host", USER, PASSWORD, "raw", "srv", "", "raw", "", database]
        data, offsets, pos = b"", b"", 94
        for i, text in enumerate(fields):
            enc = text.encode("utf-16-le")
            if i == 2:
                enc = scramble(enc)
            offsets += struct.pack("<HH", pos + len(data), len(text))
            data += enc
        fixed = struct.pack("<IIIIII", 0, 0x74000004, 4096, 0, 0, 0) + bytes(4) + bytes(8)
        tail = offsets + bytes(6) + struct.pack("<HHHHHHI", pos + len(data), 0, pos + len(data),
                                                0, pos + len(data), 0, 0)
        body = fixed + tail + data
        return struct.pack("<I", len(body)) + body[4:]

    def send(self, ptype, payload):
        self.sock.sendall(struct.pack(">BBHHBB", ptype, 1, len(payload) + 8, 0, 1, 0) + payload)

    def batch(self, sql):
        headers = struct.pack("<IIHQI", 22, 18, 2, 0, 1)
        self.send(0x01, headers + sql.encode("utf-16-le"))

    def read(self):
        payload = b""
        while True:
            head = self._exact(8)
            payload += self._exact(struct.unpack(">H", head[2:4])[0] - 8)
            if head[1] & 1:
                return payload

    def _exact(self, n):
        buf = b""
        while len(buf) < n:
            chunk = self.sock.recv(n - len(buf))
            if not chunk:
                raise ConnectionError("closed")
            buf += chunk
        return buf

    def close(self):
        self.sock.close()


class ServerTest(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.data = tempfile.mkdtemp(prefix="qv-tds-test-")
        catalogs.apply_description(cls.data, DESCRIPTION)
        cls.proc, cls.port = start_server(cls.data)

    @classmethod
    def tearDownClass(cls):
        cls.proc.send_signal(signal.SIGTERM)
        try:
            code = cls.proc.wait(timeout=5)
        finally:
            if cls.proc.poll() is None:
                cls.proc.kill()
            shutil.rmtree(cls.data)
        assert code == 0, "SIGTERM should stop the server cleanly, got %r" % code

    def tearDown(self):
        path = os.path.join(self.data, "faults.json")
        if os.path.exists(path):
            os.remove(path)

    def set_fault(self, fault):
        with open(os.path.join(self.data, "faults.json"), "w") as f:
            json.dump(fault, f)

    def test_account_sets_with_chinese_names(self):
        out = tsql(self.port, "select * from ACCSET", catalogs.ACCSET_CATALOG)
        self.assertEqual(result_lines(out), ["ACCSETName", "华东 公司", "华南公司",
                                             "(2 rows affected)"])

    def test_refused_logins(self):
        cases = [
            ("wrong password", USER, PASSWORD + "x", STOCK, "18456",
             "Login failed for user 'sa'."),
            ("password of other case", USER, PASSWORD.upper(), STOCK, "18456",
             "Login failed for user 'sa'."),
            ("wrong user", "other", PASSWORD, STOCK, "18456", "Login failed for user 'other'."),
            ("unknown catalog", USER, PASSWORD, "NoSuch", "4060",
             'Cannot open database "NoSuch" requested by the login. The login failed.'),
            ("path outside the folder", USER, PASSWORD, "../" + catalogs.ACCSET_CATALOG, "4060",
             "Cannot open database"),
        ]
        for label, user, password, database, number, text in cases:
            with self.subTest(label):
                out = tsql(self.port, "select 1", database, user, password)
                self.assertIn("Msg %s" % number, out)
                self.assertIn(text, out)
                self.assertNotIn("rows affected", out)
                self.assertNotIn(PASSWORD, out)

    def test_catalog_name_with_quote_semicolon_and_brackets(self):
        out = tsql(self.port, "select v from t", ODD)
        self.assertEqual(result_lines(out), ["v", "42", "(1 row affected)"])

    def test_value_kinds_nulls_and_gbk_text(self):
        out = tsql(self.port, "select * from kinds where n is null or n <> 'big'")
        self.assertEqual(result_lines(out), [
            "n\tg\td\tm\tf\ti\tb",
            "中文\t国标码\t1.1000\t2.5000\t0.25\t-7\t1099511627776",
            "NULL\tNULL\tNULL\tNULL\tNULL\tNULL\tNULL",
            "x\ty\t-0.0001\t-123456789012.3456\t-1.5\t0\t-1",
            "(3 rows affected)"])

    def test_value_out_of_range_is_an_error_not_a_crash(self):
        out = tsql(self.port, "select m from kinds where n = 'big'")
        self.assertIn("Msg 245", out)
        self.assertIn("'m'", out)
        self.assertIn("(1 row affected)", tsql(self.port, "select m from kinds where n = 'x'"))

    def test_varchar_travels_as_gbk_with_its_collation(self):
        client = RawClient(self.port)
        try:
            client.batch("select g from kinds where i = -7")
            reply = client.read()
        finally:
            client.close()
        self.assertIn("国标码".encode("gbk"), reply)
        self.assertNotIn("国标码".encode("utf-8"), reply)
        # BIGVARCHAR(20) described with Chinese_PRC_CI_AS (code page 936)
        self.assertIn(b"\xa7\x14\x00\x04\x08\xd0\x00\x00", reply)

    def test_server_errors(self):
        cases = [
            ("select * from NO_SUCH", "Msg 208", "Invalid object name 'NO_SUCH'."),
            ("select nope from kinds", "Msg 207", "Invalid column name 'nope'."),
            ("select kinds.nope from kinds", "Msg 207", "Invalid column name 'nope'."),
            ("select from where", "Msg 102", "Incorrect syntax near"),
            ("delete from kinds", "Msg 3906", "read-only"),
        ]
        for sql, number, text in cases:
            with self.subTest(sql):
                out = tsql(self.port, sql)
                self.assertIn(number, out)
                self.assertIn(text, out)
        self.assertIn("(3 rows affected)", tsql(self.port, "select * from kinds where n is null or n <> 'big'"))

    def test_statements_a_driver_sends_on_its_own(self):
        out = tsql(self.port, "SET TEXTSIZE 2147483647\nset transaction isolation level read "
                              "committed;\nselect @@spid as spid, @@trancount\nIF @@TRANCOUNT > 0 "
                              "COMMIT;\nselect count(*) as c from many")
        lines = result_lines(out)
        self.assertIn("spid\t", lines)
        self.assertIn("c", lines)
        self.assertIn("500", lines)
        self.assertNotIn("Msg", out)

    def test_use_switches_catalog(self):
        out = tsql(self.port, "use [%s]\ngo\nselect v from t" % ODD.replace("]", "]]"))
        self.assertIn("42", result_lines(out))
        out = tsql(self.port, "use NoSuch")
        self.assertIn("Msg 911", out)

    def test_national_literals(self):
        out = tsql(self.port, "select count(*) as c from kinds where n = N'中文'")
        self.assertEqual(result_lines(out), ["c", "1", "(1 row affected)"])

    def test_drop_after_rows_breaks_the_link_mid_result(self):
        self.set_fault({"drop_after_rows": 7, "match": "FROM MANY"})
        out = tsql(self.port, "select k from many")
        rows = [line for line in result_lines(out) if line.isdigit()]
        self.assertEqual(rows, [str(i) for i in range(7)])
        self.assertIn("Unexpected EOF", out)
        # Statements that do not match are answered in full.
        self.assertIn("(3 rows affected)", tsql(self.port, "select * from kinds where n is null or n <> 'big'"))

    def test_stall_is_cancelled_by_attention(self):
        self.set_fault({"stall_seconds": 20, "match": "from many"})
        client = RawClient(self.port)
        try:
            client.batch("select k from many")
            time.sleep(0.2)
            started = time.monotonic()
            client.send(0x06, b"")
            reply = client.read()
            self.assertLess(time.monotonic() - started, 2)
            self.assertEqual(reply[0], 0xFD)
            self.assertTrue(struct.unpack_from("<H", reply, 1)[0] & 0x20)
            # The session goes on.
            os.remove(os.path.join(self.data, "faults.json"))
            client.batch("select count(*) from many")
            self.assertIn(struct.pack("<Bi", 4, 500), client.read())
        finally:
            client.close()

    def test_sessions_do_not_wait_for_each_other(self):
        self.set_fault({"stall_seconds": 3, "match": "from many"})
        slow = RawClient(self.port)
        try:
            slow.batch("select k from many")
            started = time.monotonic()
            out = tsql(self.port, "select * from kinds where n is null or n <> 'big'")
            self.assertLess(time.monotonic() - started, 2.5)
            self.assertIn("(3 rows affected)", out)
        finally:
            slow.close()

    def test_many_rows_span_packets(self):
        out = tsql(self.port, "select k from many")
        rows = [line for line in result_lines(out) if line.isdigit()]
        self.assertEqual(rows, [str(i) for i in range(500)])

    def test_malformed_packets_end_only_that_session(self):
        for junk in (b"\x12\x01\x00\x04\x00\x00\x00\x00", b"\x10\x01\x00\x10" + bytes(12),
                     os.urandom(300)):
            with socket.create_connection(("127.0.0.1", self.port), timeout=5) as s:
                s.sendall(junk)
                s.shutdown(socket.SHUT_WR)
                try:
                    while s.recv(4096):
                        pass
                except ConnectionError:
                    pass
        self.assertIn("(3 rows affected)", tsql(self.port, "select * from kinds where n is null or n <> 'big'"))


class CatalogFilesTest(unittest.TestCase):
    def test_names_map_to_distinct_plain_files(self):
        names = ["QV11201N_华东公司", "a b", "a%20b", "it's", "semi;colon", "../up", "..", ".",
                 "a/b", "a\\b", 'q"uote', "[x]", "tab\tname", "UPPER", "upper"]
        files = [catalogs.catalog_file_name(n) for n in names]
        self.assertEqual(len(set(files)), len(files))
        for f in files:
            self.assertEqual(os.path.basename(f), f)
            self.assertTrue(f.endswith(".sqlite"))
            self.assertFalse(f.startswith("."))
            for ch in "/\\'\"; \t":
                self.assertNotIn(ch, f)
        self.assertEqual(catalogs.catalog_file_name("QV11201N_华东公司"),
                         "QV11201N_华东公司.sqlite")

    def test_refused_names_and_types(self):
        for bad in ("", "x" * 300):
            with self.assertRaises(ValueError):
                catalogs.catalog_file_name(bad)
        with tempfile.TemporaryDirectory() as d:
            for columns in ([["a", "INT); DROP TABLE x; --"]], [], [["a"]]):
                with self.assertRaises(ValueError):
                    catalogs.create_catalog(d, "c", {"t": {"columns": columns}})
            with self.assertRaises(ValueError):
                catalogs.create_catalog(d, "c", {"t": {"columns": [["a", "INT"]],
                                                       "rows": [[1, 2]]}})

    def test_json_command_line(self):
        with tempfile.TemporaryDirectory() as d:
            desc = os.path.join(d, "d.json")
            with open(desc, "w", encoding="utf-8") as f:
                json.dump({"catalogs": {"名 字": {"tables": {"t": {
                    "columns": [["a", "INT"], ["b", "NVARCHAR(5)"]],
                    "rows": [[1, "一"], [None, None]]}}}}}, f, ensure_ascii=False)
            run = subprocess.run(["/usr/bin/python3", os.path.join(TOOLS, "catalogs.py"),
                                  "--data", d, "--json", desc], capture_output=True)
            self.assertEqual(run.returncode, 0, run.stderr)
            with sqlite3.connect(catalogs.catalog_path(d, "名 字")) as c:
                self.assertEqual(c.execute("select * from t").fetchall(), [(1, "一"),
                                                                           (None, None)])
            with open(desc, "w") as f:
                f.write("{not json")
            run = subprocess.run(["/usr/bin/python3", os.path.join(TOOLS, "catalogs.py"),
                                  "--data", d, "--json", desc], capture_output=True, text=True)
            self.assertEqual(run.returncode, 1)
            self.assertIn("catalogs.py:", run.stderr)


class DemoTest(unittest.TestCase):
    def dump(self, d):
        out = {}
        for name in sorted(os.listdir(d)):
            with sqlite3.connect(os.path.join(d, name)) as c:
                tables = [r[0] for r in c.execute(
                    "select name from sqlite_master where type='table' order by name")]
                out[name] = {t: c.execute('select * from "%s"' % t).fetchall() for t in tables}
        return out

    def test_same_seed_same_data(self):
        with tempfile.TemporaryDirectory() as a, tempfile.TemporaryDirectory() as b:
            make_demo.make_demo(a, 5)
            make_demo.make_demo(b, 5)
            self.assertEqual(self.dump(a), self.dump(b))

    def test_demo_has_the_cases_the_tool_meets(self):
        with tempfile.TemporaryDirectory() as d:
            make_demo.make_demo(d)
            with sqlite3.connect(catalogs.catalog_path(d, catalogs.ACCSET_CATALOG)) as c:
                sets = [r[0] for r in c.execute("select ACCSETName from ACCSET")]
            self.assertGreaterEqual(len(sets), 2)
            for s in sets:
                self.assertTrue(os.path.exists(catalogs.catalog_path(
                    d, catalogs.ACCSET_PREFIX + s)))
            with sqlite3.connect(catalogs.catalog_path(d, catalogs.ACCSET_PREFIX + sets[0])) as c:
                names = [r[0] for r in c.execute("select name from store")]
                self.assertTrue(any("'" in n for n in names))
                self.assertLess(len(set(names)), len(names))
                per_goods = dict(c.execute(
                    "select goods.goodsid, count(barcode) from goods left join goodsunit "
                    "using (goodsid) group by goods.goodsid").fetchall())
                self.assertGreater(len(per_goods), 1000)
                self.assertIn(0, per_goods.values())
                self.assertIn(2, per_goods.values())
                self.assertTrue(c.execute("select 1 from onhand where onhand <= 0").fetchone())
                long13 = c.execute("select count(*) from goodsunit where length(barcode) = 13")
                self.assertGreater(long13.fetchone()[0],
                                   c.execute("select count(*) from goodsunit").fetchone()[0] / 2)
            types = set()
            for s in sets:
                with sqlite3.connect(catalogs.catalog_path(d, catalogs.ACCSET_PREFIX + s)) as c:
                    types |= {r[2] for r in c.execute("pragma table_info(goods)") if r[1] == "aprice"}
            self.assertEqual(types, {"MONEY", "DECIMAL(18,4)"})

    def test_warehouse_of_exact_size_through_the_server(self):
        d = tempfile.mkdtemp(prefix="qv-tds-demo-")
        try:
            make_demo.make_demo(d)
            catalog = catalogs.ACCSET_PREFIX + "华东公司"
            make_demo.add_warehouse(d, catalog, "大 仓'库", 2500)
            proc, port = start_server(d)
            try:
                out = tsql(port, STOCK_QUERY % "N'大 仓''库'", catalog)
                self.assertIn("(2500 rows affected)", out)
                self.assertNotIn("Msg", out)
            finally:
                proc.kill()
                proc.wait()
        finally:
            shutil.rmtree(d)


if __name__ == "__main__":
    unittest.main()
