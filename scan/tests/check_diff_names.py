#!/usr/bin/env python3
"""velmo-scan --diff on sections with awkward names, its output parsed in every form.

    check_diff_names.py VELMO_SCAN

Writes images whose sections have names alike up to a NUL, equal names,
empty names, names that look like another's label ('#2', '\\x00'), control
characters and bytes beyond ASCII. An image compared with itself gives no
difference (exit 0) in each form. Compared with a copy whose every section
moved, the JSON lines parse (json), the CSV rows parse (csv) into the same
differences, the text form has one line per difference and no control
character, and the labels are unique: read back, each gives one section's
eight Name bytes and which of that Name it is.
"""

import csv
import io
import json
import os
import re
import struct
import subprocess
import sys
import tempfile

NAMES = [b".a\0x", b".a\0y", b".a", b".a\0\0\0\0\0z", b".data", b".data", b".data#2", b".data", b"", b"",
         b"\0" * 7 + b"\x01", b"a\\x00b", b"a\0b", b"new\nline", b"\x85\xff#\t\x7f", b"\"quo,te\"", b"\r\n"]


def image(names, shift=0):
    """A PE32+ image with a section of each name (no raw data), moved by `shift`."""
    n = len(names)
    headers = 0x40 + 4 + 20 + 240 + 40 * n
    size_of_headers = (headers + 0x1FF) & ~0x1FF
    dos = bytearray(0x40)
    dos[0:2] = b"MZ"
    struct.pack_into("<I", dos, 0x3C, 0x40)
    file_header = struct.pack("<HHIIIHH", 0x8664, n, 1700000000, 0, 0, 240, 0x22)
    first = (size_of_headers + 0xFFF) & ~0xFFF
    optional = struct.pack("<HBBIIIIIQIIHHHHHHIIIIHHQQQQII", 0x20B, 14, 0, 0, 0, 0, first, first, 0x140000000,
                           0x1000, 0x200, 6, 0, 0, 0, 6, 0, 0, first + 0x1000 * n + shift, size_of_headers, 0, 3,
                           0x8160, 0x100000, 0x1000, 0x100000, 0x1000, 0, 16) + bytes(16 * 8)
    table = b"".join(struct.pack("<8sIIIIIIHHI", name, 0x1000, first + 0x1000 * i + shift, 0, 0, 0, 0, 0, 0,
                                 0x40000040) for i, name in enumerate(names))
    data = bytes(dos) + b"PE\0\0" + file_header + optional + table
    return data + bytes(size_of_headers - len(data))


def section_key(label):
    """The Name's eight bytes and which of them it is, from "sections[NAME#N]"."""
    m = re.fullmatch(r"sections\[(.*?)(?:#([0-9]+))?\]", label, re.S)
    if m is None:
        sys.exit(f"not a section's label: {label!r}")
    text, nth = m.group(1), int(m.group(2) or 1)
    name = bytearray()
    i = 0
    while i < len(text):
        if text[i] == "\\":
            if not re.fullmatch(r"\\x[0-9a-f]{2}", text[i:i + 4]):
                sys.exit(f"a backslash that is no \\xNN in {label!r}")
            name.append(int(text[i + 2:i + 4], 16))
            i += 4
            continue
        if ord(text[i]) > 0xFF or text[i] == "#":
            sys.exit(f"a character a Name cannot hold, or a '#' not escaped, in {label!r}")
        name.append(ord(text[i]))
        i += 1
    if len(name) > 8:
        sys.exit(f"more than eight bytes in {label!r}")
    return bytes(name) + bytes(8 - len(name)), nth


def expected_keys(names):
    seen = {}
    keys = []
    for name in names:
        full = name + bytes(8 - len(name))
        seen[full] = seen.get(full, 0) + 1
        keys.append((full, seen[full]))
    return keys


def run(scan, form, a, b):
    r = subprocess.run([scan, "--diff", "-f", form, a, b], capture_output=True)
    if r.stderr:
        sys.exit(f"--diff -f {form} wrote to standard error: {r.stderr!r}")
    return r.returncode, r.stdout


def main():
    scan = os.path.abspath(sys.argv[1])
    with tempfile.TemporaryDirectory() as d:
        a, b = os.path.join(d, "a.exe"), os.path.join(d, "b.exe")
        open(a, "wb").write(image(NAMES))
        open(b, "wb").write(image(NAMES, shift=0x10000))
        want = expected_keys(NAMES)

        # Itself: nothing differs.
        for form in ("text", "jsonl", "csv"):
            status, out = run(scan, form, a, a)
            if status != 0:
                sys.exit(f"{form}: the image differs from itself (exit {status}): {out[:2000]!r}")
            if form == "text" and out != b"":
                sys.exit(f"text: output for an image compared with itself: {out!r}")
            if form == "jsonl":
                lines = [json.loads(line) for line in out.decode("utf-8").splitlines()]
                if len(lines) != 1 or lines[0]["state"] != "same" or lines[0]["field"] is not None:
                    sys.exit(f"jsonl: {lines}")
            if form == "csv":
                rows = list(csv.reader(io.StringIO(out.decode("utf-8"), newline="")))
                if len(rows) != 2 or rows[1][2] != "same":
                    sys.exit(f"csv: {rows}")

        # Every section moved: one difference per section, under its label.
        status, out = run(scan, "jsonl", a, b)
        if status != 1:
            sys.exit(f"jsonl: exit {status} for images that differ")
        records = [json.loads(line) for line in out.decode("utf-8").split("\n")[:-1]]
        moved = [r for r in records if r["field"].endswith("].VirtualAddress")]
        labels = [r["field"][:-len(".VirtualAddress")] for r in moved]
        if len(set(labels)) != len(labels):
            sys.exit(f"labels given twice: {labels}")
        keys = [section_key(label) for label in labels]
        if keys != want:
            sys.exit(f"the labels do not read back as the sections: {keys} against {want}")
        for r in moved:
            if r["b_value"] - r["a_value"] != 0x10000:
                sys.exit(f"a section paired with another: {r}")
        fields = [r["field"] for r in records]

        status, out = run(scan, "csv", a, b)
        rows = list(csv.reader(io.StringIO(out.decode("utf-8"), newline="")))
        if status != 1 or rows[0][:4] != ["a", "b", "state", "field"]:
            sys.exit(f"csv: exit {status}, header {rows[0]}")
        if [row[3] for row in rows[1:]] != fields or any(len(row) != len(rows[0]) for row in rows):
            sys.exit(f"csv: the rows are not the JSON lines' differences: {rows}")

        status, out = run(scan, "text", a, b)
        text = out.decode("utf-8")
        if status != 1 or re.search(r"[\x00-\x09\x0b-\x1f\x7f-\x9f]", text):
            sys.exit(f"text: exit {status}, or a control character in {text!r}")
        lines = text.split("\n")[:-1]
        if len(lines) != 1 + len(fields) or [line[4:].split(" ")[0] for line in lines[1:]] != fields:
            sys.exit(f"text: not one line per difference: {lines}")
        print(f"{len(NAMES)} sections: the image equals itself in every form; {len(fields)} differences parse "
              f"as JSON, CSV and text, under {len(labels)} labels of their own")


if __name__ == "__main__":
    main()
