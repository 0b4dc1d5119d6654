#!/usr/bin/python3
"""Reads a dBase table with python3-dbfread and writes its records as CSV in
dbftool's dump form: a header line of field names, then one line per record
(records marked deleted are left out); null and blank values empty, dates
YYYY-MM-DD, logicals T/F, numbers with the field's decimals.

usage: dbfread_csv.py TABLE ENCODING
"""
import csv
import datetime
import sys

from dbfread import DBF


def text(value, field):
    if value is None:
        return ''
    if isinstance(value, bool):
        return 'T' if value else 'F'
    if isinstance(value, datetime.date):
        return value.isoformat()
    if isinstance(value, (int, float)) and field.type in 'NF':
        return '%.*f' % (field.decimal_count, value)
    if isinstance(value, bytes):
        raise SystemExit('field %s: undecoded bytes %r' % (field.name, value[:40]))
    return str(value)


def main():
    table = DBF(sys.argv[1], encoding=sys.argv[2], char_decode_errors='strict')
    out = csv.writer(sys.stdout, lineterminator='\n')
    out.writerow(table.field_names)
    for record in table:
        out.writerow([text(record[f.name], f) for f in table.fields])


main()
