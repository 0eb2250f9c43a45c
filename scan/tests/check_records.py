#!/usr/bin/env python3
"""Checks velmo-scan's JSON lines for whole trees of real files:

    check_records.py VELMO_SCAN VELMO SCHEMA DIR...

- every file under the DIRs gives exactly one record, and each record is
  valid against the schema (a real validator: python3-jsonschema) and
  parses with jq when jq is installed;
- for every record of an x86 or x64 image, each value that velmo reports
  agrees with velmo's report of the same file.
"""

import json
import os
import shutil
import subprocess
import sys

import jsonschema

# velmo's report lines and the record's fields: (description, header, field(s), form)
FILE_LINES = [
    ("machine", "Machine", "hex"),
    ("number of sections", "NumberOfSections", "dec"),
    ("file pointer to symbol table", "PointerToSymbolTable", "hex"),
    ("number of symbols", "NumberOfSymbols", "sdec"),
    ("size of optional header", "SizeOfOptionalHeader", "hex"),
    ("characteristics", "Characteristics", "hex"),
]
OPTIONAL_LINES = [
    ("magic #", "Magic", "hex"),
    ("size of code", "SizeOfCode", "hex"),
    ("size of initialized data", "SizeOfInitializedData", "hex"),
    ("size of uninitialized data", "SizeOfUninitializedData", "hex"),
    ("entry point", "AddressOfEntryPoint", "hex"),
    ("base of code", "BaseOfCode", "hex"),
    ("base of data", "BaseOfData", "hex"),
    ("image base", "ImageBase", "hex"),
    ("section alignment", "SectionAlignment", "hex"),
    ("file alignment", "FileAlignment", "hex"),
    ("Win32 version", "Win32VersionValue", "sdec"),
    ("size of image", "SizeOfImage", "hex"),
    ("size of hdrs", "SizeOfHeaders", "hex"),
    ("checksum", "CheckSum", "hex"),
    ("subsystem", "Subsystem", "dec"),
    ("DLL characteristics", "DllCharacteristics", "hex"),
    ("size of stack reserve", "SizeOfStackReserve", "hex"),
    ("size of stack commit", "SizeOfStackCommit", "hex"),
    ("size of heap reserve", "SizeOfHeapReserve", "hex"),
    ("size of heap commit", "SizeOfHeapCommit", "hex"),
    ("loader flags", "LoaderFlags", "hex"),
]


def value_of(text, form):
    if form == "hex":
        return int(text, 16)
    v = int(text)
    return v & 0xFFFFFFFF if form == "sdec" else v


def velmo_reports(velmo, paths):
    """velmo's reports, in order, for the given paths (each prints one)."""
    reports = []
    for start in range(0, len(paths), 500):
        args = [velmo]
        for p in paths[start:start + 500]:
            args += ["-f", p]
        out = subprocess.run(args, check=True, capture_output=True, env={**os.environ, "TZ": "UTC"}).stdout
        for block in out.decode().split("FILE HEADER VALUES\n")[1:]:
            lines = {}
            for line in block.splitlines():
                parts = line.strip().split(None, 1)
                if len(parts) == 2:
                    lines[parts[1].split(" (")[0].strip()] = parts[0]
            reports.append(lines)
    return reports


def main():
    scan, velmo, schema_path, *dirs = sys.argv[1:]
    with open(schema_path) as f:
        validator = jsonschema.Draft202012Validator(json.load(f))
    # Every entry but a directory that is walked: files, links (not
    # followed), FIFOs and the like each give a record of their own.
    expected = sorted([os.path.join(d, n) for top in dirs for d, subdirs, names in os.walk(top) for n in names] +
                      [os.path.join(d, n) for top in dirs for d, subdirs, _ in os.walk(top) for n in subdirs
                       if os.path.islink(os.path.join(d, n))])
    run = subprocess.run([scan, "--format", "jsonl", *dirs], capture_output=True)
    if run.returncode not in (0, 1):
        sys.exit(f"velmo-scan exited with {run.returncode}: {run.stderr.decode()}")
    lines = run.stdout.decode("utf-8").split("\n")[:-1]  # not splitlines: U+0085 may stand in a name
    records = [json.loads(line) for line in lines]
    if shutil.which("jq"):
        parsed = subprocess.run(["jq", "-c", "."], input=run.stdout, capture_output=True, check=True).stdout
        if len(parsed.split(b"\n")) - 1 != len(lines):
            sys.exit("jq did not read every line")
    problems = []
    for r in records:
        for error in validator.iter_errors(r):
            problems.append(f"{r['path']}: {error.message}")
    seen = sorted(r["path"] for r in records)
    if seen != expected:
        missing = set(expected) - set(seen)
        extra = [p for p in seen if p not in expected]
        problems.append(f"records for {len(seen)} paths, files {len(expected)}; missing {sorted(missing)[:5]}, extra {extra[:5]}")

    pe = [r for r in records if r["status"] == "ok" and r["file_header"]["Machine"] in (0x14C, 0x8664)]
    reports = velmo_reports(velmo, [r["path"] for r in pe])
    if len(reports) != len(pe):
        problems.append(f"velmo reported {len(reports)} of {len(pe)} x86/x64 images")
    compared = 0
    for r, report in zip(pe, reports):
        for description, field, form in FILE_LINES:
            if value_of(report[description], form) != r["file_header"][field]:
                problems.append(f"{r['path']}: {field} differs from velmo's")
            compared += 1
        oh = r["optional_header"]
        for description, field, form in OPTIONAL_LINES:
            if field not in oh:
                if description in report:
                    problems.append(f"{r['path']}: velmo prints {description}, the record has no {field}")
                continue
            if value_of(report[description], form) != oh[field]:
                problems.append(f"{r['path']}: {field} {oh[field]:#x} differs from velmo's {report[description]}")
            compared += 1
        major, minor = report["linker version"].split(".")[0], None
        if int(major) != oh["MajorLinkerVersion"]:
            problems.append(f"{r['path']}: MajorLinkerVersion differs from velmo's")
    ok = sum(1 for r in records if r["status"] == "ok")
    print(f"{len(records)} records ({ok} with headers, {len(records) - ok} without), all valid against the schema; "
          f"{len(pe)} x86/x64 images, {compared} values compared with velmo's reports")
    for p in problems[:20]:
        print(p, file=sys.stderr)
    sys.exit(1 if problems else 0)


if __name__ == "__main__":
    main()
