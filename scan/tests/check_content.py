#!/usr/bin/env python3
"""Checks velmo-scan's content part against other programs on the same
files:

    check_content.py VELMO_SCAN MANUAL [--sample DIR N]... PATH...

- the file's MD5, SHA-1 and SHA-256 against md5sum, sha1sum and sha256sum;
- ssdeep's hash against the ssdeep program, TLSH against python3-tlsh;
- each section's MD5 and entropy against pefile's get_hash_md5 and
  get_entropy, where pefile takes the same bytes; where it does not (a
  PointerToRawData that is not a multiple of 512 in a file aligned that
  coarsely: pefile starts at the rounded-down offset as the loader does,
  but ends at the unrounded PointerToRawData + SizeOfRawData), against the
  bytes the record names, which must be the loader's;
- the whole file's and the overlay's entropy and SHA-256 against the bytes;
- CSV's content columns (the images table's and the sections table's)
  against the manual's list (docs/velmo-scan.md) and the JSON records, the
  entropies with the JSON's very digits;
- the Authenticode SHA-256 against osslsigncode's computed digest for
  images signed with SHA-256, and against the plain definition (the file
  but the CheckSum field, the SECURITY entry and the certificate table)
  for every image.

--sample DIR N takes every Nth file of DIR (sorted), for a sample of a
large folder (Wine's DLLs). Exits 77 (skipped) when a peer is missing.
"""
import collections
import csv
import hashlib
import io
import json
import math
import os
import re
import shutil
import subprocess
import sys

try:
    import pefile
    import tlsh
except ImportError as missing:
    print(f"skipped: {missing.name} is missing (Debian: python3-pefile, python3-tlsh)")
    sys.exit(77)
for tool in ("md5sum", "sha1sum", "sha256sum", "ssdeep", "osslsigncode"):
    if shutil.which(tool) is None:
        print(f"skipped: {tool} is missing")
        sys.exit(77)

scan, MANUAL, *args = sys.argv[1:]
paths = []
while args:
    if args[0] == "--sample":
        folder, every = args[1], int(args[2])
        if os.path.isdir(folder):
            names = sorted(n for n in os.listdir(folder) if os.path.isfile(os.path.join(folder, n)))
            paths += [os.path.join(folder, n) for n in names[::every]]
        args = args[3:]
    else:
        paths.append(args.pop(0))

out = subprocess.run([scan, "--fields", "headers,content", "--format", "jsonl", "--no-progress", "-j", "4", *paths],
                     capture_output=True, check=False)
records = {}
digits = {}  # the records with their numbers' text as JSON writes it, for CSV's decimals
for line in out.stdout.decode("utf-8").split("\n")[:-1]:
    try:
        r = json.loads(line)
    except ValueError:
        sys.exit(f"not JSON: {line[:300]}")
    if r["status"] == "ok":
        records[r["path"]] = r
        digits[r["path"]] = json.loads(line, parse_float=str)
if not records:
    sys.exit("no image was scanned")
files = sorted(records)
problems = []
counts = collections.Counter()


def entropy(data):
    if not data:
        return 0.0
    n = len(data)
    return -sum(c / n * math.log2(c / n) for c in collections.Counter(data).values())


def near(a, b):
    # The record gives six decimals.
    return abs(a - b) <= 1e-6 + 1e-9


def peer_lines(command):
    """Each file's first field of a *sum program's output, by path."""
    done = subprocess.run(command + files, capture_output=True, check=True, text=True, errors="surrogateescape")
    return {line[line.index("  ") + 2:]: line.split(" ")[0] for line in done.stdout.splitlines()}


for tool, key in (("md5sum", "md5"), ("sha1sum", "sha1"), ("sha256sum", "sha256")):
    theirs = peer_lines([tool, "--"])
    for path in files:
        counts[key] += 1
        if records[path]["content"][key] != theirs[path]:
            problems.append(f"{path}: {key} {records[path]['content'][key]}, {tool} {theirs[path]}")

# ssdeep -s -b? Its CSV lines: hash,"path"; compared by order of the files.
done = subprocess.run(["ssdeep", "-s", "-c", "--"] + files, capture_output=True, check=True, text=True,
                      errors="surrogateescape")
ssdeep_of = {}
for line in done.stdout.splitlines()[1:]:
    digest, _, quoted = line.partition(",")
    ssdeep_of[quoted[1:-1]] = digest

for path in files:
    c = records[path]["content"]
    with open(path, "rb") as f:
        data = f.read()
    if c["ssdeep"] != ssdeep_of.get(os.path.abspath(path), ssdeep_of.get(path)):
        problems.append(f"{path}: ssdeep {c['ssdeep']}, the ssdeep program {ssdeep_of.get(path)}")
    counts["ssdeep"] += 1
    theirs = tlsh.hash(data)
    theirs = theirs if theirs not in ("", "TNULL") else None
    if c["tlsh"] != theirs:
        problems.append(f"{path}: tlsh {c['tlsh']}, python3-tlsh {theirs}")
    if (c["tlsh"] is None) != (c["tlsh_reason"] is not None):
        problems.append(f"{path}: tlsh {c['tlsh']} with the reason {c['tlsh_reason']}")
    counts["tlsh"] += 1
    if not near(c["entropy"], entropy(data)):
        problems.append(f"{path}: entropy {c['entropy']}, the bytes' {entropy(data)}")

    # The Authenticode SHA-256, by its plain definition.
    r = records[path]
    optional = r["dos_header"]["e_lfanew"] + 24
    checksum = optional + 64
    security = optional + (96 if r["optional_header"]["layout"] == "PE32" else 112) + 4 * 8
    gaps = [(checksum, checksum + 4), (security, security + 8)]
    dirs = r["data_directories"]
    if len(dirs) > 4 and dirs[4]["VirtualAddress"] and dirs[4]["Size"]:
        start = dirs[4]["VirtualAddress"]
        if start + dirs[4]["Size"] <= len(data):
            gaps.append((start, start + dirs[4]["Size"]))
    h, at = hashlib.sha256(), 0
    for start, end in sorted(gaps):
        if start > at:
            h.update(data[at:start])
        at = max(at, end)
    h.update(data[at:])
    counts["authentihash"] += 1
    if c["authentihash"] != h.hexdigest():
        problems.append(f"{path}: authentihash {c['authentihash']}, the plain definition's {h.hexdigest()}")
    if len(gaps) == 3:
        done = subprocess.run(["osslsigncode", "verify", "-in", path], capture_output=True, text=True, check=False)
        algorithm = re.search(r"Message digest algorithm\s*:\s*(\S+)", done.stdout)
        computed = re.search(r"Calculated message digest\s*:\s*([0-9A-F]+)", done.stdout)
        if algorithm and computed and algorithm.group(1) == "SHA256":
            counts["authentihash against osslsigncode"] += 1
            if c["authentihash"] != computed.group(1).lower():
                problems.append(f"{path}: authentihash {c['authentihash']}, osslsigncode's {computed.group(1)}")

    # The overlay: its bytes, the certificate table's left out.
    o = c["overlay"]
    if o is not None:
        counts["overlay"] += 1
        tail = bytearray(data[o["offset"]:])
        if len(gaps) == 3 and gaps[2][0] >= o["offset"]:
            del tail[gaps[2][0] - o["offset"]:gaps[2][1] - o["offset"]]
        if len(tail) != o["size"] or hashlib.sha256(tail).hexdigest() != o["sha256"] or not near(o["entropy"], entropy(tail)):
            problems.append(f"{path}: the overlay's {o['size']} bytes at {o['offset']} are not its digest's")

    # Sections, against pefile.
    try:
        pe = pefile.PE(data=data, fast_load=True)
    except pefile.PEFormatError:
        counts["unparsed by pefile"] += 1
        continue
    if len(pe.sections) != len(c["sections"]):
        # 65535sects.exe (pefile reads 2,048, the record 96) and tables
        # that pefile ends early: compared over the sections both read.
        counts["section tables pefile reads to another length"] += 1
    for i, (s, ours) in enumerate(zip(pe.sections, c["sections"])):
        counts["sections"] += 1
        mine = data[ours["offset"]:ours["offset"] + ours["size"]]
        if hashlib.md5(mine).hexdigest() != ours["md5"] or hashlib.sha256(mine).hexdigest() != ours["sha256"]:
            problems.append(f"{path}: section {i}: its digests are not those of the bytes it names")
        if not near(ours["entropy"], entropy(mine)):
            problems.append(f"{path}: section {i}: entropy {ours['entropy']}, its bytes' {entropy(mine)}")
        # The loader's raw data: from PointerToRawData rounded down to 512
        # (in a file aligned that coarsely), SizeOfRawData bytes.
        start = s.PointerToRawData & ~0x1FF if r["optional_header"]["FileAlignment"] >= 0x200 else s.PointerToRawData
        start = min(start, len(data))
        if ours["offset"] != start or ours["size"] != min(s.SizeOfRawData, len(data) - start):
            problems.append(f"{path}: section {i} at {ours['offset']} ({ours['size']} bytes), the loader's at {start}")
        if s.get_data() == mine:
            counts["sections as pefile"] += 1
            if s.get_hash_md5() != ours["md5"] or not near(s.get_entropy(), ours["entropy"]):
                problems.append(f"{path}: section {i}: MD5 {ours['md5']} entropy {ours['entropy']}, pefile "
                                f"{s.get_hash_md5()} {s.get_entropy()}")
        else:
            counts["sections whose bytes pefile takes otherwise"] += 1

# CSV's images table: the manual's content columns, last, with the
# values of the JSON records.
sys.dont_write_bytecode = True
sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "python"))
import make_csv_columns  # noqa: E402

manual_content = [c for c, _ in make_csv_columns.manual_columns(MANUAL)[0]]
manual_content = manual_content[manual_content.index("content_md5"):]
done = subprocess.run([scan, "--fields", "content", "--format", "csv", "--no-progress", "-j", "4", *files],
                      capture_output=True, check=False)
table = list(csv.reader(io.StringIO(done.stdout.decode("utf-8", "surrogateescape"), newline="")))
if table[0][7:] != manual_content:
    problems.append(f"the CSV's content columns {table[0][7:]}, the manual's {manual_content}")
for row in table[1:]:
    cells = dict(zip(table[0], row))
    c = records[cells["path"]]["content"]
    counts["CSV rows"] += 1
    for key in ("md5", "sha1", "sha256", "authentihash", "ssdeep", "tlsh"):
        # The column of content.KEY, by the rule that names CSV columns from the JSON keys.
        if cells["content_" + key] != (c[key] or ""):
            problems.append(f"{cells['path']}: CSV content_{key} {cells['content_' + key]}, JSON {c[key]}")
    text = digits[cells["path"]]["content"]
    overlay = text["overlay"]["entropy"] if text["overlay"] else ""
    for column, want in (("content_entropy", text["entropy"]), ("overlay_entropy", overlay)):
        counts["CSV entropies"] += want != ""
        if cells[column] != want:
            problems.append(f"{cells['path']}: CSV {column} {cells[column]!r}, JSON {want!r}")

# The sections table's content columns, the last three, with each
# section's of the JSON records (empty past the sections the part covers).
done = subprocess.run([scan, "--fields", "sections,content", "--format", "csv", "--table", "sections", "--no-progress",
                       "-j", "4", *files], capture_output=True, check=False)
table = list(csv.reader(io.StringIO(done.stdout.decode("utf-8", "surrogateescape"), newline="")))
# The manual's columns but the long names' (not asked for here).
manual_sections = [c for c, _ in make_csv_columns.manual_columns(MANUAL)[1] if not c.startswith("long_name")]
if table[0] != manual_sections or table[0][-3:] != ["md5", "sha256", "entropy"]:
    problems.append(f"the CSV's sections columns {table[0]}, the manual's {manual_sections}")
for row in table[1:]:
    cells = dict(zip(table[0], row))
    sections = digits[cells["path"]]["content"]["sections"]
    index = int(cells["index"])
    want = sections[index] if index < len(sections) else {"md5": "", "sha256": "", "entropy": ""}
    counts["CSV section rows"] += 1
    for key in ("md5", "sha256", "entropy"):
        if cells[key] != want[key]:
            problems.append(f"{cells['path']}: section {index}: CSV {key} {cells[key]!r}, JSON {want[key]!r}")

for p in problems[:40]:
    print(p)
print(f"{len(files)} images: " + ", ".join(f"{k} {v}" for k, v in sorted(counts.items())))
if problems:
    sys.exit(f"{len(problems)} disagreements")
if not counts["sections as pefile"] or not counts["authentihash against osslsigncode"]:
    sys.exit("nothing was compared with pefile's sections or osslsigncode's digest")
