"""Runs the statements of a batch or RPC against a catalog's SQLite file and builds the TDS
tokens of the answer. Statements a client driver sends on its own (SET, transactions,
select @@...) are accepted without touching the catalog."""

import decimal
import re
import sqlite3
import struct

import tds_wire as w
from tds_types import column_for, declared_column

ROW = b"\xd1"
COLMETADATA = 0x81
# Rows fetched and encoded at a time: the first packets leave while later rows are read.
BATCH = 2000


class SqlError(Exception):
    def __init__(self, number, text, severity=16):
        super().__init__(text)
        self.number = number
        self.text = text
        self.severity = severity


class Dropped(Exception):
    """The fault switch asked for the link to break after `payload` (part of a result)."""

    def __init__(self, payload):
        super().__init__("link dropped on purpose")
        self.payload = payload


# --- scanning -------------------------------------------------------------------------------

_SCAN_RE = re.compile(r"""
    (?P<str>'(?:[^']|'')*'?)
  | (?P<ident>"(?:[^"]|"")*"?|\[(?:[^\]]|\]\])*\]?)
  | (?P<comment>--[^\n]*|/\*.*?(?:\*/|$))
  | (?P<code>[^'"\[\-/]+|[\-/])
""", re.S | re.X)


def scan(sql):
    """Splits SQL into ('str'|'ident'|'comment'|'code', text) parts."""
    return [(m.lastgroup, m.group()) for m in _SCAN_RE.finditer(sql)]


# Words that start a statement of their own. T-SQL batches need no semicolons, and drivers
# send "SET ... SET ..." or "select @@spid IF @@TRANCOUNT > 0 COMMIT" in one batch.
_STARTERS = {"set", "if", "use", "begin", "commit", "rollback", "declare", "print", "select"}
_SET_OPERATORS = {"union", "all", "except", "intersect"}
_WORD_RE = re.compile(r"[A-Za-z_@#][\w@#$]*|[();]")


def split_statements(sql):
    """Splits a batch into statements: at semicolons, and before a word that starts a new
    statement at the top level (never inside parentheses, literals or comments)."""
    out, cur = [], []
    depth, first, prev = 0, None, None

    def flush():
        text = "".join(cur).strip()
        if text:
            out.append(text)
        cur.clear()

    for kind, text in scan(sql):
        if kind == "comment":
            cur.append(" ")
            continue
        if kind != "code":
            cur.append(text)
            first = first or "?"
            prev = "?"
            continue
        pos = 0
        for m in _WORD_RE.finditer(text):
            tok = m.group()
            low = tok.lower()
            if tok == ";":
                if depth == 0:
                    cur.append(text[pos:m.start()])
                    flush()
                    pos, first, prev = m.end(), None, None
                continue
            if tok == "(":
                depth += 1
                continue
            if tok == ")":
                depth = max(0, depth - 1)
                continue
            if (depth == 0 and first in _STARTERS and low in _STARTERS and
                    not (low == "select" and prev in _SET_OPERATORS)):
                cur.append(text[pos:m.start()])
                flush()
                pos, first = m.start(), None
            first = first or low
            prev = low
        cur.append(text[pos:])
    flush()
    return out


_PARAM_RE = re.compile(r"(?<![@\w])@\w+")
_NPREFIX_RE = re.compile(r"(?:^|(?<=[^\w@#$]))[Nn]$")


def to_sqlite(stmt, params_to_null=False):
    """N'...' literals become '...'; for type probing, @P1-style parameters become NULL."""
    parts = scan(stmt)
    out = []
    for i, (kind, text) in enumerate(parts):
        if kind == "code":
            if i + 1 < len(parts) and parts[i + 1][0] == "str":
                text = _NPREFIX_RE.sub("", text)
            if params_to_null:
                text = _PARAM_RE.sub("NULL", text)
        out.append(text)
    return "".join(out)


# --- statements the driver sends by itself ---------------------------------------------------

_IGNORED = {"set", "begin", "commit", "rollback", "if", "declare", "print", "save", "dbcc"}
_GLOBALS_RE = re.compile(r"^select\s+(@@\w+(\s+as\s+\w+|\s+\w+)?\s*(,\s*|$))+$", re.I)
_GLOBAL_RE = re.compile(r"@@(\w+)(?:\s+as\s+(\w+)|\s+(\w+))?", re.I)
_USE_RE = re.compile(r'^use\s+(\[(?:[^\]]|\]\])+\]|"(?:[^"]|"")+"|\S+)\s*$', re.I | re.S)


def _unquote(name):
    if name.startswith("[") and name.endswith("]"):
        return name[1:-1].replace("]]", "]")
    if name.startswith('"') and name.endswith('"'):
        return name[1:-1].replace('""', '"')
    return name


def first_word(stmt):
    m = re.match(r"\s*(\w+)", stmt)
    return m.group(1).lower() if m else ""


class Executor:
    """Runs statements for one session. `session` supplies `catalog`, `db`, `spid` and
    `use_catalog(name)`."""

    def __init__(self, session, native=None):
        self.session = session
        self._types = {}
        self._native = native  # tds_native.Library, or None for Python alone

    def run(self, sql, params, in_proc=False, drop_after=None, out=None, flush=None):
        """Returns the tokens answering `sql`; raises Dropped for the drop fault. Long results
        are built in `out`, and `flush(out)` may send and drop its head between batches of
        rows; what it leaves is returned (always the last DONE whole)."""
        done_token = w.TOKEN_DONEINPROC if in_proc else w.TOKEN_DONE
        out = bytearray() if out is None else out
        self._flush = (lambda _: None) if flush is None else flush
        self._rows_sent = 0
        self._drop_after = drop_after
        self._out = out
        ended_with_done = False
        for stmt in split_statements(sql):
            try:
                if self._statement(stmt, params, done_token):
                    ended_with_done = True
            except SqlError as e:
                out += w.message(e.number, e.text, e.severity)
                if in_proc:
                    out += w.return_status(-6)
                    out += w.done(w.DONE_ERROR, token=w.TOKEN_DONEPROC)
                else:
                    out += w.done(w.DONE_ERROR)
                return bytes(out), False
        if in_proc:
            out += w.return_status(0)
            out += w.done(token=w.TOKEN_DONEPROC)
        elif ended_with_done:
            # The last DONE ends the answer: clear its "more" bit.
            status = int.from_bytes(out[-12:-10], "little") & ~w.DONE_MORE
            out[-12:-10] = status.to_bytes(2, "little")
        else:
            out += w.done()
        return bytes(out), True

    def _statement(self, stmt, params, done_token):
        """Appends the answer to one statement; True when it ended with a DONE token."""
        word = first_word(stmt)
        if word in _IGNORED:
            return False
        if word == "use":
            m = _USE_RE.match(stmt)
            if not m:
                raise SqlError(102, "Incorrect syntax near 'use'.", 15)
            self._out += self.session.use_catalog(_unquote(m.group(1)))
            return False
        if word == "select" and _GLOBALS_RE.match(stmt.strip()):
            return self._globals(stmt, done_token)
        return self._sqlite(stmt, params, done_token)

    def _globals(self, stmt, done_token):
        values = {
            "version": "Quorvel test server %d.%d.%d" % w.SERVER_VERSION,
            "spid": self.session.spid,
            "trancount": 0,
            "servername": w.SERVER_NAME,
            "servicename": w.SERVER_NAME,
            "language": "us_english",
            "textsize": 2147483647,
            "max_precision": 38,
            "rowcount": 0,
            "error": 0,
            "options": 0,
            "identity": None,
            "langid": 0,
            "datefirst": 7,
            "lock_timeout": -1,
        }
        names, row = [], []
        for m in _GLOBAL_RE.finditer(stmt):
            key = m.group(1).lower()
            if key not in values:
                raise SqlError(137, 'Must declare the scalar variable "@@%s".' % m.group(1), 15)
            names.append(m.group(2) or m.group(3) or "")
            row.append(values[key])
        self._result(names, [""] * len(names), [tuple(row)], done_token)
        return True

    def _declared_types(self, db, stmt):
        key = (self.session.catalog, stmt)
        types = self._types.get(key)
        if types is None:
            try:
                db.execute('CREATE TEMP VIEW "__qv_probe" AS ' + to_sqlite(stmt, True))
                try:
                    types = [r[2] for r in db.execute('PRAGMA temp.table_info("__qv_probe")')]
                finally:
                    db.execute('DROP VIEW temp."__qv_probe"')
            except sqlite3.Error:
                types = []  # not a select (or wrong: the real run reports why)
            if len(self._types) > 256:
                self._types.clear()
            self._types[key] = types
        return types

    def _sqlite(self, stmt, params, done_token):
        db = self.session.db
        types = self._declared_types(db, stmt)
        bound = {k: _bindable(v) for k, v in params.items()}
        sql = to_sqlite(stmt)
        native = None
        try:
            cur = db.execute(sql, bound)
            cur.arraysize = BATCH
            if cur.description:
                native = self._native_rows(db, cur, types, sql, bound)
            rows = cur.fetchmany() if cur.description and native is None else None
        except sqlite3.ProgrammingError as e:
            m = re.search(r"binding parameter :?(\w+)", str(e))
            name = m.group(1) if m else "?"
            raise SqlError(137, 'Must declare the scalar variable "@%s".' % name, 15)
        except sqlite3.Error as e:
            raise _server_error(e, self.session.catalog)
        if native is not None:
            self._result(native[0], types, [], done_token, native[1],
                         lambda: self._fetch(cur, cur.fetchmany), native[2], cur)
            return True
        if rows is None:
            count = cur.rowcount if cur.rowcount >= 0 else None
            self._out += w.done(w.DONE_MORE, count, done_token)
            return True
        names = [d[0] for d in cur.description]
        if len(types) != len(names):
            types = [""] * len(names)
        cols = [declared_column(n, t) for n, t in zip(names, types)]
        if None in cols:
            # A column typed by its values: all of them are needed before the metadata.
            rows += self._fetch(cur, cur.fetchall)
            self._result(names, types, rows, done_token)
        else:
            self._result(names, types, rows, done_token, cols,
                         lambda: self._fetch(cur, cur.fetchmany))
        return True

    def _native_rows(self, db, cur, types, sql, bound):
        """(names, columns, rows) from the compiled encoder for a statement Python has run
        already, or None where Python alone answers: a column typed by its values, the drop
        fault counting rows, the in-memory catalog."""
        if self._native is None or self._drop_after is not None:
            return None
        names = [d[0] for d in cur.description]
        if len(types) != len(names):
            return None
        cols = [declared_column(n, t) for n, t in zip(names, types)]
        if None in cols:
            return None
        path = next((r[2] for r in db.execute("PRAGMA database_list") if r[1] == "main"), "")
        if not path:
            return None
        rows = self._native.start(path, sql, bound, cols)
        if rows is None:
            return None
        # The first batch before anything is sent: Python reports a failure there before
        # the column metadata, so it takes such a batch from the start.
        first = bytearray()
        n = rows.append(first, BATCH)
        if n is None:
            rows.close()
            return None
        return names, cols, (rows, first, n)

    def _fetch(self, cur, how):
        try:
            return how()
        except sqlite3.Error as e:
            raise _server_error(e, self.session.catalog)

    def _result(self, names, types, rows, done_token, cols=None, more=None, native=None,
                cur=None):
        """Sends a result: `rows`, then the batches `more()` gives until an empty one. With
        `native` (the compiled encoder's rows and first batch, see _native_rows) its batches
        go instead; from a batch it hands back on, Python reads `cur` and goes on."""
        if cols is None:
            by_column = list(zip(*rows)) if rows else [()] * len(names)
            cols = [column_for(n, t, by_column[i]) for i, (n, t) in enumerate(zip(names, types))]
        out = self._out
        out += bytes([COLMETADATA]) + len(cols).to_bytes(2, "little")
        for c in cols:
            out += c.metadata()
        encoders = [c.encode for c in cols]
        limit = None
        if self._drop_after is not None:
            limit = max(0, self._drop_after - self._rows_sent)
        total = 0
        if native is not None:
            total, rows = self._native_batches(native, cur)
        while rows is not None:
            self._rows(cols, encoders, rows, limit, total)
            total += len(rows)
            if more is None or len(rows) < BATCH:
                break
            self._flush(out)
            rows = more()
            if not rows:
                break
        self._rows_sent += total
        if limit is not None and total >= limit:
            raise Dropped(bytes(out))
        out += w.done(w.DONE_MORE, total, done_token, w.CMD_SELECT)

    def _native_batches(self, native, cur):
        """Sends the compiled encoder's batches, flushing between them as the Python loop
        does: the rows sent, and None, or the batch it handed back, read again from `cur`
        past the rows sent (the catalog is read-only, so they are the same rows)."""
        rows, first, n = native
        out = self._out
        out += first
        total = n
        try:
            while n == BATCH:
                self._flush(out)
                n = rows.append(out, BATCH)
                if n is None:
                    break
                total += n
        finally:
            rows.close()
        if n is not None:
            cur.close()
            return total, None
        skip = total
        while skip > 0:
            got = len(self._fetch(cur, lambda: cur.fetchmany(min(skip, BATCH))))
            if not got:
                break
            skip -= got
        return total, self._fetch(cur, cur.fetchmany)

    def _rows(self, cols, encoders, rows, limit, before):
        """Appends ROW tokens; `before` rows of this result went ahead of them."""
        out = self._out
        if limit is None and rows and cols:
            # Whole columns at a time; a value that fails is reported by the row loop below.
            try:
                parts = _row_parts(cols, rows)
                # Row by row: the ROW token, then each part's item for that row.
                k = len(parts) + 1
                flat = [ROW] * (k * len(rows))
                for i, part in enumerate(parts, 1):
                    flat[i::k] = part
            except Exception:
                flat = None
            if flat is not None:
                out += b"".join(flat)
                return
        try:
            for n, row in enumerate(rows, before):
                if limit is not None and n >= limit:
                    raise Dropped(bytes(out))
                out += ROW + b"".join([enc(v) for enc, v in zip(encoders, row)])
        except (ValueError, TypeError, OverflowError, struct.error, decimal.InvalidOperation) as e:
            raise SqlError(245, "Conversion failed when converting a value of column '%s': %s"
                           % (cols[_failed_column(encoders, row)].name, e))


def _row_parts(cols, rows):
    """The columns' parts (see Column.encode_column) for rows of a result; neighbouring
    fixed-width columns are packed together, one bytes object a row."""
    parts, fmt, fields = [], "", []
    for c, values in zip(cols, zip(*rows)):
        fixed = c.fixed_fields(values)
        if fixed is not None:
            fmt += fixed[0]
            fields += fixed[1]
            continue
        if fmt:
            parts.append(list(map(struct.Struct("<" + fmt).pack, *fields)))
            fmt, fields = "", []
        parts += c.encode_column(values)
    if fmt:
        parts.append(list(map(struct.Struct("<" + fmt).pack, *fields)))
    return parts


def _failed_column(encoders, row):
    for i, (enc, v) in enumerate(zip(encoders, row)):
        try:
            enc(v)
        except Exception:
            return i
    return 0


def _bindable(v):
    if isinstance(v, decimal.Decimal):
        return float(v)
    if isinstance(v, bool):
        return int(v)
    return v


def _server_error(e, catalog):
    text = str(e)
    m = re.match(r"no such table: (?:main\.)?(.+)$", text)
    if m:
        return SqlError(208, "Invalid object name '%s'." % m.group(1))
    m = re.match(r"no such column: (.+)$", text)
    if m:
        return SqlError(207, "Invalid column name '%s'." % m.group(1).split(".")[-1])
    m = re.match(r"ambiguous column name: (.+)$", text)
    if m:
        return SqlError(209, "Ambiguous column name '%s'." % m.group(1).split(".")[-1])
    m = re.match(r'near "(.*)": syntax error$', text, re.S)
    if m:
        return SqlError(102, "Incorrect syntax near '%s'." % m.group(1), 15)
    if "incomplete input" in text:
        return SqlError(102, "Incorrect syntax near the end of the statement.", 15)
    if "readonly" in text:
        return SqlError(3906, 'Failed to update database "%s" because the database is '
                        'read-only.' % catalog)
    return SqlError(50000, text)
