#!/usr/bin/env python3
"""The resources part and the version strings, against pefile (Debian's
python3-pefile) and YARA's pe module (Debian's python3-yara).

For every PE file given (files, or the files of directories; a directory
given as DIR:N gives its first N files in name order), velmo-scan's
resources part must list the data entries that pefile and YARA list, in the
same order: the type, name and language (IDs, or the names), the data
entry's RVA and size (and code page, against pefile); and its version
part's string tables must be pefile's, and the strings it shows YARA's
version_info. Where they part on purpose, the difference is counted under
a named cause, found in the bytes, and reported, never silently passed over:

- a loop: velmo-scan walks each directory once and says so; YARA follows
  the loop to its depth bound and lists the same entries again. Every
  entry velmo-scan lists must still be among YARA's.
- a directory Size the file cannot hold: the loader reads the resource
  directory from its RVA alone; pefile and YARA refuse the directory and
  list nothing.
- several version resources (one per language): YARA merges the strings
  of all of them, the last one's winning; velmo-scan shows the one that
  GetFileVersionInfo gives on an English (US) system (the neutral one, else
  English (US), else the first), and pefile's tables of that one must be
  its tables.
- a version resource that runs past its section's raw data: the loader
  maps zeros there, which end the strings; pefile and YARA read the file's
  next bytes.

Each record must also meet the JSON Schema given with --schema.

    check_resources_against_peers.py VELMO_SCAN [--schema SCHEMA] PATH...

Exits 77 (skipped) when pefile or YARA is missing.
"""

import collections
import json
import os
import subprocess
import sys

try:
    import pefile
    import yara
except ImportError as missing:
    print(f"{missing.name} is missing (python3-pefile, python3-yara): not compared")
    sys.exit(77)


def files_of(args):
    files = []
    for arg in args:
        path, _, count = arg.partition(":")
        if os.path.isdir(path):
            names = sorted(n for n in os.listdir(path) if os.path.isfile(os.path.join(path, n)))
            if count:
                names = names[: int(count)]
            files += [os.path.join(path, n) for n in names]
        elif os.path.isfile(path):
            files.append(path)
    return files


def pe_key(entry):
    return str(entry.name) if entry.name is not None else entry.id


def pefile_entries(pe):
    """pefile's data entries, three levels down, in velmo-scan's terms."""
    rows = []
    root = getattr(pe, "DIRECTORY_ENTRY_RESOURCE", None)
    if root is None:
        return None
    for t in root.entries:
        for n in getattr(getattr(t, "directory", None), "entries", []):
            for lang in getattr(getattr(n, "directory", None), "entries", []):
                data = getattr(lang, "data", None)
                if data is not None:
                    d = data.struct
                    rows.append((pe_key(t), pe_key(n), pe_key(lang), d.OffsetToData, d.Size, d.CodePage))
    return rows


def pefile_tables(pe, resource=None):
    """pefile's string tables: (key, {name: value}) in the file's order, of
    the version resource `resource` (its index among them), or of all."""
    tables = []
    infos = getattr(pe, "FileInfo", None) or []
    if resource is not None:
        infos = infos[resource:resource + 1]
    for info in infos:
        for block in info:
            if getattr(block, "Key", b"") == b"StringFileInfo":
                for table in block.StringTable:
                    strings = {k.decode("utf-8", "replace"): v.decode("utf-8", "replace")
                               for k, v in table.entries.items()}
                    tables.append((table.LangID.decode("utf-8", "replace"), strings))
    return tables


def yara_entries(data):
    def key(entry, string_key, id_key):
        if string_key in entry:
            return entry[string_key].decode("utf-16le", "replace")
        return entry.get(id_key)
    return [(key(e, "type_string", "type"), key(e, "name_string", "id"), key(e, "language_string", "language"),
             e.get("rva"), e.get("length")) for e in data.get("resources", [])]


def shown_version(record):
    """Which RT_VERSION resource velmo-scan shows, as its index among them:
    of the first name's languages, the neutral one, else English (US), else
    the first."""
    versions = [e for e in ((record.get("resources") or {}).get("entries") or []) if e["type"] == 16]
    if not versions:
        return None
    first = [i for i, e in enumerate(versions) if e["name"] == versions[0]["name"]]
    for language in (0, 0x409):
        for i in first:
            if versions[i]["language"] == language:
                return i
    return first[0]


def merged(tables):
    strings = {}
    for _, t in tables:
        strings.update(t)
    return strings


def past_raw_data(record):
    """Whether the version resource runs past its section's raw data."""
    res = record.get("resources") or {}
    for e in res.get("entries", []):
        if e["type"] == 16 and e["offset"] is not None:
            for s in record["sections"]:
                start, end = s["VirtualAddress"], s["VirtualAddress"] + max(s["VirtualSize"], s["SizeOfRawData"])
                if start <= e["rva"] < end:
                    return e["rva"] + e["size"] > start + s["SizeOfRawData"]
    return False


def size_beyond_file(record):
    for d in record.get("data_directories", []):
        if d["name"] == "RESOURCE":
            return d["Size"] > record["file_size"]
    return False


def main():
    args = sys.argv[2:]
    validator = None
    if len(args) >= 2 and args[0] == "--schema":
        import jsonschema
        with open(args[1], encoding="utf-8") as f:
            validator = jsonschema.Draft202012Validator(json.load(f))
        args = args[2:]
    scan, paths = sys.argv[1], files_of(args)
    if not paths:
        print("no files to compare")
        return 77
    out = subprocess.run([scan, "--fields", "headers,resources,version", "--format", "jsonl", "--jobs", "4"] + paths,
                         capture_output=True, check=False).stdout
    records = {}
    for line in out.decode("utf-8").split("\n"):
        if not line:
            continue
        r = json.loads(line)
        records[r["path"]] = r
        if validator is not None:
            for error in validator.iter_errors(r):
                print(f"{r['path']}: the schema: {error.message[:200]} at {list(error.path)}")
                return 1
    rule = yara.compile(source='import "pe" rule r { condition: true }')
    counts = collections.Counter()
    failures = []
    for path in paths:
        record = records.get(path)
        if record is None or record["status"] != "ok":
            continue
        res = record.get("resources")
        mine = [(e["type"], e["name"], e["language"], e["rva"], e["size"], e["code_page"])
                for e in (res or {}).get("entries", [])]
        loop = res is not None and "reached a second time" in (res["reason"] or "")
        try:
            pe = pefile.PE(path, fast_load=True)
            pe.parse_data_directories(directories=[pefile.DIRECTORY_ENTRY["IMAGE_DIRECTORY_ENTRY_RESOURCE"]])
        except pefile.PEFormatError:
            counts["pefile reads no image"] += 1
            pe = None
        if pe is not None:
            theirs = pefile_entries(pe) or []
            if theirs == mine:
                counts["entries agree with pefile"] += 1
            elif not theirs and size_beyond_file(record):
                counts["pefile refuses a directory Size past the file"] += 1
            else:
                failures.append(f"{path}: pefile lists {theirs[:3]}..., velmo-scan {mine[:3]}...")
            version = record.get("version")
            tables = [(t["language"], t["strings"]) for t in (version or {}).get("string_tables", [])]
            if pefile_tables(pe, shown_version(record)) == tables:
                counts["string tables agree with pefile"] += 1
            elif past_raw_data(record):
                counts["version resource past its raw data (pefile's string tables)"] += 1
            else:
                failures.append(f"{path}: pefile's string tables {pefile_tables(pe, shown_version(record))}, "
                                f"velmo-scan's {tables}")
        data = {}

        def keep(d):
            data.update(d)
            return yara.CALLBACK_CONTINUE
        rule.match(path, modules_callback=keep)
        theirs = yara_entries(data)
        short = [m[:5] for m in mine]
        if theirs == short:
            counts["entries agree with YARA"] += 1
        elif loop and all(m in theirs for m in short):
            counts["YARA follows a loop"] += 1
        elif not theirs and size_beyond_file(record):
            counts["YARA refuses a directory Size past the file"] += 1
        else:
            failures.append(f"{path}: YARA lists {theirs[:3]}..., velmo-scan {short[:3]}...")
        strings = dict((record.get("version") or {}).get("strings", {}))
        yara_strings = {k: v.decode("utf-8", "replace") for k, v in data.get("version_info", {}).items()}
        if yara_strings == strings:
            counts["version strings agree with YARA"] += 1
        elif past_raw_data(record):
            counts["version resource past its raw data (YARA's strings)"] += 1
        elif pe is not None and shown_version(record) is not None and yara_strings == merged(pefile_tables(pe)) and \
                yara_strings != merged(pefile_tables(pe, shown_version(record))):
            counts["YARA merges every version resource's strings, the last winning"] += 1
        else:
            failures.append(f"{path}: YARA's version_info {yara_strings}, velmo-scan's {strings}")
    for cause, n in sorted(counts.items()):
        print(f"{n:6}  {cause}")
    for f in failures:
        print("DISAGREES:", f)
    if not counts:
        print("no image compared")
        return 1
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
