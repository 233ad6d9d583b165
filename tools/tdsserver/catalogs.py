#!/usr/bin/python3
"""Catalog files of the test database server: one SQLite file per catalog in a data folder.

Column types are declared with the server's type names (NVARCHAR(n), VARCHAR(n), INT, BIGINT,
FLOAT, DECIMAL(p,s), MONEY, BIT); the server reads them back to type its result columns.

Command line, for tests written in other languages:
    catalogs.py --data DIR --json FILE
FILE holds
    {"accsets": ["华东公司", ...],                       (optional: rows added to ACCSET)
     "catalogs": {"NAME": {"replace": false,             (optional: start from an empty file)
                           "tables": {"TABLE": {"columns": [["col", "INT"], ...],
                                                "rows": [[1], [null], ...]}}}}}
A table named in the description is dropped and created afresh; other tables are kept.
"""

import argparse
import json
import os
import re
import sqlite3
import sys

ACCSET_CATALOG = "VU11201R_EZEruviv"
ACCSET_PREFIX = "QV11201N_"

# Characters kept as they are in a file name; everything else in ASCII is percent-encoded
# (UTF-8 bytes), so quotes, blanks, slashes, dots and semicolons can never change the path.
_SAFE_ASCII = set("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789_-")
_MAX_FILE_NAME_BYTES = 240

_TYPE_RE = re.compile(r"^[A-Za-z]+(\s*\(\s*(\d+|MAX|max)\s*(,\s*\d+\s*)?\))?$")


def catalog_file_name(name):
    """Maps a catalog name to its file name inside the data folder, or raises ValueError.

    Non-ASCII printable characters stay as they are (readable Chinese file names); ASCII outside
    letters, digits, '_' and '-' and every non-printable character become %XX of their UTF-8
    bytes. The mapping is one-to-one because '%' itself is encoded.
    """
    if not isinstance(name, str) or not name:
        raise ValueError("a catalog name must not be empty")
    out = []
    for ch in name:
        if ch in _SAFE_ASCII or (ord(ch) > 127 and ch.isprintable()):
            out.append(ch)
        else:
            out.append("".join("%%%02X" % b for b in ch.encode("utf-8", "surrogatepass")))
    file_name = "".join(out) + ".sqlite"
    if len(file_name.encode("utf-8", "surrogatepass")) > _MAX_FILE_NAME_BYTES:
        raise ValueError("catalog name too long")
    return file_name


def catalog_path(data_dir, name):
    return os.path.join(data_dir, catalog_file_name(name))


def quote_ident(name):
    if not isinstance(name, str) or not name or "\0" in name:
        raise ValueError("bad identifier %r" % (name,))
    return '"' + name.replace('"', '""') + '"'


def check_type(type_name):
    if not isinstance(type_name, str) or not _TYPE_RE.match(type_name.strip()):
        raise ValueError("bad column type %r" % (type_name,))
    return type_name.strip()


def create_table(conn, table, columns, rows=()):
    """Drops and creates `table` with `columns` [(name, type), ...] and inserts `rows`."""
    if not columns:
        raise ValueError("table %r has no columns" % (table,))
    cols = ", ".join("%s %s" % (quote_ident(c), check_type(t)) for c, t in columns)
    conn.execute("DROP TABLE IF EXISTS %s" % quote_ident(table))
    conn.execute("CREATE TABLE %s (%s)" % (quote_ident(table), cols))
    insert_rows(conn, table, len(columns), rows)


def insert_rows(conn, table, ncols, rows):
    marks = ", ".join("?" * ncols)
    sql = "INSERT INTO %s VALUES (%s)" % (quote_ident(table), marks)
    conn.executemany(sql, (_check_row(r, ncols, table) for r in rows))


def _check_row(row, ncols, table):
    if not isinstance(row, (list, tuple)) or len(row) != ncols:
        raise ValueError("a row of %r needs %d values: %r" % (table, ncols, row))
    return row


def open_catalog(data_dir, name, replace=False):
    """Opens (creating if needed) the catalog's file for writing."""
    os.makedirs(data_dir, exist_ok=True)
    path = catalog_path(data_dir, name)
    if replace and os.path.exists(path):
        os.remove(path)
    conn = sqlite3.connect(path)
    conn.execute("PRAGMA journal_mode=DELETE")
    return conn


def create_catalog(data_dir, name, tables, replace=False):
    """tables: {table: {"columns": [[name, type], ...], "rows": [[...], ...]}}."""
    conn = open_catalog(data_dir, name, replace)
    try:
        with conn:
            for table, desc in tables.items():
                columns = [tuple(c) for c in desc.get("columns", [])]
                for c in columns:
                    if len(c) != 2:
                        raise ValueError("a column is [name, type]: %r" % (c,))
                create_table(conn, table, columns, desc.get("rows", []))
    finally:
        conn.close()
    return catalog_path(data_dir, name)


def add_accsets(data_dir, names):
    """Adds account-set names to the ACCSET table of the list catalog (created when missing)."""
    conn = open_catalog(data_dir, ACCSET_CATALOG)
    try:
        with conn:
            conn.execute('CREATE TABLE IF NOT EXISTS "ACCSET" ("ACCSETName" NVARCHAR(50))')
            conn.executemany('INSERT INTO "ACCSET" VALUES (?)', [(n,) for n in names])
    finally:
        conn.close()


def apply_description(data_dir, desc):
    if not isinstance(desc, dict):
        raise ValueError("the description must be a JSON object")
    for name, cat in desc.get("catalogs", {}).items():
        if not isinstance(cat, dict):
            raise ValueError("catalog %r must be an object" % (name,))
        create_catalog(data_dir, name, cat.get("tables", {}), bool(cat.get("replace", False)))
    if desc.get("accsets"):
        add_accsets(data_dir, list(desc["accsets"]))


def main(argv=None):
    ap = argparse.ArgumentParser(description="Creates catalogs from a JSON description.")
    ap.add_argument("--data", required=True)
    ap.add_argument("--json", required=True, help="description file, '-' for stdin")
    args = ap.parse_args(argv)
    try:
        if args.json == "-":
            desc = json.load(sys.stdin)
        else:
            with open(args.json, encoding="utf-8") as f:
                desc = json.load(f)
        apply_description(args.data, desc)
    except (OSError, ValueError, sqlite3.Error) as e:
        print("catalogs.py: %s" % e, file=sys.stderr)
        return 1
    return 0


if __name__ == "__main__":
    sys.exit(main())
