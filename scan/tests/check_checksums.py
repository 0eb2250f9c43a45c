#!/usr/bin/env python3
"""Checks velmo-scan's PE checksum against an independent implementation,
pefile's generate_checksum, on every image under the given directories:

    check_checksums.py [--limit BYTES] VELMO_SCAN DIR...

pefile leaves out the 32-bit word at the CheckSum field's offset rounded
down to 4, so files whose field is not 4-aligned are not compared with it,
and it goes wrong on files whose optional header is cut short: those are
compared with the plain definition below instead (and counted). Files
pefile cannot parse are counted too. Files over --limit bytes (2 MB unless
given) are left out, to keep the pure-Python work of the suite short.
"""
import json
import subprocess
import sys

try:
    import pefile
except ImportError:
    print("pefile is not installed (Debian: python3-pefile)")
    sys.exit(77)

args = sys.argv[1:]
LIMIT = 2 * 1024 * 1024
if args[:1] == ["--limit"]:
    LIMIT = int(args[1])
    args = args[2:]


def plain_checksum(path, checksum_offset):
    """16-bit words, the CheckSum field as zero, carries folded, plus the length."""
    with open(path, "rb") as f:
        data = bytearray(f.read())
    size = len(data)
    for i in range(checksum_offset, min(checksum_offset + 4, len(data))):
        data[i] = 0
    if len(data) % 2:
        data.append(0)
    total = sum(int.from_bytes(data[i:i + 2], "little") for i in range(0, len(data), 2))
    while total >> 16:
        total = (total & 0xFFFF) + (total >> 16)
    return (total + size) & 0xFFFFFFFF


scan, *dirs = args
out = subprocess.run([scan, "--checksum", "--format", "jsonl", "--no-progress", *dirs], capture_output=True).stdout
compared = plain = unparsed = 0
problems = []
for line in out.decode("utf-8").split("\n")[:-1]:
    r = json.loads(line)
    if r["status"] != "ok" or r["file_size"] > LIMIT:
        continue
    offset = r["dos_header"]["e_lfanew"] + 24 + 64
    if offset % 4 or r["zero_filled"]:
        plain += 1
        expected = plain_checksum(r["path"], offset)
        if r["checksum"]["computed"] != expected:
            problems.append(f"{r['path']}: velmo-scan {r['checksum']['computed']:#x}, the plain sum {expected:#x}")
        continue
    try:
        pe = pefile.PE(r["path"], fast_load=True)
        expected = pe.generate_checksum()
        pe.close()
    except Exception:  # pefile refuses some of the odd files that velmo-scan reads
        unparsed += 1
        continue
    compared += 1
    if r["checksum"]["computed"] != expected:
        problems.append(f"{r['path']}: velmo-scan {r['checksum']['computed']:#x}, pefile {expected:#x}")
print(f"{compared} checksums agree with pefile's, {plain} more (an unaligned CheckSum field or a cut optional "
      f"header) with the plain sum; {unparsed} that pefile cannot parse not compared")
for p in problems[:20]:
    print(p, file=sys.stderr)
sys.exit(1 if problems or compared == 0 else 0)
