#!/usr/bin/python3
"""An independent reader of dBase IV tables and their multiple-index (.mdx)
files, for tests: it checks an index file as dBase IV's integrity check
does, and writes tables with tags the way dBase IV writes them. It shares
nothing with the engine; it follows published descriptions of the dBase IV
file format.

    mdx_oracle.py check TABLE.dbf
        Checks TABLE.mdx against TABLE.dbf: header fields (node size from
        the header), the tag table as dBase IV reads it (byte 19 = 2, byte 20
        the key type of the tag header), tag headers, every tag's tree (node
        counts, leaves at one depth, inner keys equal to their child's last
        key, keys in order, equal keys in ascending record-number order, no
        key twice in a unique tag), decimal keys (the digit count in byte 1,
        which dBase IV reads the digits by), key counts and each record's
        key (for expressions of field names, UPPER(), DTOS() and "+", and
        FOR filters of comparisons joined by .AND. and .OR.), and the block
        chain (every node and tag header in a block of its own, below the
        next free block, inside the file). Prints one "TAG: N entries, depth
        D" line per tag and exits 0, or prints "error: ..." and exits 1.

    mdx_oracle.py reach TABLE.dbf
        For every tag, the record numbers a walk of its tree reaches, whatever
        else is wrong with it (each node is visited once; nodes outside the
        file are passed over): one "TAG: N N N ..." line per tag, sorted.

    mdx_oracle.py xbase TABLE.dbf
        Reads every tag through Debian's XBase::Index (xbase_index.pl beside
        this file) and checks what it reads against the check above: the
        same entries in the same order, each key, decoded as dBase IV decodes
        it, that of its record, and a seek of keys spread over the tag (for
        character tags through XBase::Index's own search, for the others in
        what it read) finds the first entry of the key. Prints one "TAG: N
        entries read" line per tag and exits 0, or "error: ..." and 1.
        XBase::Index reads only nodes of 1,024 bytes: a file of another node
        size is checked as above alone, and its lines say so.

    mdx_oracle.py kept TABLE.dbf
        The bytes of TABLE.mdx that a rebuild leaves to the file's writer, one
        line per part (the file header's free bytes, and per tag, by name,
        its tag table entry's bytes 15-31 and its tag header's bytes other
        than root, counters, key layout and expression), in hexadecimal.

    mdx_oracle.py write TABLE.dbf DESIGN.json
        Writes a dBase IV table and TABLE.mdx from DESIGN: {"fields": [[name,
        type, width, decimals], ...], "records": [[value, ...], ...],
        "tags": [{"name", "expression", "unique", "descending", "for"}, ...],
        "node_size": 1024}. Values are text as stored (dates YYYYMMDD); a
        record with one value more than there are fields, "*" first, is
        marked deleted. The index is written as dBase IV writes it: the
        node size it names (512 to 32,768 bytes), the tag table's threads
        by name (bytes 16-18), 2 at byte 19 and the key type at byte 20,
        decimal keys with the digit count in byte 1 (bits 2-6, the sign in
        bit 7) and numbers below 1 without leading zeros, date keys as the
        Julian day number in a double, a FOR filter's expression at tag
        header offset 256, and its own bytes in the places it alone uses.

Layout (all integers little-endian, blocks of 512 bytes):
    file header (blocks 0-3): 0 version 2; 20 blocks per node; 22 node size
      in bytes (512 to 32,768); 26 tag entry length 32; 28 tag count (2
      bytes); 31 language driver; 32 next free block (4 bytes); 36-43 free
      block list (0: none); tag entry i at 544 + 32 i: 0 header block, 4 name
      (11 bytes), 15 0x10 for a field, 16-18 threads, 19 2, 20 key type.
    tag header (its own node): 0 root block, 8 flags (0x08 descending, 0x10
      character, 0x20 rejects duplicates, 0x40 unique), 9 type, 12 key
      length, 14 entries per node, 18 entry length, 24 expression (220
      bytes), 256 FOR expression (220 bytes; empty: every record).
    node (node size bytes): 0 entry count; entry i at 8 + i * entry length:
      4-byte record number (leaf) or child block (inner), then the key. A
      node is inner when count < entries per node and the number of entry
      `count` is not 0; an inner node's entry `count` is its rightmost child.
    decimal key (12 bytes): 0 0x34 + digits before the point; 1 sign in bit
      7, the number of digits stored in bits 2-6; 2-11 the digits, two per
      byte.
"""
import datetime
import functools
import json
import os
import re
import struct
import subprocess
import sys

BLOCK = 512
FOR_AT = 256
EXPRESSION_SIZE = 220


class Bad(Exception):
    pass


def u16(b, at):
    return struct.unpack_from("<H", b, at)[0]


def u32(b, at):
    return struct.unpack_from("<I", b, at)[0]


# ---------------------------------------------------------------- tables

def read_table(path):
    data = open(path, "rb").read()
    if len(data) < 32:
        raise Bad("table shorter than its header")
    count, header, size = u32(data, 4), u16(data, 8), u16(data, 10)
    fields, at, offset = [], 32, 1
    while at + 32 <= header and data[at] != 0x0D:
        name = data[at:at + 11].split(b"\0")[0].decode("latin-1")
        fields.append((name.upper(), chr(data[at + 11]), data[at + 16], data[at + 17], offset))
        offset += data[at + 16]
        at += 32
    records = []
    for n in range(count):
        start = header + n * size
        records.append(data[start:start + size])
    return fields, records, data[29]


def field_bytes(fields, record, name):
    for fname, _, width, _, offset in fields:
        if fname == name.upper():
            return record[offset:offset + width]
    raise Bad("no field " + name)


def field_of(fields, name):
    for f in fields:
        if f[0] == name.upper():
            return f
    return None


def split_plus(text):
    parts, depth, start = [], 0, 0
    for i, c in enumerate(text):
        depth += c == "("
        depth -= c == ")"
        if c == "+" and depth == 0:
            parts.append(text[start:i])
            start = i + 1
    parts.append(text[start:])
    return [p.strip() for p in parts]


def text_value(fields, record, term):
    """The bytes of a text expression term, or None when it is not one this reader evaluates."""
    up = term.upper()
    if up.startswith("UPPER(") and up.endswith(")"):
        inner = text_value(fields, record, term[6:-1])
        return None if inner is None else inner.upper()
    if up.startswith("DTOS(") and up.endswith(")"):
        f = field_of(fields, term[5:-1].strip())
        return None if f is None or f[1] != "D" else field_bytes(fields, record, f[0])
    f = field_of(fields, term)
    if f is None or f[1] not in "C":
        return None
    return field_bytes(fields, record, f[0])


def julian(text):
    text = text.strip()
    if not text:
        return 0.0
    y, m, d = int(text[0:4]), int(text[4:6]), int(text[6:8])
    # Days from 0001-01-01 (proleptic Gregorian), then Julian day numbers.
    return float(datetime.date(y, m, d).toordinal() + 1721425)


def number_of(text):
    text = text.strip()
    return float(text) if text else 0.0


# ---------------------------------------------------------------- FOR filters

COMPARISON = re.compile(r"\s*([A-Za-z_][A-Za-z0-9_]*)\s*(<=|>=|<>|#|=|<|>)\s*(\"[^\"]*\"|'[^']*'|[0-9.]+)\s*$")


def passes(fields, record, expression):
    """Whether a record passes a FOR filter: comparisons of a field with a literal, joined by .AND. and .OR.
    (.AND. binding tighter). Text: = is true when the field begins with the literal; order as bytes."""
    if not expression:
        return True
    for alternative in re.split(r"\.OR\.", expression, flags=re.I):
        if all(compares(fields, record, term) for term in re.split(r"\.AND\.", alternative, flags=re.I)):
            return True
    return False


def compares(fields, record, term):
    m = COMPARISON.match(term)
    if not m:
        raise Bad("FOR filter term %r is not one this reader evaluates" % term)
    name, op, literal = m.groups()
    f = field_of(fields, name)
    if f is None:
        raise Bad("FOR filter names no field %s" % name)
    raw = field_bytes(fields, record, name).decode("latin-1")
    if f[1] in "NF":
        a, b = number_of(raw), float(literal)
        if op == "=":
            return a == b
    elif f[1] == "D":
        a, b = raw, literal.strip("\"'")
        if op == "=":
            return a == b
    else:
        a, b = raw, literal[1:-1]
        if op == "=":
            return a.startswith(b)
        if op in ("<>", "#"):
            return not a.startswith(b)
        n = max(len(a), len(b))
        a, b = a.ljust(n), b.ljust(n)
    return {"<>": a != b, "#": a != b, "<": a < b, ">": a > b, "<=": a <= b, ">=": a >= b}[op]


# ---------------------------------------------------------------- keys

def nibbles(key):
    digits = []
    for b in key[2:12]:
        digits += [b >> 4, b & 15]
    return digits


def decimal_value(key):
    """(negative, exponent, digits) of a decimal key, by value: all twenty digit places, whatever byte 1 counts."""
    digits = nibbles(key)
    first = 0
    while first < len(digits) and digits[first] == 0:
        first += 1
    last = len(digits)
    while last > first and digits[last - 1] == 0:
        last -= 1
    if first == last:
        return (False, 0, ())
    return ((key[1] & 0x80) != 0, key[0] - 0x34 - first, tuple(digits[first:last]))


def dbase4_number(key):
    """The number dBase IV reads from a decimal key: as many digits as byte 1 counts, the point after byte 0 - 0x34."""
    count = (key[1] >> 2) & 0x1F
    value = 0.0
    for i, d in enumerate(nibbles(key)[:count]):
        value += d * 10.0 ** (key[0] - 0x34 - 1 - i)
    return -value if key[1] & 0x80 else value


def digit_count_problem(key):
    """Why dBase IV would misread a decimal key's digits, or None."""
    count = (key[1] >> 2) & 0x1F
    if key[1] & 0x03:
        return "byte 1 is %02X: its low two bits are not 0" % key[1]
    if count > 20:
        return "byte 1 counts %d digits, more than the key holds" % count
    digits = nibbles(key)
    if any(digits[count:]):
        held = max(i for i, d in enumerate(digits) if d) + 1
        return "byte 1 counts %d digits, the key holds %d (dBase IV reads %s)" % (count, held, repr(dbase4_number(key)))
    return None


def decimal_order(a, b):
    x, y = decimal_value(a), decimal_value(b)
    if x[0] != y[0]:
        return -1 if x[0] else 1
    if not x[2] or not y[2]:
        mag = (len(x[2]) > 0) - (len(y[2]) > 0)
    elif x[1] != y[1]:
        mag = -1 if x[1] < y[1] else 1
    else:
        n = max(len(x[2]), len(y[2]))
        p = x[2] + (0,) * (n - len(x[2]))
        q = y[2] + (0,) * (n - len(y[2]))
        mag = (p > q) - (p < q)
    return -mag if x[0] else mag


def decimal_key(text, dbase4_form):
    """The 12-byte key of a number written as text. dbase4_form: as dBase IV writes it (digit count in byte 1, a
    number below 1 without leading zeros); otherwise with leading zeros and no count."""
    text = text.strip()
    negative = text.startswith("-")
    text = text.lstrip("+-")
    whole, _, frac = text.partition(".")
    digits = (whole.lstrip("0") or "") + frac
    exponent = len(whole.lstrip("0"))
    if not whole.lstrip("0"):
        stripped = frac.lstrip("0")
        exponent = -(len(frac) - len(stripped))
        digits = stripped
    digits = digits.rstrip("0")[:20]
    key = bytearray(12)
    if not digits:
        key[0] = 0x34
        return bytes(key)
    if exponent < 0 and not dbase4_form:
        digits = "0" * (-exponent) + digits
        exponent = 0
    key[0] = 0x34 + exponent
    key[1] = (0x80 if negative else 0) | ((len(digits) << 2) if dbase4_form else 0)
    for i, c in enumerate(digits):
        key[2 + i // 2] |= int(c) << (4 if i % 2 == 0 else 0)
    return bytes(key)


def record_key(fields, record, expression, key_type, length):
    """The key a record gives, or None when the expression is not one this reader evaluates."""
    if key_type == "D":
        f = field_of(fields, expression.strip())
        if f is None or f[1] != "D":
            return None
        return struct.pack("<d", julian(field_bytes(fields, record, f[0]).decode("latin-1")))
    if key_type in "NF":
        f = field_of(fields, expression.strip())
        if f is None or f[1] not in "NF":
            return None
        return decimal_key(field_bytes(fields, record, f[0]).decode("latin-1"), False)
    parts = []
    for term in split_plus(expression):
        value = text_value(fields, record, term)
        if value is None:
            return None
        parts.append(value)
    return b"".join(parts)[:length]


def compare(key_type, a, b):
    if key_type == "C":
        return (a > b) - (a < b)
    if key_type == "D":
        x, y = struct.unpack("<d", a)[0], struct.unpack("<d", b)[0]
        return (x > y) - (x < y)
    return decimal_order(a, b)


# ---------------------------------------------------------------- the index file

def mdx_path_of(table_path):
    return os.path.splitext(table_path)[0] + (".MDX" if table_path.endswith(".DBF") else ".mdx")


def node_size_of(mdx):
    size, blocks = u16(mdx, 22), u16(mdx, 20)
    if size % BLOCK or not BLOCK <= size <= 64 * BLOCK or blocks != size // BLOCK:
        raise Bad("node geometry %d blocks, %d bytes" % (blocks, size))
    return size


class Tag:
    """A tag as the tag table and its header describe it."""

    def __init__(self, mdx, t, node):
        self.entry = mdx[544 + 32 * t:576 + 32 * t]
        self.name = self.entry[4:15].split(b"\0")[0].decode("latin-1")
        self.header_block = u32(self.entry, 0)
        h = mdx[self.header_block * BLOCK:self.header_block * BLOCK + node]
        if len(h) < BLOCK:
            raise Bad("tag %s: header block %d past the end of the file" % (self.name or t, self.header_block))
        self.header = h
        self.root, self.flags, self.key_type = u32(h, 0), h[8], chr(h[9])
        self.length, self.per_node, self.entry_length = u16(h, 12), u16(h, 14), u16(h, 18)
        self.expression = h[24:24 + EXPRESSION_SIZE].split(b"\0")[0].decode("latin-1")
        self.filter = h[FOR_AT:FOR_AT + EXPRESSION_SIZE].split(b"\0")[0].decode("latin-1")
        self.descending = bool(self.flags & 0x08)
        self.unique = bool(self.flags & 0x60)
        self.rejects = bool(self.flags & 0x20)


def read_index(table_path):
    mdx = open(mdx_path_of(table_path), "rb").read()
    if len(mdx) < 2048:
        raise Bad("file shorter than its header")
    return mdx


def walk_tag(mdx, tag, node, claim, where):
    """Every leaf entry of the tag in tree order: (record number, key, node block); and the depth of its leaves."""
    entries = []
    leaf_depth = [None]

    def walk(block, depth):
        if depth > 40:
            raise Bad(where + "deeper than 40 levels")
        claim(block, where + "node")
        data = mdx[block * BLOCK:block * BLOCK + node]
        count = u32(data, 0)
        if count > tag.per_node:
            raise Bad(where + "node %d holds %d entries (at most %d)" % (block, count, tag.per_node))
        at = lambda i: 8 + i * tag.entry_length
        inner = count < tag.per_node and u32(data, at(count)) != 0
        if not inner:
            if leaf_depth[0] is None:
                leaf_depth[0] = depth
            if depth != leaf_depth[0]:
                raise Bad(where + "leaf %d at depth %d, others at %d" % (block, depth, leaf_depth[0]))
            if count == 0 and depth > 0:
                raise Bad(where + "empty leaf %d below the root" % block)
            for i in range(count):
                entries.append((u32(data, at(i)), data[at(i) + 4:at(i) + 4 + tag.length], block))
            return entries[-1][1] if count else None
        if count > tag.per_node - 1:
            raise Bad(where + "inner node %d holds %d keyed entries" % (block, count))
        last = None
        for i in range(count + 1):
            last = walk(u32(data, at(i)), depth + 1)
            if i < count and last != data[at(i) + 4:at(i) + 4 + tag.length]:
                raise Bad(where + "key %d of node %d is not its child's last key" % (i, block))
        return last

    walk(tag.root, 0)
    return entries, (leaf_depth[0] or 0) + 1


def check(table_path):
    fields, records, table_language = read_table(table_path)
    mdx = read_index(table_path)
    if mdx[0] != 2:
        raise Bad("version byte %d, not 2" % mdx[0])
    node = node_size_of(mdx)
    step = node // BLOCK
    if mdx[26] != 32:
        raise Bad("tag entry length %d" % mdx[26])
    tags = u16(mdx, 28)
    if tags > 47:
        raise Bad("tag count %d" % tags)
    for t in range(tags, 47):
        if mdx[544 + 32 * t + 4] != 0:
            raise Bad("the header counts %d tags, but tag table entry %d names one" % (tags, t))
    next_free = u32(mdx, 32)
    file_blocks = len(mdx) // BLOCK
    owners = {}  # block -> what uses it

    def claim(block, what):
        if block < 4 or block + step > next_free:
            raise Bad("%s in block %d, outside 4..%d (next free block %d)" % (what, block, next_free - 1, next_free))
        if block + step > file_blocks:
            raise Bad("%s in block %d, past the end of the file (%d blocks)" % (what, block, file_blocks))
        for b in range(block, block + step):
            if b in owners:
                raise Bad("%s and %s share block %d" % (what, owners[b], b))
            owners[b] = what

    report = []
    for t in range(tags):
        tag = Tag(mdx, t, node)
        name = tag.name
        if not name:
            raise Bad("tag %d has no name" % t)
        where = "tag " + name + ": "
        claim(tag.header_block, "tag " + name + " header")
        key_type, length = tag.key_type, tag.length
        if tag.entry[19] != 2 or chr(tag.entry[20]) != key_type:
            raise Bad(where + "the tag table holds %d at byte 19 and %r at byte 20, dBase IV reads 2 and the key type %r"
                      % (tag.entry[19], chr(tag.entry[20]), key_type))
        if key_type not in "CND":
            raise Bad(where + "key type %r" % key_type)
        if (key_type == "N" and length != 12) or (key_type == "D" and length != 8) or not 1 <= length <= 100:
            raise Bad(where + "key length %d for type %s" % (length, key_type))
        if bool(tag.flags & 0x10) != (key_type == "C"):
            raise Bad(where + "character flag does not match type %s" % key_type)
        if tag.entry_length != (length + 4 + 3) // 4 * 4 or tag.per_node != (node - 8) // tag.entry_length:
            raise Bad(where + "entry length %d, %d entries per node for keys of %d in nodes of %d bytes"
                      % (tag.entry_length, tag.per_node, length, node))
        if not tag.expression:
            raise Bad(where + "no key expression")
        entries, depth = walk_tag(mdx, tag, node, claim, where)
        if key_type == "N":
            for rec_no, key, block in entries:
                problem = digit_count_problem(key)
                if problem:
                    raise Bad(where + "node %d, the key of record %d: %s" % (block, rec_no, problem))
        sign = -1 if tag.descending else 1
        for i in range(1, len(entries)):
            (r0, k0, _), (r1, k1, b1) = entries[i - 1], entries[i]
            c = compare(key_type, k0, k1) * sign
            if c > 0:
                raise Bad(where + "keys out of order in node %d (records %d, %d)" % (b1, r0, r1))
            if c == 0 and tag.unique:
                raise Bad(where + "key of record %d repeated in a unique tag" % r1)
            if c == 0 and r1 < r0:
                raise Bad(where + "record number sequence error in node %d: record %d after %d" % (b1, r1, r0))
        for rec_no, _, block in entries:
            if not 1 <= rec_no <= len(records):
                raise Bad(where + "node %d lists record %d of %d" % (block, rec_no, len(records)))
        # Key counts and each record's key, over the records the filter admits.
        admitted = [n for n, record in enumerate(records, 1) if passes(fields, record, tag.filter)]
        listed = {}
        for rec_no, key, _ in entries:
            listed.setdefault(rec_no, []).append(key)
        keys = {}
        for n in admitted:
            keys[n] = record_key(fields, records[n - 1], tag.expression, key_type, length)
        if tag.unique:
            distinct = {}
            for n in admitted:
                if tag.rejects and records[n - 1][:1] == b"*":
                    continue
                k = keys[n]
                if k is None:
                    break
                canon = decimal_value(k) if key_type == "N" else k
                distinct.setdefault(canon, n)
            else:
                if len(entries) != len(distinct):
                    raise Bad(where + "%d entries for %d distinct keys" % (len(entries), len(distinct)))
        else:
            if len(entries) != len(admitted):
                raise Bad(where + "%d entries for %d records%s" % (len(entries), len(admitted),
                                                                   " that pass FOR " + tag.filter if tag.filter else ""))
            for n in admitted:
                if len(listed.get(n, [])) != 1:
                    raise Bad(where + "record %d listed %d times" % (n, len(listed.get(n, []))))
                if keys[n] is not None and compare(key_type, listed[n][0], keys[n]) != 0:
                    raise Bad(where + "record %d listed with another key than its own" % n)
        report.append("%s: %d entries, depth %d" % (name, len(entries), depth))
    return report


def reach(table_path):
    mdx = open(mdx_path_of(table_path), "rb").read()
    try:
        node = node_size_of(mdx)
    except (Bad, struct.error):
        node = 1024
    lines = []
    for t in range(min(u16(mdx, 28), 47)):
        entry = mdx[544 + 32 * t:576 + 32 * t]
        name = entry[4:15].split(b"\0")[0].decode("latin-1")
        header_block = u32(entry, 0)
        h = mdx[header_block * BLOCK:header_block * BLOCK + 256]
        found = []
        if len(h) == 256:
            per_node, entry_length = u16(h, 14), u16(h, 18)
            seen = set()

            def walk(block, depth):
                if depth > 40 or block in seen or block < 4 or block * BLOCK + node > len(mdx) or per_node < 2:
                    return
                seen.add(block)
                data = mdx[block * BLOCK:block * BLOCK + node]
                count = min(u32(data, 0), per_node)
                at = lambda i: 8 + i * entry_length
                if count < per_node and u32(data, at(count)) != 0:
                    for i in range(count + 1):
                        walk(u32(data, at(i)), depth + 1)
                else:
                    found.extend(u32(data, at(i)) for i in range(count))

            walk(u32(h, 0), 0)
        lines.append(name + ":" + "".join(" %d" % n for n in sorted(found)))
    return lines


# ---------------------------------------------------------------- XBase::Index

def xbase(table_path, command, tag, *rest):
    script = os.path.join(os.path.dirname(os.path.abspath(__file__)), "xbase_index.pl")
    run = subprocess.run(["/usr/bin/perl", script, command, mdx_path_of(table_path), tag] + list(rest),
                         capture_output=True, text=True)
    if run.returncode != 0:
        raise Bad("XBase::Index: " + (run.stderr.strip() or "exit %d" % run.returncode))
    out = []
    for line in run.stdout.splitlines():
        hexkey, rec_no = line.split()
        out.append((bytes.fromhex(hexkey), int(rec_no)))
    return out


def xbase_check(table_path):
    report = check(table_path)
    fields, records, _ = read_table(table_path)
    mdx = read_index(table_path)
    node = node_size_of(mdx)
    if node != 1024:
        # XBase::Index reads nodes of 1,024 bytes only ("no root page" otherwise).
        return [line + " (XBase::Index reads no nodes of %d bytes)" % node for line in report]
    report = []
    for t in range(u16(mdx, 28)):
        tag = Tag(mdx, t, node)
        where = "tag " + tag.name + ": "
        mine, _ = walk_tag(mdx, tag, node, lambda block, what: None, where)
        read = xbase(table_path, "walk", tag.name)
        if [(k, r) for r, k, _ in mine] != read:
            for i, (a, b) in enumerate(zip([(k, r) for r, k, _ in mine], read)):
                if a != b:
                    raise Bad(where + "XBase::Index reads entry %d as record %d, key %s; the tree holds record %d, "
                              "key %s" % (i, b[1], b[0].hex(), a[1], a[0].hex()))
            raise Bad(where + "XBase::Index reads %d entries, the tree holds %d" % (len(read), len(mine)))
        # Each key as dBase IV reads it is its record's value.
        for key, rec_no in read:
            record = records[rec_no - 1]
            if tag.key_type == "N":
                value = number_of(field_bytes(fields, record, tag.expression).decode("latin-1"))
                if abs(dbase4_number(key) - value) > 1e-9 * max(1.0, abs(value)):
                    raise Bad(where + "record %d holds %r, dBase IV reads its key %s as %r"
                              % (rec_no, value, key.hex(), dbase4_number(key)))
            elif tag.key_type == "D":
                day = julian(field_bytes(fields, record, tag.expression).decode("latin-1"))
                if struct.unpack("<d", key)[0] != day:
                    raise Bad(where + "record %d: date key %s is not Julian day %r" % (rec_no, key.hex(), day))
        # Seeks of keys spread over the tag: the first entry of the key.
        for i in range(0, len(read), max(1, len(read) // 12)):
            key, _ = read[i]
            first = next(j for j in range(len(read)) if compare(tag.key_type, read[j][0], key) == 0)
            if tag.key_type == "C" and not tag.descending:
                found = xbase(table_path, "seek", tag.name, key.hex())
                if not found or found[0] != read[first]:
                    raise Bad(where + "XBase::Index's seek of %r finds %r, the first entry of the key is record %d"
                              % (key, found[:1], read[first][1]))
            elif tag.key_type != "C":
                value = dbase4_number(key) if tag.key_type == "N" else struct.unpack("<d", key)[0]
                sign = -1 if tag.descending else 1
                for k, r in read[:first]:
                    before = dbase4_number(k) if tag.key_type == "N" else struct.unpack("<d", k)[0]
                    if (before - value) * sign >= 0:
                        raise Bad(where + "record %d's key stands before the first key of %r" % (r, value))
        report.append("%s: %d entries read" % (tag.name, len(read)))
    return report


# ---------------------------------------------------------------- what a rebuild keeps

def kept(table_path):
    mdx = read_index(table_path)
    node = node_size_of(mdx)
    lines = ["header %s %s %s" % (mdx[20:28].hex(), mdx[30:31].hex(), mdx[47:544].hex())]
    for t in sorted(range(u16(mdx, 28)), key=lambda t: Tag(mdx, t, node).name):
        tag = Tag(mdx, t, node)
        h = tag.header
        lines.append("%s entry %s header %s %s %s %s" % (tag.name, tag.entry[15:32].hex(), h[10:12].hex(),
                                                         h[16:18].hex(), h[20:24].hex(), h[244:node].hex()))
    return lines


# ---------------------------------------------------------------- writing

def threads(names):
    """dBase IV's threads of the tag table: the tags in a binary tree by name, in the order they were added (tag
    numbers from 1): bytes 16 and 17 the lesser and greater child, 18 the parent."""
    links = [[0, 0, 0] for _ in names]
    for t in range(1, len(names)):
        at = 0
        while True:
            side = 0 if names[t] < names[at] else 1
            if links[at][side] == 0:
                links[at][side] = t + 1
                links[t][2] = at + 1
                break
            at = links[at][side] - 1
    return links


def write(table_path, design):
    fields = design["fields"]
    node = design.get("node_size", 1024)
    step = node // BLOCK
    header_size = 32 + 32 * len(fields) + 1
    record_size = 1 + sum(f[2] for f in fields)
    out = bytearray(32)
    out[0] = 0x03
    out[1:4] = bytes([124, 1, 1])
    struct.pack_into("<IHH", out, 4, len(design["records"]), header_size, record_size)
    out[28] = 1 if design["tags"] else 0
    for name, ftype, width, dec in fields:
        d = bytearray(32)
        d[0:len(name)] = name.upper().encode("latin-1")
        d[11] = ord(ftype)
        d[16], d[17] = width, dec
        out += d
    out += b"\r"
    rows = []
    for values in design["records"]:
        deleted = len(values) > len(fields) and values[0] == "*"
        row = bytearray(b"*" if deleted else b" ")
        for (name, ftype, width, dec), value in zip(fields, values[1:] if deleted else values):
            text = str(value).encode("latin-1")
            row += text.rjust(width) if ftype in "NF" else text.ljust(width)
        rows.append(bytes(row))
        out += row
    out += b"\x1a"
    open(table_path, "wb").write(bytes(out))

    parsed = []
    offset = 1
    for f in fields:
        parsed.append((f[0].upper(), f[1], f[2], f[3], offset))
        offset += f[2]
    mdx = bytearray(2048)
    mdx[0] = 2
    mdx[1:4] = bytes([124, 1, 1])
    base = os.path.splitext(os.path.basename(table_path))[0][:15].encode("latin-1")
    mdx[4:4 + len(base)] = base
    struct.pack_into("<HH", mdx, 20, step, node)
    mdx[24], mdx[25], mdx[26] = 1, 48, 32
    struct.pack_into("<H", mdx, 28, len(design["tags"]))
    mdx[44:47] = bytes([124, 1, 2])
    # What this writer alone puts in the header's free bytes.
    for i in range(48, 512):
        mdx[i] = (i * 7 + 3) & 0xFF
    mdx[529] = 1
    blocks = [mdx]
    next_block = 4

    def allocate():
        nonlocal next_block
        block = next_block
        next_block += step
        blocks.append(bytearray(node))
        return block, blocks[-1]

    links = threads([tag["name"].upper() for tag in design["tags"]])
    for t, tag in enumerate(design["tags"]):
        f = field_of(parsed, tag["expression"])
        key_type = "D" if f and f[1] == "D" else "N" if f and f[1] in "NF" else "C"
        if key_type == "C":
            # The expression's value on a blank record has the key's length.
            length = len(record_key(parsed, b" " * record_size, tag["expression"], "C", 100))
        else:
            length = 12 if key_type == "N" else 8
        entry_length = (length + 4 + 3) // 4 * 4
        per_node = (node - 8) // entry_length
        header_block, header = allocate()
        entry = 544 + 32 * t
        struct.pack_into("<I", mdx, entry, header_block)
        mdx[entry + 4:entry + 4 + len(tag["name"])] = tag["name"].upper().encode("latin-1")
        mdx[entry + 15] = 0x10 if f else 0
        mdx[entry + 16:entry + 19] = bytes(links[t])
        mdx[entry + 19], mdx[entry + 20] = 2, ord(key_type)
        filter_text = tag.get("for", "")
        keyed = []
        for n, row in enumerate(rows, 1):
            if not passes(parsed, row, filter_text):
                continue
            if key_type == "N":
                key = decimal_key(field_bytes(parsed, row, f[0]).decode("latin-1"), True)
            else:
                key = record_key(parsed, row, tag["expression"], key_type, length)
            keyed.append((key, n))
        sign = -1 if tag.get("descending") else 1
        keyed.sort(key=functools.cmp_to_key(lambda a, b: compare(key_type, a[0], b[0]) * sign or a[1] - b[1]))
        if tag.get("unique"):
            kept_keys = []
            for key, n in keyed:
                if not kept_keys or compare(key_type, kept_keys[-1][0], key) != 0:
                    kept_keys.append((key, n))
            keyed = kept_keys
        # Leaves full from the left, then each level of inner nodes.
        level = []
        for i in range(0, max(len(keyed), 1), per_node):
            block, data = allocate()
            chunk = keyed[i:i + per_node]
            struct.pack_into("<I", data, 0, len(chunk))
            for j, (key, n) in enumerate(chunk):
                struct.pack_into("<I", data, 8 + j * entry_length, n)
                data[12 + j * entry_length:12 + j * entry_length + length] = key
            level.append((block, chunk[-1][0] if chunk else bytes(length)))
        while len(level) > 1:
            upper = []
            for i in range(0, len(level), per_node):
                block, data = allocate()
                chunk = level[i:i + per_node]
                struct.pack_into("<I", data, 0, len(chunk) - 1)
                for j, (child, key) in enumerate(chunk):
                    struct.pack_into("<I", data, 8 + j * entry_length, child)
                    data[12 + j * entry_length:12 + j * entry_length + length] = key
                upper.append((block, chunk[-1][1]))
            level = upper
        flags = (0x10 if key_type == "C" else 0) | (0x08 if tag.get("descending") else 0) | (0x40 if tag.get("unique") else 0)
        struct.pack_into("<II", header, 0, level[0][0], next_block - header_block)
        header[8], header[9] = flags, ord(key_type)
        struct.pack_into("<HHHH", header, 12, length, per_node, 0, entry_length)
        header[20:23] = bytes([1, 0x5A, 0])
        header[23] = 0x40 if tag.get("unique") else 0
        header[24:24 + len(tag["expression"])] = tag["expression"].upper().encode("latin-1")
        header[244:248] = bytes([0, 1 if filter_text else 0, 1, 0xA5])
        header[FOR_AT:FOR_AT + len(filter_text)] = filter_text.encode("latin-1")
    struct.pack_into("<I", mdx, 32, next_block)
    open(mdx_path_of(table_path), "wb").write(b"".join(bytes(b) for b in blocks))


def main():
    commands = {"check": check, "reach": reach, "xbase": xbase_check, "kept": kept}
    if len(sys.argv) == 3 and sys.argv[1] in commands:
        try:
            for line in commands[sys.argv[1]](sys.argv[2]):
                print(line)
        except (Bad, OSError, struct.error, IndexError, ValueError) as error:
            print("error: %s" % error)
            return 1
        return 0
    if len(sys.argv) == 4 and sys.argv[1] == "write":
        write(sys.argv[2], json.load(open(sys.argv[3])))
        return 0
    print(__doc__)
    return 2


if __name__ == "__main__":
    sys.exit(main())
