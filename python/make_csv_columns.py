#!/usr/bin/env python3
"""Writes velmo/_csv_columns.py: the CSV tables' columns and their
types, from the manual's lists (which the CSV tests hold the program to).

    make_csv_columns.py MANUAL OUTPUT
"""

import re
import sys


def manual_columns(manual):
    """The manual's CSV column lists, in its order, each [(name, type), ...]."""
    text = open(manual, encoding="utf-8").read()
    part = text[text.index("### CSV columns"):]
    part = part[:part.index("\n## ")]
    tables, current = [], None
    for line in part.split("\n"):
        match = re.match(r"\| `([^`]+)` \| (integer|boolean|decimal|text) \|", line)
        if match:
            if current is None:
                current = []
                tables.append(current)
            current.append((match.group(1), match.group(2)))
        elif not line.startswith("|"):
            current = None
    return tables


# The tables of --table, in the order the manual lists their columns.
TABLE_NAMES = ("images", "sections", "data_directories", "imports", "exports", "resources", "anomalies")


def main():
    manual, output = sys.argv[1], sys.argv[2]
    tables = manual_columns(manual)
    if not tables:
        sys.exit(f"{manual} has no CSV column lists")
    # The manual lists the tables in the order of --table's values.
    if len(tables) != len(TABLE_NAMES):
        sys.exit(f"{manual} has {len(tables)} CSV column lists, not those of {', '.join(TABLE_NAMES)}")
    with open(output, "w", encoding="utf-8") as f:
        f.write('"""The CSV tables\' columns and their types (made from the manual)."""\n\nTABLES = {\n')
        for name, table in zip(TABLE_NAMES, tables):
            rows = "".join(f"        ({column!r}, {kind!r}),\n" for column, kind in table)
            f.write(f"    {name!r}: [\n{rows}    ],\n")
        f.write("}\n")


if __name__ == "__main__":
    main()
