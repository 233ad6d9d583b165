#!/usr/bin/python3
"""The compiled row encoder held to the Python one: the same statements on the same catalog
file, answered with and without it, must send the same bytes, flushed at the same points,
and fail the same way. Usage: test_tds_native.py LIBRARY [unittest options]."""

import math
import os
import shutil
import sqlite3
import sys
import tempfile
import unittest

ROOT = os.path.abspath(os.path.join(os.path.dirname(__file__), "..", ".."))
sys.path.insert(0, os.path.join(ROOT, "tools", "tdsserver"))

import tds_native  # noqa: E402
import tds_sql  # noqa: E402
from catalogs import catalog_path  # noqa: E402
from tds_server import Server  # noqa: E402

LIBRARY = None
CATALOG = "QV11201N_测试"
LIMIT4 = 2.0**37  # the largest magnitude money takes the short path at

TEXTS = ["", "a", "中文", "550ml×24", "（全角）", "😀", "a😀b", "é€", "\x07", "a\x07b", "\x00",
         "a\x00b", "܀", "\u0700\u4e00", "ā\u4e00", "x" * 30, "中" * 30, "😀" * 20, "\u20ac",
         "\x80", "\uffff", "\U0010ffff", "鿿", "ⅰ‰", "한국어"]
# Numbers whose counts of 10**-4 fit 63 bits: sent by the compiled path as money and decimal.
NUMBERS = [0, 1, -1, 7, 2**31 - 1, -2**31, 10**12, 0.0, -0.0, 0.5, 1.5, 2.5, -2.5, 35.82,
           182.43, 0.1 + 0.2, 1 / 3, 0.00005, 0.00015, -0.00015, 0.125, 0.375,
           -123456789012.3456, 1e-300, 5e-324, 123456789.00005, 999999999999.99995, LIMIT4,
           -LIMIT4, math.nextafter(LIMIT4, 0), math.nextafter(LIMIT4, math.inf),
           LIMIT4 + 0.0001, 685053190595.716, 765086384986.133, None]
# Numbers beyond what money, or the compiled path, holds: each alone, as each fails alone.
BEYOND = [1e15, 1e15 + 0.3, -1e15, 1e16, 922337203685477.5807, 2**63 - 1, -2**63, 1e300,
          -1e300, math.inf, -math.inf]
# Stored as TEXT without being UTF-8: Python's sqlite3 refuses to read them.
BAD_UTF8 = [b"\xff", b"a\xc3", b"\xc0\x80", b"\xed\xa0\x80", b"\xf4\x90\x80\x80",
            b"\xe0\x80\xaf", b"ok\x80"]


class Bad:
    """A TEXT value of raw bytes, inserted with CAST so SQLite keeps them as they are."""

    def __init__(self, raw):
        self.raw = raw


# (declared type, column values, whether the compiled path sends them): each column as
# SQLite may hold it. Where it does not, Python sends the values or fails on them.
CASES = [
    ("NVARCHAR(10)", TEXTS + [None], True),
    ("NVARCHAR(4000)", ["中文", None, "abc" * 1500], True),
    ("NVARCHAR(3)", ["ab😀", "a😀b", "😀😀", "abcd"], True),  # cuts inside a surrogate pair
    ("NVARCHAR(10)", ["abc", 7, 2.5, None], True),  # stored as text
    ("NVARCHAR(10)", ["abc", b"\x01\xff"], False),
    ("VARCHAR(10)", TEXTS + [None], True),
    ("VARCHAR(3)", ["中文字", "a中文", "ab😀", "😀😀😀😀"], True),  # cuts inside a GBK pair
    ("VARCHAR(8000)", [None, None, "长" * 5000], True),
    ("VARCHAR(10)", ["abc", b"\x01\xff", b"", b"0123456789abc", None], True),
    ("MONEY", NUMBERS, True),
    ("MONEY", ["12.5", "7"], True),  # stored as numbers
    ("MONEY", [2**62], False),
    ("MONEY", ["a"], False),
    ("DECIMAL(18,4)", NUMBERS, True),
    ("DECIMAL(9,2)", [1.25, -7, 0.125, 99999.99, 0.005, 0.015, -0.015, None], True),
    ("DECIMAL(9,2)", [10**8], False),
    ("DECIMAL(9,0)", [0.5, 1.5, 2.5, -2.5, -3.5, 2**32 - 1, -(2**32 - 1)], True),
    ("DECIMAL(9,0)", [2**32], False),
    ("DECIMAL(28,4)", [1.5, -2, 10**15, -1e15, 1844674407370955.1], True),
    ("DECIMAL(38,10)", [1.5, -2, 10**9, 1e-5, -0.0, 1e-11, 5e-11, 1.5e-10], True),
    ("DECIMAL(38,10)", [10**18], False),
    ("DECIMAL(38,18)", [1, -3, 1.5, 1e-20, 0.1, 5e-19, 1.5e-18], True),
    ("DECIMAL(38,22)", [1], False),  # 10**22 units: beyond 64 bits
    ("DECIMAL(38,25)", [0, None], True),
    ("DECIMAL(38,25)", [1.5e-20], False),  # a scale whose power is no exact double
    ("DECIMAL(18,4)", [b"\x01"], False),
    ("INT", [0, -1, 2**31 - 1, -2**31, None], True),
    ("INT", ["12"], True),  # stored as a number
    ("INT", [2**31], False),
    ("INT", [2.7], False),
    ("INT", ["x"], False),
    ("BIGINT", [2**63 - 1, -2**63, 5, None], True),
    ("FLOAT", [0, 1.5, -1e300, math.inf, -math.inf, 2**63 - 1, 2**53 + 1, -0.0, None], True),
    ("FLOAT", ["x"], False),
    ("BIT", [0, 1, 2, -1, 0.0, 0.5, -0.0, None], True),
    ("BIT", ["", "a"], False),
    ("BIT", [b"\x00"], False),
] + [(decl, [v], decl != "MONEY" and abs(v) < 1.8e15)
     for decl in ("MONEY", "DECIMAL(18,4)", "DECIMAL(28,4)") for v in BEYOND] + [
    ("NVARCHAR(10)", ["ok", Bad(b)], False) for b in BAD_UTF8] + [
    ("VARCHAR(10)", [Bad(b"\xff"), "ok"], False),
]


class Spy:
    """The library, counting the batches it sent and the ones it handed back."""

    def __init__(self, lib):
        self.lib = lib
        self.sent = self.handed_back = 0

    def start(self, *args):
        rows = self.lib.start(*args)
        if rows is None:
            return None
        spy = self

        class Rows:
            def append(self, out, n):
                got = rows.append(out, n)
                if got is None:
                    spy.handed_back += 1
                else:
                    spy.sent += 1
                return got

            def close(self):
                rows.close()

        return Rows()


class Session:
    def __init__(self, server):
        self.server = server
        self.catalog = CATALOG
        self.db = server.open_catalog(CATALOG)
        self.spid = 51

    def use_catalog(self, name):
        raise AssertionError("not used here")


def answer(session, native, sql, params=None, drop_after=None):
    """What the server sends for `sql`: the packets' payloads as flushed, then the rest,
    and whether it succeeded; or ("dropped", payload)."""
    sent = []

    def flush(out):
        body = 4096 - 8
        n = (len(out) - 13) // body
        if n > 0:
            sent.append(bytes(out[:n * body]))
            del out[:n * body]

    ex = tds_sql.Executor(session, native)
    try:
        tokens, ok = ex.run(sql, params or {}, False, drop_after, flush=flush)
    except tds_sql.Dropped as d:
        return sent, ("dropped", d.payload)
    return sent, (tokens, ok)


def insert(db, table, decl, values):
    db.execute('CREATE TABLE "%s" (c %s)' % (table, decl))
    for v in values:
        if isinstance(v, Bad):
            db.execute('INSERT INTO "%s" VALUES (CAST(? AS TEXT))' % table, (v.raw,))
        else:
            db.execute('INSERT INTO "%s" VALUES (?)' % table, (v,))


BIG_COLUMNS = [("i", "INT"), ("nv", "NVARCHAR(12)"), ("v", "VARCHAR(10)"),
               ("d", "DECIMAL(18,4)"), ("m", "MONEY"), ("f", "FLOAT"), ("b", "BIT"),
               ("l", "BIGINT")]
BIG_ROWS = 5000  # more than two batches


def big_row(i):
    return (i, "行%d😀" % i if i % 7 else None, "g%d中" % i, i * 1.5 - 20 + i / 10**4,
            i / 100 if i % 5 else None, i / 7, i % 2, -i * 10**9)


# (table, row, column, value): the bulk table with one value placed where the compiled path
# hands the batch back; Python then sends it, or fails on it.
ODD = [
    ("blob_row0", 0, 1, b"\x01\x02"),
    ("blob_row1999", 1999, 1, b"\x01\x02"),
    ("blob_row2000", 2000, 1, b"\x01\x02"),
    ("blob_row2500", 2500, 1, b"\x01\x02"),
    ("blob_last", BIG_ROWS - 1, 1, b"\x01\x02"),
    ("real_in_int_row2500", 2500, 0, 2.5),
    ("too_big_row2500", 2500, 0, 2**40),
    ("too_big_row0", 0, 4, 2**62),
    ("bad_utf8_row2500", 2500, 2, Bad(b"\xfe")),
    ("bad_utf8_row0", 0, 1, Bad(b"\xfe")),
]


class NativeRows(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.dir = tempfile.mkdtemp(prefix="qv-native-")
        path = catalog_path(cls.dir, CATALOG)
        db = sqlite3.connect(path)
        for n, (decl, values, _) in enumerate(CASES):
            insert(db, "case%d" % n, decl, values)
        decl = ", ".join("%s %s" % c for c in BIG_COLUMNS)
        rows = [big_row(i) for i in range(BIG_ROWS)]
        for name in ["big"] + [o[0] for o in ODD]:
            db.execute('CREATE TABLE "%s" (%s)' % (name, decl))
            db.executemany('INSERT INTO "%s" VALUES (%s)' % (name, ",".join("?" * 8)), rows)
        for name, row, col, value in ODD:
            column = BIG_COLUMNS[col][0]
            if isinstance(value, Bad):
                db.execute('UPDATE "%s" SET %s = CAST(? AS TEXT) WHERE rowid = ?'
                           % (name, column), (value.raw, row + 1))
            else:
                db.execute('UPDATE "%s" SET %s = ? WHERE rowid = ?' % (name, column),
                           (value, row + 1))
        db.commit()
        db.close()
        cls.server = Server(cls.dir, "sa", "x", None)
        cls.lib = tds_native.Library(LIBRARY)

    @classmethod
    def tearDownClass(cls):
        shutil.rmtree(cls.dir)

    def compare(self, sql, params=None, drop_after=None):
        """Both answers, asserted equal; returns the spy's counts."""
        want = answer(Session(self.server), None, sql, params, drop_after)
        spy = Spy(self.lib)
        got = answer(Session(self.server), spy, sql, params, drop_after)
        self.assertEqual(got[1], want[1])
        self.assertEqual(got[0], want[0])  # the same packets left at the same points
        return spy

    def test_values_as_python_sends_them(self):
        for n, (decl, values, native) in enumerate(CASES):
            with self.subTest(decl=decl, values=values):
                spy = self.compare("select c from case%d order by rowid" % n)
                self.assertEqual((spy.sent, spy.handed_back), (1, 0) if native else (0, 1))

    def test_bulk_rows_go_the_compiled_way(self):
        spy = self.compare("select * from big order by i")
        self.assertEqual((spy.sent, spy.handed_back), (3, 0))
        # Computed columns are typed by their values: Python alone.
        spy = self.compare("select i, nv || 'x' from big")
        self.assertEqual(spy.sent + spy.handed_back, 0)

    def test_handed_back_batches_are_sent_or_failed_by_python(self):
        for name, row, _, _ in ODD:
            with self.subTest(table=name):
                spy = self.compare('select * from "%s" order by rowid' % name)
                self.assertEqual((spy.sent, spy.handed_back), (row // tds_sql.BATCH, 1))

    def test_parameters_bound_by_name(self):
        sql = "select i, nv from big where (nv >= @P1 or v = @P1 or i = @P1) and i < @P2"
        for value in ["行1", "g12中", 7, 7.0, 2.5, b"g12", None, "", 2**62]:
            with self.subTest(value=value):
                self.compare(sql, {"P1": value, "P2": 3000})

    def test_errors_and_faults_as_before(self):
        self.compare("select nothere from big")
        self.compare("select i from big where i < @P1")  # the parameter is missing
        self.compare("select * from big", drop_after=2100)
        self.compare("select * from big where i < 10; select nv from big where i < 3")


if __name__ == "__main__":
    if len(sys.argv) < 2:
        sys.exit("usage: test_tds_native.py LIBRARY [unittest options]")
    LIBRARY = sys.argv.pop(1)
    unittest.main()
