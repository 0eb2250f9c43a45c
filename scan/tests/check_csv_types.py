#!/usr/bin/env python3
"""CSV as databases and data frames load it.

For each table (images, sections, data_directories, imports, exports, resources, anomalies) the
columns of the manual's lists, with their types, are the CSV's header row; the rows load
into SQLite with those types declared and into pandas with the matching
dtypes, every cell of its column's type or NULL; and the values equal the
JSON records of the same scan.

    check_csv_types.py VELMO_SCAN MANUAL SCHEMA DIR... [--without-content DIR...]

The content part's columns (the digests and entropies of the images and
sections tables) are checked on the DIRs before --without-content alone:
the part reads every file whole.

Each column of the images table must be named from the JSON key of the
value it holds by the one rule (column_of), or be one of the few that sum
or pick values across the record (SUMMARIES).

Exits 77 (skipped) when pandas is missing.
"""

import csv
import io
import json
import os
import re
import sqlite3
import subprocess
import sys

# The one reader of the manual's column lists, which the Python module's
# build uses too.
sys.dont_write_bytecode = True  # nothing written into the source tree
sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "python"))
import make_csv_columns  # noqa: E402

try:
    import pandas as pd
except ImportError:
    print("pandas is missing (python3-pandas)")
    sys.exit(77)

TABLES = ["images", "sections", "data_directories", "imports", "exports", "resources", "anomalies"]
SQL_TYPES = {"integer": "INTEGER", "boolean": "BOOLEAN", "decimal": "REAL", "text": "TEXT"}
PANDAS_TYPES = {"integer": "UInt64", "boolean": "boolean", "decimal": "Float64", "text": "string"}
INT64_MAX = 2**63 - 1
# The content part's columns in the images and the sections tables: the
# last ones of each, there only with --fields content.
CONTENT_COLUMNS = {
    "images": ("content_md5", "content_sha1", "content_sha256", "content_authentihash", "content_ssdeep",
               "content_tlsh", "content_entropy", "overlay_entropy", "content_reason"),
    "sections": ("md5", "sha256", "entropy"),
}


def manual_columns(manual):
    """The column lists of the manual's CSV part, by table, and the content part's columns apart."""
    lists = make_csv_columns.manual_columns(manual)
    if len(lists) != len(TABLES):
        sys.exit(f"the manual has {len(lists)} column lists, not {len(TABLES)}")
    tables = dict(zip(TABLES, lists))
    # The content part is not in --fields all (it reads every file whole,
    # and the fuzzy hashes of the Debian folders take a minute): its
    # columns, the last of their tables, are checked in a scan of their own.
    content = {}
    for name, columns in CONTENT_COLUMNS.items():
        content[name] = [(c, t) for c, t in tables[name] if c in columns]
        tables[name] = [(c, t) for c, t in tables[name] if c not in columns]
        if [c for c, _ in content[name]] != list(columns):
            sys.exit(f"the manual's {name} table lists the content columns {content[name]}, not {columns}")
    return tables, content


def run(scan, args):
    done = subprocess.run([scan, "-j", "1", "--checksum", "--fields", "all", *args], capture_output=True, check=False)
    if done.returncode not in (0, 1):
        sys.exit(f"velmo-scan {' '.join(args[:3])}... exited {done.returncode}: {done.stderr.decode()[:500]}")
    return done.stdout


def joined(value):
    """Lists as the CSV joins them; an empty text is an empty cell, as null is."""
    if isinstance(value, list):
        value = "|".join(value)
    return None if value == "" else value


# The images table's columns hold the JSON record's values by one rule
# (the manual's, scan/velmo-scan.1.in): a top-level key, a header's field
# and, in the other tables, an entry's key stand alone; a check's verdict is
# the check, its reason CHECK_reason; any other value is named by the key of
# the object that holds it, '_' and its own key, from the first entry of an
# array that has it; an array of objects stands as its count. These columns
# alone are worked out otherwise, across the record:
SUMMARIES = {"imported_functions", "debug_types", "signature_digest_algorithm", "signer_subject", "signing_time",
             "signature_digest_matches", "anomaly_codes"}
HEADERS = ("dos_header", "file_header", "optional_header")


def column_of(keys):
    """The column of the value at `keys` (the JSON path, array steps left out)."""
    if len(keys) == 1:
        return keys[0]
    if len(keys) == 2 and keys[0] in HEADERS:
        return keys[1]
    if len(keys) == 3 and keys[0] == "hardening":
        return keys[1] if keys[2] == "verdict" else keys[1] + "_" + keys[2]
    return keys[-2] + "_" + keys[-1]


def schema_columns(schema):
    """Every column the rule can give a record of `schema` ('*' for any key of a free-form object)."""
    defs = schema.get("$defs", {})
    names = set()

    def walk(node, keys, seen=()):
        if "$ref" in node:
            ref = node["$ref"].split("/")[-1]
            if ref in seen:
                return  # a nested signature: its keys are the same
            seen = seen + (ref,)
            node = defs[ref]
        for alternative in node.get("oneOf", []) + node.get("anyOf", []) + node.get("allOf", []):
            walk(alternative, keys, seen)
        if keys:
            names.add(column_of(keys))
        for key, sub in node.get("properties", {}).items():
            if isinstance(sub, dict):
                walk(sub, keys + [key], seen)
        if isinstance(node.get("additionalProperties"), dict) and keys:
            names.add(column_of(keys + ["*"]))
        if isinstance(node.get("items"), dict):
            items = node["items"]
            if "properties" in items or "$ref" in items:
                COUNTED.add(column_of(keys))
            walk(items, keys, seen)

    walk(schema, [])
    return names


# The columns of arrays of objects, which stand as their counts (empty ones too).
COUNTED = set()


def rule_values(r):
    """The record's values under the rule's column names."""
    flat = {}

    def walk(value, keys):
        if isinstance(value, dict):
            for key, sub in value.items():
                walk(sub, keys + [key])
        elif isinstance(value, list) and (column_of(keys) in COUNTED or any(isinstance(v, dict) for v in value)):
            flat.setdefault(column_of(keys), len(value))
            for entry in value:
                walk(entry, keys)
        else:
            flat.setdefault(column_of(keys), joined(value))

    walk(r, [])
    return flat


def flat_record(r):
    """A JSON record as the images table's columns."""
    flat = rule_values(r)
    if r["status"] != "ok":
        return flat
    # Without a certificate table its size is 0.
    table = r["overlay"]["certificate_table"]
    flat["certificate_table_size"] = table["size"] if table else 0
    debug = r["debug"]
    if debug is not None:
        entries = debug["entries"]
        flat["debug_types"] = joined([e["Type_name"] or str(e["Type"]) for e in entries])
        # The PDB's columns, all of the first CODEVIEW record that names one.
        for key in ("codeview_Signature_guid", "codeview_Signature", "codeview_Age", "codeview_PdbFileName"):
            flat.pop(key, None)
        for e in entries:
            cv = e.get("codeview") or {}
            if cv.get("format") in ("RSDS", "NB10"):
                flat["codeview_Signature_guid"] = cv.get("Signature_guid")
                flat["codeview_Signature"] = cv.get("Signature")
                flat["codeview_Age"] = cv["Age"]
                flat["codeview_PdbFileName"] = joined(cv["PdbFileName"])
                break
    imports = r["imports"]
    if imports is not None:
        flat["imported_functions"] = sum(d["functions"] for d in imports["dlls"])
    if "anomalies" in r:
        flat["anomaly_codes"] = joined([a["code"] for a in r["anomalies"]])
    content = r.get("content")
    if content is not None:
        # The overlay's entropy (content.overlay.entropy by the rule), empty without one.
        flat["overlay_entropy"] = content["overlay"]["entropy"] if content["overlay"] else None
    sig = r["signatures"]
    if sig is not None:
        decoded = []

        def walk(a):
            if a is not None and a["reason"] is None:
                decoded.append(a)
                for n in a["nested"]:
                    walk(n)
        for c in sig["certificates"]:
            walk(c["authenticode"])
        if decoded:
            first = decoded[0]
            signer = first["signers"][0] if first["signers"] else None
            flat["signature_digest_algorithm"] = first["digest_algorithm"]
            flat["signer_subject"] = signer["subject"] if signer else None
            flat["signing_time"] = signer["signing_time"] if signer else None
            if all(a["digest_matches"] is not None for a in decoded):
                flat["signature_digest_matches"] = all(a["digest_matches"] for a in decoded)
    return flat


def part_rows(records, table):
    """The JSON records' sections or data directory entries as rows (a
    section's with its content part's digests and entropy, when there are)."""
    rows = []
    for r in records:
        if r["status"] != "ok":
            continue
        content = (r.get("content") or {}).get("sections") or []
        for index, part in enumerate(r[table]):
            row = {"path": r["path"], "index": index}
            row.update({key: joined(value) for key, value in part.items()})
            if table == "sections" and index < len(content):
                row.update({key: content[index][key] for key in ("md5", "sha256", "entropy")})
            rows.append(row)
    return rows


def anomaly_rows(records):
    """The JSON records' anomalies as the anomalies table's rows."""
    return [{"path": r["path"], "code": a["code"], "text": a["text"], "detail": joined(a["detail"])}
            for r in records if r["status"] == "ok" for a in r["anomalies"]]


def resource_rows(records):
    """The JSON records' resource data entries as the resources table's rows:
    an ID and a name in columns of their own."""
    rows = []
    for r in records:
        if r["status"] != "ok" or not r.get("resources"):
            continue
        for index, e in enumerate(r["resources"]["entries"]):
            row = {"path": r["path"], "index": index}
            for key in ("type", "name", "language"):
                named = isinstance(e[key], str)
                second = {"type": "type_name"}.get(key, key + "_string")
                row[key] = None if named else e[key]
                row[second] = joined(e[key] if named else (e["type_name"] if key == "type" else None))
            row.update({key: e[key] for key in ("rva", "offset", "size", "code_page")})
            rows.append(row)
    return rows


def import_rows(records):
    """The JSON records' imported functions as the imports table's rows."""
    rows = []
    for r in records:
        if r["status"] != "ok":
            continue
        for key in ("imports", "delay_imports"):
            for dll in (r.get(key) or {}).get("dlls", []):
                for index, e in enumerate(dll["entries"]):
                    rows.append({"path": r["path"], "directory": key, "dll": dll["name"] or None, "index": index,
                                 "name": e.get("name") or None, "ordinal": e.get("ordinal"), "hint": e.get("hint"),
                                 "iat_rva": e["iat_rva"]})
    return rows


def export_rows(records):
    """The JSON records' exports as the exports table's rows."""
    rows = []
    for r in records:
        if r["status"] != "ok" or r.get("exports") is None:
            continue
        for e in r["exports"]["entries"]:
            rows.append({"path": r["path"], "dll": r["exports"]["name"] or None, "ordinal": e["ordinal"],
                         "rva": e["rva"], "names": "|".join(e["names"]) or None,
                         "forwarder": e.get("forwarder") or None})
    return rows


def check_sqlite(name, columns, text, failures):
    """Loads the rows into typed columns and asks SQLite what it stored."""
    db = sqlite3.connect(":memory:")
    definitions = ", ".join('"' + c + '" ' + SQL_TYPES[k] for c, k in columns)
    db.execute(f"CREATE TABLE t ({definitions})")
    rows = list(csv.reader(io.StringIO(text, newline="")))[1:]
    for row in rows:
        values = []
        for (column, kind), cell in zip(columns, row):
            if cell == "":
                values.append(None)
            elif kind == "boolean":
                # SQLite has no boolean: true and false are stored as 1 and 0,
                # anything else as the text it is, which the check below sees.
                values.append({"true": 1, "false": 0}.get(cell, cell))
            else:
                values.append(cell)  # the column's affinity converts it
        db.execute(f"INSERT INTO t VALUES ({', '.join('?' * len(columns))})", values)
    for position, (column, kind) in enumerate(columns):
        stored = {t for (t,) in db.execute(f'SELECT DISTINCT typeof("{column}") FROM t')} - {"null"}
        wanted = {"integer": {"integer"}, "boolean": {"integer"}, "decimal": {"real"}, "text": {"text"}}[kind]
        if kind == "integer":
            # SQLite's integers have 63 bits: the values above are kept as
            # REAL, and only those may be.
            large = sum(1 for row in rows if re.fullmatch(r"[0-9]+", row[position]) and
                        int(row[position]) > INT64_MAX)
            real = db.execute(f"SELECT COUNT(*) FROM t WHERE typeof(\"{column}\") = 'real'").fetchone()[0]
            if real != large:
                failures.append(f"{name}.{column}: {real} values stored as REAL, {large} above 2^63-1")
            stored.discard("real")
        if not stored <= wanted:
            failures.append(f"{name}.{column} ({kind}): SQLite stored {sorted(stored)}")
        if kind == "integer":
            bad = [row[position] for row in rows if row[position] and not re.fullmatch(r"[0-9]+", row[position])]
            if bad:
                failures.append(f"{name}.{column}: not a decimal integer: {bad[:3]}")
        if kind == "decimal":
            bad = [row[position] for row in rows if row[position] and not re.fullmatch(r"[0-9]+\.[0-9]+", row[position])]
            if bad:
                failures.append(f"{name}.{column}: not a decimal number: {bad[:3]}")
    return len(rows)


def check_pandas(name, columns, text, expected, failures):
    """Loads the rows with the columns' dtypes and compares them with the JSON."""
    frame = pd.read_csv(io.StringIO(text, newline=""), dtype={c: PANDAS_TYPES[k] for c, k in columns},
                        keep_default_na=False, na_values=[""])
    for column, kind in columns:
        if str(frame[column].dtype) != PANDAS_TYPES[kind]:
            failures.append(f"{name}.{column}: pandas dtype {frame[column].dtype}, not {PANDAS_TYPES[kind]}")
    if len(frame) != len(expected):
        failures.append(f"{name}: {len(frame)} rows, the JSON records give {len(expected)}")
        return
    for i, want in enumerate(expected):
        for column, _ in columns:
            got = frame[column].iloc[i]
            value = want.get(column)
            got = None if pd.isna(got) else got
            if got is not None and not isinstance(got, str):
                # The decimals read back as the JSON's numbers of the same digits: equal floats.
                got = bool(got) if isinstance(value, bool) else float(got) if isinstance(value, float) else int(got)
            if got != value:
                failures.append(f"{name} row {i} ({want['path']}) {column}: CSV {got!r}, JSON {value!r}")


def records_of(scan, args):
    return [json.loads(line) for line in run(scan, ["-f", "jsonl", *args]).decode().split("\n")[:-1]]


def check_table(scan, name, columns, args, expected, known, failures):
    """One table's CSV against the manual's columns, SQLite, pandas and the JSON records."""
    text = run(scan, ["-f", "csv", "--table", name, *args]).decode("utf-8")
    header = text.split("\r\n", 1)[0].split(",")
    if name == "images":
        # Each column is a JSON value's by the rule, or one of the few
        # worked out across the record.
        for column in header:
            if column not in known and not any(k.endswith("_*") and column.startswith(k[:-1]) for k in known) \
                    and column not in SUMMARIES:
                failures.append(f"images: the column {column} is named by no JSON key under the rule")
    if header != [c for c, _ in columns]:
        failures.append(f"{name}: the header row is not the manual's list: "
                        f"{sorted(set(header) ^ {c for c, _ in columns})} (or their order)")
        return
    rows = check_sqlite(name, columns, text, failures)
    check_pandas(name, columns, text, expected, failures)
    print(f"{name}{' with ' + args[1] if args[:1] == ['--fields'] else ''}: {rows} rows of {len(columns)} columns")


def main():
    scan, manual, schema_path, dirs = sys.argv[1], sys.argv[2], sys.argv[3], sys.argv[4:]
    content_dirs = dirs
    if "--without-content" in dirs:
        content_dirs = dirs[:dirs.index("--without-content")]
        dirs = content_dirs + dirs[dirs.index("--without-content") + 1:]
    tables, content = manual_columns(manual)
    records = records_of(scan, dirs)
    known = schema_columns(json.load(open(schema_path, encoding="utf-8")))
    expected = {
        "images": [flat_record(r) for r in records],
        "sections": part_rows(records, "sections"),
        "data_directories": part_rows(records, "data_directories"),
        "resources": resource_rows([json.loads(line) for line in run(
            scan, ["-f", "jsonl", "--fields", "resources", *dirs]).decode().split("\n")[:-1]]),
    }
    lists = [json.loads(line) for line in
             run(scan, ["-f", "jsonl", "--fields", "imports,exports", *dirs]).decode().split("\n")[:-1]]
    expected["imports"] = import_rows(lists)
    expected["exports"] = export_rows(lists)
    expected["anomalies"] = anomaly_rows(records)
    failures = []
    for name in TABLES:
        check_table(scan, name, tables[name], dirs, expected[name], known, failures)
    # The content part's columns, after those of the parts asked for with
    # it: in the images table with none (the columns of every record),
    # in the sections table with the sections and their long names.
    content_records = records_of(scan, ["--fields", "all,content", *content_dirs])
    always = ("path", "status", "reason", "file_size", "checksum_stored", "checksum_computed", "checksum_verdict")
    check_table(scan, "images", [c for c in tables["images"] if c[0] in always] + content["images"],
                ["--fields", "content", *content_dirs], [flat_record(r) for r in content_records], known,
                failures)
    check_table(scan, "sections", tables["sections"] + content["sections"],
                ["--fields", "sections,section_names,content", *content_dirs], part_rows(content_records, "sections"),
                known, failures)
    if failures:
        print("\n".join(failures[:40]))
        print(f"{len(failures)} failures")
        sys.exit(1)
    not_applicable = sum(1 for r in records if r["status"] == "ok"
                         for c in r["hardening"].values() if c["verdict"] is None)
    print(f"{len(records)} records, {not_applicable} verdicts that do not apply, all typed")


if __name__ == "__main__":
    main()
