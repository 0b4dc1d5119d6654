// Reads a dBase table with npm's dbffile and writes its records as CSV in
// dbftool's dump form: a header line of field names, then one line per record
// (records marked deleted are left out); null values empty, dates YYYY-MM-DD,
// logicals T/F, numbers with the field's decimals.
//
// usage: node dbffile_csv.js NODE_MODULES_DIR TABLE ENCODING
'use strict';
const path = require('path');
const { DBFFile } = require(path.join(process.argv[2], 'dbffile'));

function quote(value) {
  if (!/[",\r\n]/.test(value) && !/^ | $/.test(value)) return value;
  return '"' + value.replace(/"/g, '""') + '"';
}

function text(value, field) {
  if (value === null || value === undefined) return '';
  if (typeof value === 'boolean') return value ? 'T' : 'F';
  if (value instanceof Date) return value.toISOString().slice(0, 10);
  if (typeof value === 'number' && (field.type === 'N' || field.type === 'F')) return value.toFixed(field.decimalPlaces);
  return String(value);
}

(async () => {
  const table = await DBFFile.open(process.argv[3], { encoding: process.argv[4] });
  const lines = [table.fields.map((f) => quote(f.name)).join(',')];
  const records = await table.readRecords(table.recordCount);
  for (const record of records) lines.push(table.fields.map((f) => quote(text(record[f.name], f))).join(','));
  process.stdout.write(lines.join('\n') + '\n');
})().catch((error) => {
  process.stderr.write(String(error && error.stack ? error.stack : error) + '\n');
  process.exit(1);
});
