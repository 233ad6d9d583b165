#!/usr/bin/python3
"""Reads a workbook written by the tests with readers independent of ours.

usage: check_workbook.py WORKBOOK EXPECT.json

EXPECT holds:
  template     the file the workbook was made from
  sheets       {name: [[cell, ...], ...]}: a string is a text cell, a number a
               number cell, {"date": serial} a date cell, null no value
  same_sheets  names of sheets whose substream must equal the template's, but for
               the file positions inside INDEX
  libreoffice  true: also convert with LibreOffice headless to CSV and compare the
               first sheet
Prints what differs and exits 1; exits 0 when all holds.
"""
import csv, io, json, os, struct, subprocess, sys, tempfile, warnings

import olefile
import xlrd

problems = []


def fail(msg):
    problems.append(msg)


def cell_matches(cell, want):
    if want is None:
        return cell.ctype in (xlrd.XL_CELL_EMPTY, xlrd.XL_CELL_BLANK)
    if isinstance(want, str):
        return cell.ctype == xlrd.XL_CELL_TEXT and cell.value == want
    if isinstance(want, dict):
        return cell.ctype == xlrd.XL_CELL_DATE and abs(cell.value - want['date']) < 1e-9
    return cell.ctype == xlrd.XL_CELL_NUMBER and cell.value == want


def check_xlrd(path, sheets):
    log = io.StringIO()
    with warnings.catch_warnings(record=True) as caught:
        warnings.simplefilter('always')
        book = xlrd.open_workbook(path, formatting_info=True, logfile=log, verbosity=0)
    if log.getvalue().strip():
        fail('xlrd logged: ' + log.getvalue().strip()[:2000])
    for w in caught:
        fail('xlrd warned: %s' % w.message)
    for name, rows in sheets.items():
        try:
            sheet = book.sheet_by_name(name)
        except xlrd.XLRDError:
            fail('sheet %r missing' % name)
            continue
        last = max((i for i, r in enumerate(rows) if any(v is not None for v in r)), default=-1)
        used = 0
        for r in range(sheet.nrows):
            if any(c.ctype not in (xlrd.XL_CELL_EMPTY, xlrd.XL_CELL_BLANK) for c in sheet.row(r)):
                used = r + 1
        if used != last + 1:
            fail('%s: %d rows with values, expected %d' % (name, used, last + 1))
        for r, want_row in enumerate(rows):
            for c, want in enumerate(want_row):
                cell = sheet.cell(r, c) if r < sheet.nrows and c < sheet.row_len(r) else xlrd.sheet.Cell(xlrd.XL_CELL_EMPTY, '')
                if not cell_matches(cell, want):
                    fail('%s!R%dC%d: got %r (type %d), expected %r' % (name, r, c, cell.value, cell.ctype, want))
                    if len(problems) > 20:
                        return
    return book


def substreams(data):
    """Sheet name -> bytes of its substream, INDEX file positions zeroed."""
    pos, sheets, globals_end = 0, [], None
    while pos + 4 <= len(data):
        rtype, size = struct.unpack_from('<HH', data, pos)
        body = data[pos + 4:pos + 4 + size]
        if rtype == 0x85:
            offset = struct.unpack_from('<I', body)[0]
            cch, flags = body[6], body[7]
            raw = body[8:8 + cch * (2 if flags & 1 else 1)]
            name = raw.decode('utf-16-le' if flags & 1 else 'latin-1')
            sheets.append((name, offset))
        pos += 4 + size
        if rtype == 0x0A:
            break
    out = {}
    for name, offset in sheets:
        pos, depth, chunks = offset, 0, []
        while pos + 4 <= len(data):
            rtype, size = struct.unpack_from('<HH', data, pos)
            rec = bytearray(data[pos:pos + 4 + size])
            if rtype == 0x20B and depth == 1:
                rec[4 + 12:] = bytes(len(rec) - 16)
            chunks.append(bytes(rec))
            pos += 4 + size
            depth += rtype == 0x809
            depth -= rtype == 0x0A
            if depth == 0:
                break
        out[name] = b''.join(chunks)
    return out


def check_container(path, template, same_sheets):
    old, new = olefile.OleFileIO(template), olefile.OleFileIO(path)
    old_entries = {tuple(e): old for e in old.listdir(streams=True, storages=True)}
    for entry in old.listdir(streams=True, storages=True):
        name = '/'.join(entry)
        if not new.exists(name):
            fail('stream or storage %r missing' % name)
            continue
        a, b = old.direntries[old._find(name)], new.direntries[new._find(name)]
        for attr in ('clsid', 'createTime', 'modifyTime', 'entry_type', 'dwUserFlags'):
            if getattr(a, attr) != getattr(b, attr):
                fail('%s: %s changed' % (name, attr))
        if old.get_type(name) == olefile.STGTY_STREAM and name != 'Workbook':
            if old.openstream(name).read() != new.openstream(name).read():
                fail('stream %r content changed' % name)
    if len(new.listdir(streams=True, storages=True)) != len(old_entries):
        fail('directory entries added or removed')
    if new.get_size('Workbook') < 4096:
        fail('Workbook stream smaller than 4096 bytes')
    if same_sheets:
        a = substreams(old.openstream('Workbook').read())
        b = substreams(new.openstream('Workbook').read())
        for name in same_sheets:
            if a.get(name) is None or a.get(name) != b.get(name):
                fail('sheet %r not kept byte for byte' % name)


def check_libreoffice(path, rows):
    with tempfile.TemporaryDirectory() as tmp:
        src = os.path.join(tmp, 'book.xls')
        with open(path, 'rb') as f, open(src, 'wb') as g:
            g.write(f.read())
        subprocess.run(['soffice', '-env:UserInstallation=file://' + tmp + '/profile', '--headless',
                        '--convert-to', 'csv:Text - txt - csv (StarCalc):44,34,76', '--outdir', tmp, src],
                       check=True, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, timeout=240)
        with open(os.path.join(tmp, 'book.csv'), encoding='utf-8', newline='') as f:
            got = list(csv.reader(f))
    while got and not any(got[-1]):
        got.pop()
    want_rows = [r for r in rows]
    while want_rows and all(v is None for v in want_rows[-1]):
        want_rows.pop()
    if len(got) != len(want_rows):
        fail('LibreOffice: %d rows, expected %d' % (len(got), len(want_rows)))
    for r, (g, w) in enumerate(zip(got, want_rows)):
        for c, want in enumerate(w):
            have = g[c] if c < len(g) else ''
            if want is None:
                ok = have == ''
            elif isinstance(want, str):
                ok = have == want
            elif isinstance(want, dict):
                ok = have != ''
            else:
                try:
                    ok = abs(float(have) - want) < 1e-9
                except ValueError:
                    ok = False
            if not ok:
                fail('LibreOffice R%dC%d: got %r, expected %r' % (r, c, have, want))
                if len(problems) > 20:
                    return


def main():
    path, expect_path = sys.argv[1], sys.argv[2]
    with open(expect_path, encoding='utf-8') as f:
        expect = json.load(f)
    check_xlrd(path, expect.get('sheets', {}))
    if expect.get('template'):
        check_container(path, expect['template'], expect.get('same_sheets', []))
    if expect.get('libreoffice'):
        first = next(iter(expect['sheets'].values()))
        check_libreoffice(path, first)
    for p in problems:
        print(p)
    sys.exit(1 if problems else 0)


if __name__ == '__main__':
    main()
