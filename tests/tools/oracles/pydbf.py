#!/usr/bin/python3
"""Writes and reads dBase tables with python3-dbf.

usage: pydbf.py write TABLE KIND CODEPAGE FIELDS [VERSION]  < rows.csv
       pydbf.py read TABLE

write: creates TABLE of KIND ('db3', 'fp', 'vfp') with python-dbf's field
FIELDS (e.g. "NAME C(20); QTY N(9,2); BORN D") and code page CODEPAGE (e.g.
cp1252), then appends the rows of the CSV on standard input (a header line of
field names; dates YYYY-MM-DD, logicals T/F, empty = null). VERSION (e.g.
0xF5) replaces the version byte of the new, empty table before the rows are
appended: python-dbf 0.96 leaves it 0 for a FoxPro table without memo fields.

read: writes the records as CSV in dbftool's dump form (trailing blanks of
text fields removed, null values empty, dates YYYY-MM-DD, date-times
YYYY-MM-DD HH:MM:SS, logicals T/F, N and F numbers with the field's
decimals, binary numbers in their shortest form).
"""
import csv
import datetime
import decimal
import sys

import dbf


def field_value(table, name, text):
    kind, _, decimals, _ = table.field_info(name)
    kind = chr(kind)
    if text == '':
        return None
    if kind in 'CM':
        return text
    if kind in 'NF':
        return int(text) if decimals == 0 and kind == 'N' else float(text)
    if kind == 'D':
        return datetime.date.fromisoformat(text)
    if kind == 'L':
        return {'T': True, 'F': False}[text]
    if kind == 'I':
        return int(text)
    if kind == 'Y':
        return decimal.Decimal(text)
    if kind == 'B':
        return float(text)
    if kind == 'T':
        return datetime.datetime.fromisoformat(text)
    raise SystemExit('field %s: type %s not handled' % (name, kind))


def write(path, kind, codepage, fields, version=None):
    table = dbf.Table(path, fields, dbf_type=kind, codepage=codepage)
    table.close()
    if version is not None:
        with open(path, 'r+b') as f:
            f.write(bytes([int(version, 0)]))
    table = dbf.Table(path)
    table.open(dbf.READ_WRITE)
    rows = csv.reader(sys.stdin)
    names = [n.lower() for n in next(rows)]
    for row in rows:
        table.append({n: field_value(table, n, t) for n, t in zip(names, row)})
    table.close()


def text(table, name, value):
    kind, _, decimals, _ = table.field_info(name)
    kind = chr(kind)
    if value is None:
        return ''
    if isinstance(value, bool):
        return 'T' if value else 'F'
    if isinstance(value, datetime.datetime):
        return value.isoformat(sep=' ')
    if isinstance(value, datetime.date):
        return value.isoformat()
    if kind in 'YB':
        return shortest(float(value))
    if kind in 'NF':
        return '%.*f' % (decimals, value)
    if kind == 'C':
        return value.rstrip(' ')
    return str(value)


def shortest(number):
    """The shortest text that reads back as the same double, without a
    trailing '.0'."""
    text = repr(number)
    return text[:-2] if text.endswith('.0') else text


def read(path):
    table = dbf.Table(path)
    table.open(dbf.READ_ONLY)
    out = csv.writer(sys.stdout, lineterminator='\n')
    out.writerow([n.upper() for n in table.field_names])
    for record in table:
        if dbf.is_deleted(record):
            continue
        out.writerow([text(table, n, record[n]) for n in table.field_names])
    table.close()


if sys.argv[1] == 'write':
    write(*sys.argv[2:])
else:
    read(sys.argv[2])
