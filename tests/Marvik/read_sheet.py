#!/usr/bin/python3
"""Prints the rows of a workbook's Sheet1 as read by xlrd, one line per row, cells
separated by tabs (text as it is, numbers in repr, empty cells empty). Any message from
xlrd is a failure: a spreadsheet program would complain about the same thing."""
import io
import sys

import xlrd

log = io.StringIO()
book = xlrd.open_workbook(sys.argv[1], formatting_info=True, logfile=log)
if log.getvalue().strip():
    sys.stderr.write(log.getvalue())
    sys.exit(2)
sheet = book.sheet_by_name("Sheet1")
for r in range(sheet.nrows):
    cells = []
    for c in range(sheet.ncols):
        cell = sheet.cell(r, c)
        if cell.ctype == xlrd.XL_CELL_EMPTY or cell.ctype == xlrd.XL_CELL_BLANK:
            cells.append("")
        elif cell.ctype == xlrd.XL_CELL_TEXT:
            cells.append(cell.value)
        else:
            cells.append(repr(cell.value))
    print("\t".join(cells))
