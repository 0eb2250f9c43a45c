#!/usr/bin/env python3
"""CSV as databases and data frames load it.

For each table (images, sections, data_directories) the columns of the
manual's lists, with their types, are the CSV's header row; the rows load
into SQLite with those types declared and into pandas with the matching
dtypes, every cell of its column's type or NULL; and the values equal the
JSON records of the same scan.

    check_csv_types.py VELMO_SCAN MANUAL DIR...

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

TABLES = ["images", "sections", "data_directories"]
SQL_TYPES = {"integer": "INTEGER", "boolean": "BOOLEAN", "text": "TEXT"}
PANDAS_TYPES = {"integer": "UInt64", "boolean": "boolean", "text": "string"}
INT64_MAX = 2**63 - 1
CONTENT_COLUMNS = ("md5", "sha1", "sha256", "authentihash", "ssdeep", "tlsh", "content_reason")


def manual_columns(manual):
    """The three column lists of the manual's CSV part, in order."""
    tables = make_csv_columns.manual_columns(manual)
    if len(tables) != len(TABLES):
        sys.exit(f"the manual has {len(tables)} column lists, not {len(TABLES)}")
    # The content part is not in --fields all (it reads every file whole,
    # and the fuzzy hashes of the Debian folders take a minute): its
    # columns, the last of the images table, are checked by check_content.py.
    tables[0] = [(c, t) for c, t in tables[0] if c not in CONTENT_COLUMNS]
    return dict(zip(TABLES, tables))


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


def flat_record(r):
    """A JSON record as the images table's columns."""
    flat = {"path": r["path"], "status": r["status"], "reason": joined(r.get("reason"))}
    if r["status"] != "ok":
        return flat
    flat["file_size"] = r["file_size"]
    for group in ("dos_header", "file_header", "optional_header"):
        for key, value in r[group].items():
            flat[key] = joined(value)
    flat["data_directories"] = len(r["data_directories"])
    flat["sections"] = len(r["sections"])
    flat["zero_filled"] = joined(r["zero_filled"])
    for name, check in r["hardening"].items():
        flat[name] = check["verdict"]
        flat[name + "_reason"] = joined(check["reason"])
    if "checksum" in r:
        for key in ("stored", "computed", "verdict"):
            flat["checksum_" + key] = r["checksum"][key]
    debug = r["debug"]
    flat["debug_reason"] = r.get("debug_reason")
    if debug is not None:
        entries = debug["entries"]
        flat["debug_types"] = joined([e["Type_name"] or str(e["Type"]) for e in entries])
        flat["reproducible"] = debug["reproducible"]
        flat["symbol_key_pdb"] = r["symbol_keys"]["pdb"]
        for e in entries:
            cv = e.get("codeview") or {}
            if cv.get("format") in ("RSDS", "NB10"):
                flat["pdb_guid"] = cv["guid"] if cv["format"] == "RSDS" else f"{cv['Signature']:08x}"
                flat["pdb_age"] = cv["Age"]
                flat["pdb_path"] = joined(cv["PdbFileName"])
                break
    flat["symbol_key_pe"] = r["symbol_keys"]["pe"]
    imports = r["imports"]
    if imports is not None:
        flat["imphash"] = imports["imphash"]
        flat["import_dlls"] = len(imports["dlls"])
        flat["imported_functions"] = sum(d["functions"] for d in imports["dlls"])
        flat["imports_reason"] = imports["reason"]
    else:
        flat["imports_reason"] = r["imports_reason"]
    if r["delay_imports"] is not None:
        flat["delay_import_dlls"] = len(r["delay_imports"]["dlls"])
    if r["exports"] is not None:
        flat["export_name"] = joined(r["exports"]["name"])
        flat["exported_functions"] = r["exports"]["NumberOfFunctions"]
        flat["exported_names"] = r["exports"]["NumberOfNames"]
    if r["tls"] is not None:
        flat["tls_callbacks"] = r["tls"]["callbacks"]
    flat["overlay_offset"] = r["overlay"]["offset"]
    flat["overlay_size"] = r["overlay"]["size"]
    table = r["overlay"]["certificate_table"]
    flat["certificate_table_size"] = table["size"] if table else 0
    rich = r["rich_header"]
    if rich is not None:
        flat["rich_hash"] = rich["hash"]
        flat["rich_entries"] = len(rich["entries"])
        flat["rich_checksum_valid"] = rich["checksum_valid"]
    dotnet = r["dotnet"]
    if dotnet is not None:
        flat["dotnet_metadata_version"] = joined(dotnet["metadata_version"])
        flat["dotnet_flags"] = joined(dotnet["Flags_flags"])
    flat["machine_variant"] = r["machine_variant"]
    lc = r["load_config"]
    if lc is not None:
        flat["load_config_size"] = lc["Size"]
        flat["security_cookie"] = lc.get("SecurityCookie")
        flat["guard_flags"] = joined(lc.get("GuardFlags_flags"))
    sig = r["signatures"]
    if sig is not None:
        flat["certificates"] = len(sig["certificates"])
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
            flat["signature_sha1_only"] = sig["sha1_only"]
            if all(a["digest_matches"] is not None for a in decoded):
                flat["signature_digest_matches"] = all(a["digest_matches"] for a in decoded)
    version = r["version"]
    if version is not None:
        fixed = version["fixed"] or {}
        flat["file_version"] = fixed.get("FileVersion")
        flat["product_version"] = fixed.get("ProductVersion")
        for column, key in (("company_name", "CompanyName"), ("product_name", "ProductName"),
                            ("file_description", "FileDescription"), ("original_filename", "OriginalFilename"),
                            ("internal_name", "InternalName"), ("legal_copyright", "LegalCopyright"),
                            ("file_version_string", "FileVersion"), ("product_version_string", "ProductVersion")):
            flat[column] = joined(version["strings"].get(key))
    return flat


def part_rows(records, table):
    """The JSON records' sections or data directory entries as rows."""
    rows = []
    for r in records:
        if r["status"] != "ok":
            continue
        for index, part in enumerate(r[table]):
            row = {"path": r["path"], "index": index}
            row.update({key: joined(value) for key, value in part.items()})
            rows.append(row)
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
        wanted = {"integer": {"integer"}, "boolean": {"integer"}, "text": {"text"}}[kind]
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
                got = bool(got) if isinstance(value, bool) else int(got)
            if got != value:
                failures.append(f"{name} row {i} ({want['path']}) {column}: CSV {got!r}, JSON {value!r}")


def main():
    scan, manual, dirs = sys.argv[1], sys.argv[2], sys.argv[3:]
    tables = manual_columns(manual)
    records = [json.loads(line) for line in run(scan, ["-f", "jsonl", *dirs]).decode().split("\n")[:-1]]
    expected = {
        "images": [flat_record(r) for r in records],
        "sections": part_rows(records, "sections"),
        "data_directories": part_rows(records, "data_directories"),
    }
    failures = []
    for name in TABLES:
        text = run(scan, ["-f", "csv", "--table", name, *dirs]).decode("utf-8")
        columns = tables[name]
        header = text.split("\r\n", 1)[0].split(",")
        if header != [c for c, _ in columns]:
            failures.append(f"{name}: the header row is not the manual's list: "
                            f"{sorted(set(header) ^ {c for c, _ in columns})} (or their order)")
            continue
        rows = check_sqlite(name, columns, text, failures)
        check_pandas(name, columns, text, expected[name], failures)
        print(f"{name}: {rows} rows of {len(columns)} columns")
    if failures:
        print("\n".join(failures[:40]))
        print(f"{len(failures)} failures")
        sys.exit(1)
    not_applicable = sum(1 for r in records if r["status"] == "ok"
                         for c in r["hardening"].values() if c["verdict"] is None)
    print(f"{len(records)} records, {not_applicable} verdicts that do not apply, all typed")


if __name__ == "__main__":
    main()
