#!/usr/bin/python3
"""Whole-column encoding of result values held to the value-by-value encoding, and scaled
numbers held to their decimal text, on the values where the two paths could part."""

import decimal
import math
import os
import sys
import unittest

ROOT = os.path.abspath(os.path.join(os.path.dirname(__file__), "..", ".."))
sys.path.insert(0, os.path.join(ROOT, "tools", "tdsserver"))

import tds_sql  # noqa: E402
from tds_types import _units, declared_column  # noqa: E402

LIMIT4 = 2.0**37  # the largest magnitude money takes the short path at

TEXTS = ["", "a", "中文", "550ml×24", "（全角）", "😀", "a😀b", "é€", "\x07", "a\x07b", "\x00",
         "a\x00b", "܀", "\u0700\u4e00", "ā\u4e00", "x" * 30, "中" * 30, "😀" * 20]
NUMBERS = [0, 1, -1, 7, 2**31 - 1, -2**31, 10**12, 0.0, -0.0, 0.5, 1.5, 2.5, -2.5, 35.82,
           182.43, 0.1 + 0.2, 1 / 3, 0.00005, 0.00015, -123456789012.3456, 1e-300, 1e15,
           LIMIT4, -LIMIT4, math.nextafter(LIMIT4, 0), 685053190595.716, 765086384986.133,
           922337203685477.5807, 1e300, -1e300, math.inf]

# (declared type, column values): each column as it could come from SQLite.
CASES = [
    ("NVARCHAR(10)", TEXTS),
    ("NVARCHAR(10)", TEXTS + [None]),
    ("NVARCHAR(4000)", ["中文", None, "abc"]),
    ("NVARCHAR(10)", ["abc", 7, None]),
    ("NVARCHAR(10)", ["a\ud800b"]),
    ("VARCHAR(10)", TEXTS),
    ("VARCHAR(10)", TEXTS + [None]),
    ("VARCHAR(8000)", [None, None]),
    ("VARCHAR(10)", ["abc", b"\x01\xff"]),
    ("MONEY", NUMBERS),
    ("MONEY", [35.82, 182.43, 1, 206]),
    ("MONEY", [35.82, None]),
    ("MONEY", [2**62]),
    ("DECIMAL(18,4)", NUMBERS),
    ("DECIMAL(18,4)", [75, 204, -3, 0]),
    ("DECIMAL(9,2)", [1.25, -7, 0.125, 99999.99]),
    ("DECIMAL(9,2)", [10**8]),
    ("DECIMAL(38,10)", [1.5, -2, 10**20]),
    ("INT", [0, -1, 2**31 - 1, -2**31]),
    ("INT", [2**31]),
    ("BIGINT", [2**63 - 1, -2**63, 5]),
    ("FLOAT", [0, 1.5, -1e300, math.inf, 10**20]),
    ("FLOAT", [10**400]),
    ("BIT", [0, 1, 2, 0.0, 0.5]),
    ("BIT", [1, None]),
]


def one_by_one(col, values):
    """The value-by-value bytes, or the exception it raises."""
    out = []
    for v in values:
        try:
            out.append(col.encode(v))
        except Exception as e:  # compared by kind below
            return type(e)
    return out


class ColumnEncoding(unittest.TestCase):
    def test_whole_column_equals_value_by_value(self):
        for decl, values in CASES:
            with self.subTest(decl=decl, values=values):
                col = declared_column("c", decl)
                want = one_by_one(col, values)
                try:
                    parts = col.encode_column(tuple(values))
                    got = [b"".join(p[i] for p in parts) for i in range(len(values))]
                except Exception as e:
                    got = type(e)
                if isinstance(want, list):
                    self.assertEqual(got, want)
                else:
                    self.assertNotIsInstance(got, list)

    def test_rows_of_neighbouring_columns_equal_value_by_value(self):
        # Fixed-width neighbours are packed together; the bytes must not notice.
        decls = ["INT", "DECIMAL(18,4)", "MONEY", "NVARCHAR(20)", "BIT", "FLOAT", "VARCHAR(9)",
                 "BIGINT", "DECIMAL(20,2)"]
        cols = [declared_column("c%d" % i, d) for i, d in enumerate(decls)]
        rows = [(i, i * 1.5 - 20, i / 100, "行%d" % i, i % 2, i / 7, "g%d" % i, -i, i * 0.25)
                for i in range(50)]
        want = b"".join(tds_sql.ROW + b"".join(c.encode(v) for c, v in zip(cols, r))
                        for r in rows)
        parts = tds_sql._row_parts(cols, rows)
        got = b"".join(tds_sql.ROW + b"".join(p[i] for p in parts) for i in range(len(rows)))
        self.assertEqual(got, want)


def by_text(v, scale):
    """The definition: the shortest decimal text of the double, scaled, half to even."""
    d = decimal.Decimal(repr(v)).scaleb(scale)
    return int(d.to_integral_value(decimal.ROUND_HALF_EVEN))


class ScaledNumbers(unittest.TestCase):
    def test_units_equal_the_decimal_text(self):
        values = [v for v in NUMBERS if isinstance(v, float) and math.isfinite(v)]
        values += [math.nextafter(v, d) for v in (LIMIT4, 2.0**39, 9e11, 0.00005, 35.82)
                   for d in (0, math.inf)]
        values += [k / 10**4 + 2.0**38 for k in range(1, 40)]
        for scale in (0, 2, 4, 6, 10, 18, 38):
            for v in values:
                with self.subTest(v=v, scale=scale):
                    self.assertEqual(_units(v, scale), by_text(v, scale))


if __name__ == "__main__":
    unittest.main()
