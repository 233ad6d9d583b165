#!/usr/bin/python3
"""Demo catalogs for the test database server, the same for the same seed.

    make_demo.py --data DIR [--seed N]
        the account-set list and three account sets with stores, goods, barcodes and stock
    make_demo.py --data DIR --catalog NAME --warehouse NAME --rows N [--seed N]
        adds to catalog NAME (created with the stock tables when missing) a warehouse whose
        stock query returns exactly N rows: N goods with one barcode each and stock above zero
"""

import argparse
import os
import random
import sqlite3
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))

from catalogs import (ACCSET_PREFIX, add_accsets, create_table, open_catalog,  # noqa: E402
                      quote_ident)

STORE = [("storeid", "INT"), ("name", "NVARCHAR(50)")]
ONHAND = [("storeid", "INT"), ("goodsid", "INT"), ("onhand", "DECIMAL(18,4)")]
GOODSUNIT = [("goodsid", "INT"), ("barcode", "VARCHAR(40)")]


def goods_columns(price_type):
    return [("goodsid", "INT"), ("code", "VARCHAR(20)"), ("name", "NVARCHAR(100)"),
            ("specs", "NVARCHAR(100)"), ("unit", "NVARCHAR(20)"), ("aprice", price_type)]


# (account set, price type, goods, stores)
ACCOUNT_SETS = [
    ("华东公司", "MONEY", 3000,
     ["总仓", "一号门店", "二号门店", "老王's 仓库", "临时仓", "临时仓"]),
    ("华南公司", "DECIMAL(18,4)", 2000, ["广州仓", "深圳仓", "退货仓"]),
    ("北方公司", "MONEY", 400, ["北京仓"]),
]

_KINDS = ["矿泉水", "方便面", "饼干", "牛奶", "酱油", "大米", "食用油", "洗衣粉", "牙膏", "纸巾",
          "可乐", "火腿肠", "苹果", "香皂", "啤酒", "绿茶", "面粉", "白糖", "鸡蛋", "毛巾"]
_BRANDS = ["康乐", "金禾", "海纳", "优品", "田园", "百味", "晨光", "鑫源"]
_SPECS = ["500ml", "550ml×24", "1L", "5kg", "100g", "250g×2", "12卷", "", "大号", "袋装"]
_UNITS = ["瓶", "箱", "袋", "包", "个", "千克", "盒", "条"]


def ean13(rng):
    body = "69%010d" % rng.randrange(10**10)
    total = sum(int(d) * (3 if i % 2 else 1) for i, d in enumerate(body))
    return body + str((10 - total % 10) % 10)


def make_goods(rng, count, first_id=1, prefix="SP"):
    goods, units = [], []
    for i in range(count):
        gid = first_id + i
        # A few codes hold Chinese characters: the VARCHAR column then carries GBK bytes.
        code = ("散%05d" % gid) if gid % 37 == 0 else ("%s%06d" % (prefix, gid))
        name = "%s%s%d号" % (rng.choice(_BRANDS), rng.choice(_KINDS), gid % 97)
        goods.append((gid, code, name, rng.choice(_SPECS), rng.choice(_UNITS),
                      round(rng.uniform(0.5, 300), 2)))
        roll = rng.random()
        if roll < 0.05:
            continue  # no barcode
        units.append((gid, ean13(rng) if roll < 0.92 else "%08d" % rng.randrange(10**8)))
        if roll > 0.90:
            units.append((gid, ean13(rng)))  # a second barcode
    return goods, units


def stock_amount(rng):
    roll = rng.random()
    if roll < 0.06:
        return 0
    if roll < 0.09:
        return -rng.randint(1, 20)
    if roll < 0.25:
        return round(rng.uniform(0.1, 80), 3)  # goods sold by weight
    return rng.randint(1, 500)


def index_stock_tables(conn):
    """The stock query joins on these; without them SQLite scans for every row."""
    for table, column in (("goods", "goodsid"), ("goodsunit", "goodsid"), ("onhand", "storeid"),
                          ("onhand", "goodsid"), ("store", "name")):
        conn.execute("CREATE INDEX IF NOT EXISTS %s ON %s (%s)" % (
            quote_ident("ix_%s_%s" % (table, column)), quote_ident(table), quote_ident(column)))


def make_account_set(data_dir, rng, name, price_type, goods_count, stores):
    conn = open_catalog(data_dir, ACCSET_PREFIX + name, replace=True)
    try:
        with conn:
            goods, units = make_goods(rng, goods_count)
            store_rows = [(i + 1, s) for i, s in enumerate(stores)]
            onhand = []
            for sid, _ in store_rows:
                share = rng.uniform(0.4, 0.9)
                for gid, *_ in goods:
                    if rng.random() < share:
                        onhand.append((sid, gid, stock_amount(rng)))
            create_table(conn, "store", STORE, store_rows)
            create_table(conn, "goods", goods_columns(price_type), goods)
            create_table(conn, "goodsunit", GOODSUNIT, units)
            create_table(conn, "onhand", ONHAND, onhand)
            index_stock_tables(conn)
    finally:
        conn.close()


def make_demo(data_dir, seed=1):
    rng = random.Random(seed)
    from catalogs import ACCSET_CATALOG, catalog_path
    if os.path.exists(catalog_path(data_dir, ACCSET_CATALOG)):
        os.remove(catalog_path(data_dir, ACCSET_CATALOG))
    for name, price_type, goods_count, stores in ACCOUNT_SETS:
        make_account_set(data_dir, rng, name, price_type, goods_count, stores)
    add_accsets(data_dir, [a[0] for a in ACCOUNT_SETS])


def _has_table(conn, table):
    return conn.execute("SELECT 1 FROM sqlite_master WHERE type='table' AND name=?",
                        (table,)).fetchone() is not None


def add_warehouse(data_dir, catalog, warehouse, rows, seed=1):
    """Adds a warehouse with exactly `rows` rows in the stock query; returns its storeid."""
    if rows < 0:
        raise ValueError("rows must not be negative")
    rng = random.Random(seed)
    conn = open_catalog(data_dir, catalog)
    try:
        with conn:
            for table, cols in (("store", STORE), ("goods", goods_columns("MONEY")),
                                ("goodsunit", GOODSUNIT), ("onhand", ONHAND)):
                if not _has_table(conn, table):
                    create_table(conn, table, cols)
            index_stock_tables(conn)
            sid = conn.execute("SELECT COALESCE(MAX(storeid), 0) + 1 FROM store").fetchone()[0]
            conn.execute("INSERT INTO store VALUES (?, ?)", (sid, warehouse))
            single = [r[0] for r in conn.execute(
                "SELECT goods.goodsid FROM goods JOIN goodsunit USING (goodsid) "
                "GROUP BY goods.goodsid HAVING COUNT(*) = 1 ORDER BY goods.goodsid LIMIT ?",
                (rows,))]
            if len(single) < rows:
                first = conn.execute(
                    "SELECT COALESCE(MAX(goodsid), 0) + 1 FROM goods").fetchone()[0]
                goods, _ = make_goods(rng, rows - len(single), first, "WH")
                conn.executemany("INSERT INTO goods VALUES (?, ?, ?, ?, ?, ?)", goods)
                conn.executemany("INSERT INTO goodsunit VALUES (?, ?)",
                                 [(g[0], ean13(rng)) for g in goods])
                single += [g[0] for g in goods]
            conn.executemany("INSERT INTO onhand VALUES (?, ?, ?)",
                             [(sid, gid, rng.randint(1, 500)) for gid in single])
    finally:
        conn.close()
    return sid


def main(argv=None):
    ap = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    ap.add_argument("--data", required=True)
    ap.add_argument("--seed", type=int, default=1)
    ap.add_argument("--catalog")
    ap.add_argument("--warehouse")
    ap.add_argument("--rows", type=int)
    args = ap.parse_args(argv)
    try:
        if args.catalog or args.warehouse or args.rows is not None:
            if not (args.catalog and args.warehouse and args.rows is not None):
                ap.error("--catalog, --warehouse and --rows go together")
            add_warehouse(args.data, args.catalog, args.warehouse, args.rows, args.seed)
        else:
            os.makedirs(args.data, exist_ok=True)
            make_demo(args.data, args.seed)
    except (OSError, ValueError, sqlite3.Error) as e:
        print("make_demo.py: %s" % e, file=sys.stderr)
        return 1
    return 0


if __name__ == "__main__":
    sys.exit(main())
