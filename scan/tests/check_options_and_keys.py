#!/usr/bin/env python3
"""The manual page and docs/velmo-scan.md against the program's own lists.

    check_options_and_keys.py VELMO_SCAN MANUAL DOCS SCHEMA

The options are those of `velmo-scan --help`, which is made from the
program's table of options (scan/command_options.h): each must have an item
in the manual's OPTIONS and a row in the docs' table of options, and
neither may name an option that the table lacks. The record's keys are the
top-level properties of the JSON Schema: each must have an item in the
manual's list of the JSON lines' keys, which names no other. And the names
that --fields and --require take (the parts that the program lists, the
schema's checks) and --table takes (the CSV tables, as its message for a
wrong one lists them) must each be in the help, the manual's item of the
option and the docs (the row of --fields or --table, the table of the
checks).
"""

import json
import re
import subprocess
import sys


def roff_items(text, start, end):
    """The lines that head the items (.TP) between two section headings, made plain."""
    a = text.index(start)
    b = text.index(end, a)
    lines = text[a:b].split("\n")
    items = [lines[i + 1] for i, line in enumerate(lines[:-1]) if line.strip() == ".TP"]
    plain = []
    for item in items:
        item = item.replace("\\-", "-").replace("\\&", "")
        item = re.sub(r"\\f[BIRP]", "", item)
        plain.append(item)
    return plain


def option_text(text, start, end, after=None):
    """An option's text: from the line that matches `start` (and follows the line `after`) to the next that
    matches `end`."""
    lines = text.split("\n")
    for i, line in enumerate(lines):
        if re.match(start, line) and (after is None or (i > 0 and lines[i - 1].strip() == after)):
            block = [line]
            for later in lines[i + 1:]:
                if re.match(end, later):
                    break
                block.append(later)
            return "\n".join(block).replace("\\&", "")
    return ""


def options_in(text):
    longs = set(re.findall(r"(?<![\w-])--([a-z0-9][a-z0-9-]*)", text))
    shorts = set(re.findall(r"(?<![\w-])-([A-Za-z0-9])(?![\w-])", text))
    return longs, shorts


def main():
    scan, manual_path, docs_path, schema_path = sys.argv[1:5]
    problems = []
    help_text = subprocess.run([scan, "--help"], capture_output=True, text=True, check=True).stdout
    longs, shorts = set(), set()
    for m in re.finditer(r"^  (?:-(\S), |    )--([a-z0-9-]+)", help_text, re.M):
        longs.add(m.group(2))
        if m.group(1):
            shorts.add(m.group(1))
    if len(longs) < 10:
        sys.exit(f"the help's options were not found: {sorted(longs)}")

    manual = open(manual_path, encoding="utf-8").read()
    manual_longs, manual_shorts = options_in("\n".join(roff_items(manual, ".SH OPTIONS", ".SH HARDENING")))
    docs = open(docs_path, encoding="utf-8").read()
    a = docs.index("## Options and exit status")
    table = docs[docs.index("| option |", a):docs.index("\n\n", a + 30)]
    cells = " ".join(row.split("|")[1] for row in table.split("\n")[2:] if row.startswith("|"))
    docs_longs, docs_shorts = options_in(" ".join(re.findall(r"`([^`]*)`", cells)))
    for where, got_longs, got_shorts in (("the manual's OPTIONS", manual_longs, manual_shorts),
                                         ("docs/velmo-scan.md's table of options", docs_longs, docs_shorts)):
        for name in sorted(longs - got_longs):
            problems.append(f"--{name} is missing from {where}")
        for name in sorted(got_longs - longs):
            problems.append(f"{where} names --{name}, which the program does not take")
        for letter in sorted(shorts - got_shorts):
            problems.append(f"-{letter} is missing from {where}")
        for letter in sorted(got_shorts - shorts):
            problems.append(f"{where} names -{letter}, which the program does not take")

    # The names an option takes: the parts of --fields (as its message for a
    # wrong one lists them) and the checks of --require (the schema's
    # hardening keys), in the help, the manual's item and the docs' row.
    schema = json.load(open(schema_path, encoding="utf-8"))
    refused = subprocess.run([scan, "--fields", "no-such-part", "x"], capture_output=True, text=True).stderr
    parts = re.findall(r"[a-z_]+", refused[refused.index("the parts are"):].split("\n")[0])[3:]
    checks = list(schema["properties"]["hardening"]["properties"])
    refused = subprocess.run([scan, "-f", "csv", "--table", "no-such-table", "x"], capture_output=True,
                             text=True).stderr
    tables = re.findall(r"[a-z_]+", refused[refused.index("is not one of"):].split("\n")[0])[4:]
    for option, names in (("fields", parts), ("require", checks), ("table", tables)):
        texts = {
            "--help": option_text(help_text, rf"^  (-\S, |    )--{option} ", r"^  (-|    --)"),
            "the manual": option_text(manual.replace("\\-", "-"), rf"^\.B[IR]? --{option}\b", r"^\.(TP|SH)", ".TP"),
            # The checks have a table of their own there.
            "docs/velmo-scan.md": option_text(table, rf"^\| `--{option} ", r"^\|") if option != "require" else
                                  option_text(docs, r"^\| check \|", r"^$"),
        }
        for where, text in texts.items():
            for name in names:
                if not re.search(rf"(?<![\w-]){re.escape(name)}(?![\w-])", text):
                    problems.append(f"--{option}'s {name} is missing from {where}")
    if len(parts) < 10 or len(checks) < 10 or len(tables) < 5:
        problems.append(f"the parts {parts}, the checks {checks} or the tables {tables} were not found")

    keys = set(schema["properties"])
    named = set()
    for item in roff_items(manual, ".SS jsonl", ".SS csv"):
        if re.match(r"\.(B|BR|BI|RB)\b", item):
            named.update(re.findall(r"(?<![\w.\"])[a-z][a-z0-9_]*(?![\w\"])", re.sub(r'"[^"]*"', " ", item)))
    for key in sorted(keys - named):
        problems.append(f"the record's key {key} has no item in the manual's list of keys")
    for key in sorted(named - keys):
        problems.append(f"the manual's list of keys names {key}, which the schema does not have")

    if problems:
        sys.exit("\n".join(problems))
    print(f"{len(longs)} options and {len(keys)} keys, each in the manual and the docs")


if __name__ == "__main__":
    main()
