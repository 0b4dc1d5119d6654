#!/usr/bin/python3
"""An independent reader of dBase IV tables and their multiple-index (.mdx)
files, for tests: it checks an index file as a dBase-family integrity check
does, and writes tables with tags the way dBase-family programs write them.
It shares nothing with the engine; it follows the file format's byte tables.

    mdx_oracle.py check TABLE.dbf
        Checks TABLE.mdx against TABLE.dbf: header fields, tag headers, every
        tag's tree (node counts, leaves at one depth, inner keys equal to
        their child's last key, keys in order, equal keys in ascending
        record-number order, no key twice in a unique tag), key counts and
        each record's key (for expressions of field names, UPPER(), DTOS()
        and "+"), and the block chain (every node and tag header in a block
        of its own, below the next free block, inside the file). Prints one
        "TAG: N entries, depth D" line per tag and exits 0, or prints
        "error: ..." and exits 1.

    mdx_oracle.py reach TABLE.dbf
        For every tag, the record numbers a walk of its tree reaches, whatever
        else is wrong with it (each node is visited once; nodes outside the
        file are passed over): one "TAG: N N N ..." line per tag, sorted.

    mdx_oracle.py write TABLE.dbf SPEC.json
        Writes a dBase IV table and TABLE.mdx from SPEC: {"fields": [[name,
        type, width, decimals], ...], "records": [[value, ...], ...],
        "tags": [{"name", "expression", "unique", "descending"}, ...]}.
        Numeric keys carry the digit count in byte 1 (bits 2-6, the sign in
        bit 7); date tags hold the Julian day number as a double. Values are
        text as stored (dates YYYYMMDD).

Layout (all integers little-endian, blocks of 512 bytes):
    file header (blocks 0-3): 0 version 2; 28 tag count (2 bytes); 26 tag
      entry length 32; 20 blocks per node (2); 22 node size 1024; 31
      language driver; 32 next free block (4 bytes); tag entry i at
      544 + 32 i: 0 header block, 4 name (11 bytes), 15 0x10, 20 2, 21 type.
    tag header (its own node): 0 root block, 8 flags (0x08 descending, 0x10
      character, 0x20 rejects duplicates, 0x40 unique), 9 type, 12 key
      length, 14 entries per node, 18 entry length, 24 expression.
    node (1024 bytes): 0 entry count; entry i at 8 + i * entry length: 4-byte
      record number (leaf) or child block (inner), then the key. A node is
      inner when count < entries per node and the number of entry `count`
      is not 0; an inner node's entry `count` is its rightmost child.
    decimal key (12 bytes): 0 0x34 + digits before the point; 1 sign in bit
      7; 2-11 the digits, two per byte.
"""
import json
import math
import os
import struct
import sys

BLOCK = 512
NODE = 1024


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
    import datetime
    return float(datetime.date(y, m, d).toordinal() + 1721425)


def decimal_value(key):
    """(negative, exponent, digits) of a decimal key, by value: whatever byte 1 holds beside its sign."""
    digits = []
    for b in key[2:12]:
        digits += [b >> 4, b & 15]
    first = 0
    while first < len(digits) and digits[first] == 0:
        first += 1
    last = len(digits)
    while last > first and digits[last - 1] == 0:
        last -= 1
    if first == last:
        return (False, 0, ())
    return ((key[1] & 0x80) != 0, key[0] - 0x34 - first, tuple(digits[first:last]))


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


def decimal_key(text, byte1_digits):
    """The 12-byte key of a number written as text, as dBase-family programs write it when byte1_digits."""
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
    if exponent < 0 and not byte1_digits:
        digits = "0" * (-exponent) + digits
        exponent = 0
    key[0] = 0x34 + exponent
    key[1] = (0x80 if negative else 0) | ((len(digits) << 2) if byte1_digits else 0)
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


# ---------------------------------------------------------------- checking

def compare(key_type, a, b):
    if key_type == "C":
        return (a > b) - (a < b)
    if key_type == "D":
        x, y = struct.unpack("<d", a)[0], struct.unpack("<d", b)[0]
        return (x > y) - (x < y)
    return decimal_order(a, b)


def check(table_path):
    fields, records, table_language = read_table(table_path)
    mdx_path = os.path.splitext(table_path)[0] + (".MDX" if table_path.endswith(".DBF") else ".mdx")
    mdx = open(mdx_path, "rb").read()
    if len(mdx) < 2048:
        raise Bad("file shorter than its header")
    if mdx[0] != 2:
        raise Bad("version byte %d, not 2" % mdx[0])
    if u16(mdx, 20) != 2 or u16(mdx, 22) != NODE:
        raise Bad("node geometry %d blocks, %d bytes" % (u16(mdx, 20), u16(mdx, 22)))
    if mdx[26] != 32:
        raise Bad("tag entry length %d" % mdx[26])
    tags = u16(mdx, 28)
    if tags > 47:
        raise Bad("tag count %d" % tags)
    next_free = u32(mdx, 32)
    file_blocks = len(mdx) // BLOCK
    owners = {}  # block -> what uses it

    def claim(block, what):
        if block < 4 or block + 2 > next_free:
            raise Bad("%s in block %d, outside 4..%d (next free block %d)" % (what, block, next_free - 1, next_free))
        if block + 2 > file_blocks:
            raise Bad("%s in block %d, past the end of the file (%d blocks)" % (what, block, file_blocks))
        for b in (block, block + 1):
            if b in owners:
                raise Bad("%s and %s share block %d" % (what, owners[b], b))
            owners[b] = what

    report = []
    for t in range(tags):
        entry = mdx[544 + 32 * t:576 + 32 * t]
        name = entry[4:15].split(b"\0")[0].decode("latin-1")
        if not name:
            raise Bad("tag %d has no name" % t)
        header_block = u32(entry, 0)
        claim(header_block, "tag " + name + " header")
        h = mdx[header_block * BLOCK:header_block * BLOCK + NODE]
        root, flags, key_type = u32(h, 0), h[8], chr(h[9])
        length, per_node, entry_length = u16(h, 12), u16(h, 14), u16(h, 18)
        expression = h[24:244].split(b"\0")[0].decode("latin-1")
        where = "tag " + name + ": "
        if chr(entry[21]) != key_type:
            raise Bad(where + "type %r in the tag table, %r in its header" % (chr(entry[21]), key_type))
        if key_type not in "CND":
            raise Bad(where + "key type %r" % key_type)
        if (key_type == "N" and length != 12) or (key_type == "D" and length != 8) or not 1 <= length <= 100:
            raise Bad(where + "key length %d for type %s" % (length, key_type))
        if bool(flags & 0x10) != (key_type == "C"):
            raise Bad(where + "character flag does not match type %s" % key_type)
        if entry_length != (length + 4 + 3) // 4 * 4 or per_node != (NODE - 8) // entry_length:
            raise Bad(where + "entry length %d, %d entries per node for keys of %d" % (entry_length, per_node, length))
        if not expression:
            raise Bad(where + "no key expression")
        descending = bool(flags & 0x08)
        unique = bool(flags & 0x60)
        rejects = bool(flags & 0x20)
        entries = []
        leaf_depth = [None]

        def walk(block, depth):
            if depth > 40:
                raise Bad(where + "deeper than 40 levels")
            claim(block, where + "node")
            node = mdx[block * BLOCK:block * BLOCK + NODE]
            count = u32(node, 0)
            if count > per_node:
                raise Bad(where + "node %d holds %d entries (at most %d)" % (block, count, per_node))
            at = lambda i: 8 + i * entry_length
            inner = count < per_node and u32(node, at(count)) != 0
            if not inner:
                if leaf_depth[0] is None:
                    leaf_depth[0] = depth
                if depth != leaf_depth[0]:
                    raise Bad(where + "leaf %d at depth %d, others at %d" % (block, depth, leaf_depth[0]))
                if count == 0 and depth > 0:
                    raise Bad(where + "empty leaf %d below the root" % block)
                for i in range(count):
                    entries.append((u32(node, at(i)), node[at(i) + 4:at(i) + 4 + length], block))
                return entries[-1][1] if count else None
            if count > per_node - 1:
                raise Bad(where + "inner node %d holds %d keyed entries" % (block, count))
            last = None
            for i in range(count + 1):
                last = walk(u32(node, at(i)), depth + 1)
                if i < count and last != node[at(i) + 4:at(i) + 4 + length]:
                    raise Bad(where + "key %d of node %d is not its child's last key" % (i, block))
            return last

        walk(root, 0)
        sign = -1 if descending else 1
        for i in range(1, len(entries)):
            (r0, k0, _), (r1, k1, b1) = entries[i - 1], entries[i]
            c = compare(key_type, k0, k1) * sign
            if c > 0:
                raise Bad(where + "keys out of order in node %d (records %d, %d)" % (b1, r0, r1))
            if c == 0 and unique:
                raise Bad(where + "key of record %d repeated in a unique tag" % r1)
            if c == 0 and r1 < r0:
                raise Bad(where + "record number sequence error in node %d: record %d after %d" % (b1, r1, r0))
        for rec_no, _, block in entries:
            if not 1 <= rec_no <= len(records):
                raise Bad(where + "node %d lists record %d of %d" % (block, rec_no, len(records)))
        # Key counts and each record's key.
        listed = {}
        for rec_no, key, _ in entries:
            listed.setdefault(rec_no, []).append(key)
        keys = {}
        for n, record in enumerate(records, 1):
            keys[n] = record_key(fields, record, expression, key_type, length)
        if unique:
            distinct = {}
            for n, record in enumerate(records, 1):
                if rejects and record[:1] == b"*":
                    continue
                k = keys[n]
                if k is None:
                    break
                canon = decimal_key_canonical(k) if key_type == "N" else k
                distinct.setdefault(canon, n)
            else:
                if len(entries) != len(distinct):
                    raise Bad(where + "%d entries for %d distinct keys" % (len(entries), len(distinct)))
        else:
            if len(entries) != len(records):
                raise Bad(where + "%d entries for %d records" % (len(entries), len(records)))
            for n in range(1, len(records) + 1):
                if len(listed.get(n, [])) != 1:
                    raise Bad(where + "record %d listed %d times" % (n, len(listed.get(n, []))))
                if keys[n] is not None and compare(key_type, listed[n][0], keys[n]) != 0:
                    raise Bad(where + "record %d listed with another key than its own" % n)
        report.append("%s: %d entries, depth %d" % (name, len(entries), (leaf_depth[0] or 0) + 1))
    return report


def decimal_key_canonical(key):
    negative, exponent, digits = decimal_value(key)
    return (negative, exponent, digits)


def mdx_path_of(table_path):
    return os.path.splitext(table_path)[0] + (".MDX" if table_path.endswith(".DBF") else ".mdx")


def reach(table_path):
    mdx = open(mdx_path_of(table_path), "rb").read()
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
                if depth > 40 or block in seen or block < 4 or (block + 2) * BLOCK > len(mdx) or per_node < 2:
                    return
                seen.add(block)
                node = mdx[block * BLOCK:block * BLOCK + NODE]
                count = min(u32(node, 0), per_node)
                at = lambda i: 8 + i * entry_length
                if count < per_node and u32(node, at(count)) != 0:
                    for i in range(count + 1):
                        walk(u32(node, at(i)), depth + 1)
                else:
                    found.extend(u32(node, at(i)) for i in range(count))

            walk(u32(h, 0), 0)
        lines.append(name + ":" + "".join(" %d" % n for n in sorted(found)))
    return lines


# ---------------------------------------------------------------- writing

def write(table_path, spec):
    fields = spec["fields"]
    records = spec["records"]
    header_size = 32 + 32 * len(fields) + 1
    record_size = 1 + sum(f[2] for f in fields)
    out = bytearray(32)
    out[0] = 0x03
    out[1:4] = bytes([124, 1, 1])
    struct.pack_into("<IHH", out, 4, len(records), header_size, record_size)
    out[28] = 1 if spec["tags"] else 0
    for name, ftype, width, dec in fields:
        d = bytearray(32)
        d[0:len(name)] = name.upper().encode("latin-1")
        d[11] = ord(ftype)
        d[16], d[17] = width, dec
        out += d
    out += b"\r"
    rows = []
    for values in records:
        row = bytearray(b" ")
        for (name, ftype, width, dec), value in zip(fields, values):
            text = str(value).encode("latin-1")
            row += text.rjust(width) if ftype in "NF" else text.ljust(width)
        rows.append(bytes(row))
        out += row
    out += b"\x1a"
    open(table_path, "wb").write(bytes(out))

    parsed = [(f[0].upper(), f[1], f[2], f[3], 0) for f in fields]
    offset = 1
    for i, f in enumerate(parsed):
        parsed[i] = (f[0], f[1], f[2], f[3], offset)
        offset += f[2]
    mdx = bytearray(2048)
    mdx[0] = 2
    mdx[1:4] = bytes([124, 1, 1])
    base = os.path.splitext(os.path.basename(table_path))[0][:15].encode("latin-1")
    mdx[4:4 + len(base)] = base
    struct.pack_into("<HH", mdx, 20, 2, NODE)
    mdx[24], mdx[25], mdx[26] = 1, 48, 32
    struct.pack_into("<H", mdx, 28, len(spec["tags"]))
    mdx[529] = 1
    blocks = [mdx]
    next_block = 4

    def allocate():
        nonlocal next_block
        block = next_block
        next_block += 2
        blocks.append(bytearray(NODE))
        return block, blocks[-1]

    for t, tag in enumerate(spec["tags"]):
        f = field_of(parsed, tag["expression"])
        key_type = "D" if f and f[1] == "D" else "N" if f and f[1] in "NF" else "C"
        if key_type == "C":
            # The expression's value on a blank record has the key's length.
            length = len(record_key(parsed, b" " * record_size, tag["expression"], "C", 100))
        else:
            length = 12 if key_type == "N" else 8
        entry_length = (length + 4 + 3) // 4 * 4
        per_node = (NODE - 8) // entry_length
        header_block, header = allocate()
        entry = 544 + 32 * t
        struct.pack_into("<I", mdx, entry, header_block)
        mdx[entry + 4:entry + 4 + len(tag["name"])] = tag["name"].upper().encode("latin-1")
        mdx[entry + 15], mdx[entry + 20], mdx[entry + 21] = 0x10, 2, ord(key_type)
        keyed = []
        for n, row in enumerate(rows, 1):
            if key_type == "N":
                key = decimal_key(field_bytes(parsed, row, f[0]).decode("latin-1"), True)
            else:
                key = record_key(parsed, row, tag["expression"], key_type, length)
            keyed.append((key, n))
        sign = -1 if tag.get("descending") else 1
        import functools
        keyed.sort(key=functools.cmp_to_key(lambda a, b: compare(key_type, a[0], b[0]) * sign or a[1] - b[1]))
        if tag.get("unique"):
            kept = []
            for key, n in keyed:
                if not kept or compare(key_type, kept[-1][0], key) != 0:
                    kept.append((key, n))
            keyed = kept
        # Leaves full from the left, then each level of inner nodes.
        level = []
        for i in range(0, max(len(keyed), 1), per_node):
            block, node = allocate()
            chunk = keyed[i:i + per_node]
            struct.pack_into("<I", node, 0, len(chunk))
            for j, (key, n) in enumerate(chunk):
                struct.pack_into("<I", node, 8 + j * entry_length, n)
                node[12 + j * entry_length:12 + j * entry_length + length] = key
            level.append((block, chunk[-1][0] if chunk else bytes(length)))
        while len(level) > 1:
            upper = []
            for i in range(0, len(level), per_node):
                block, node = allocate()
                chunk = level[i:i + per_node]
                struct.pack_into("<I", node, 0, len(chunk) - 1)
                for j, (child, key) in enumerate(chunk):
                    struct.pack_into("<I", node, 8 + j * entry_length, child)
                    node[12 + j * entry_length:12 + j * entry_length + length] = key
                upper.append((block, chunk[-1][1]))
            level = upper
        flags = (0x10 if key_type == "C" else 0) | (0x08 if tag.get("descending") else 0) | (0x40 if tag.get("unique") else 0)
        struct.pack_into("<I", header, 0, level[0][0])
        header[8], header[9] = flags, ord(key_type)
        struct.pack_into("<HHHH", header, 12, length, per_node, 0, entry_length)
        header[20] = 2
        header[24:24 + len(tag["expression"])] = tag["expression"].upper().encode("latin-1")
        header[246] = 1
    struct.pack_into("<I", mdx, 32, next_block)
    mdx_path = os.path.splitext(table_path)[0] + (".MDX" if table_path.endswith(".DBF") else ".mdx")
    open(mdx_path, "wb").write(b"".join(bytes(b) for b in blocks))


def main():
    if len(sys.argv) >= 3 and sys.argv[1] == "check":
        try:
            for line in check(sys.argv[2]):
                print(line)
        except (Bad, OSError, struct.error, IndexError) as error:
            print("error: %s" % error)
            return 1
        return 0
    if len(sys.argv) == 3 and sys.argv[1] == "reach":
        for line in reach(sys.argv[2]):
            print(line)
        return 0
    if len(sys.argv) == 4 and sys.argv[1] == "write":
        write(sys.argv[2], json.load(open(sys.argv[3])))
        return 0
    print(__doc__)
    return 2


if __name__ == "__main__":
    sys.exit(main())
