#!/usr/bin/env python3
"""Writes velmo/_frame_columns.py: the columns of velmo.frame's tables and
their kinds, from the records' JSON Schema, so that the data frames are typed
as the schema types the records.

    make_frame_columns.py SCHEMA OUTPUT

A table is a list in the record (none for the images table, a row per
record) and the scalar values below it, each named as pandas.json_normalize
names it (keys joined by "."). The kind of a value:

    uint      an integer of at least 0       (pandas UInt64)
    int       any other integer              (Int64)
    boolean   true or false                  (boolean)
    datetime  a UTC time stamp in ISO 8601   (datetime64[ns, UTC])
    category  an enum, a value's name (a key ending in _name), or a list of
              names (flag names, joined by "|" as in the CSV tables)
    string    any other text                 (string)

An object whose keys the file chooses (additionalProperties) gives a prefix:
every key met under it is a column of that kind.
"""

import json
import sys

# The tables: their name and the list in the record that holds their rows
# (None: a row per record). A table is added here once its list is in the
# records and the schema.
TABLES = [
    ("images", None),
    ("sections", "sections"),
    ("data_directories", "data_directories"),
    ("exports", "exports.entries"),
    ("resources", "resources.entries"),
]


def resolve(schema, node):
    """The node with its $ref followed and its one-of alternatives merged: (types, node)."""
    if "$ref" in node:
        ref = node["$ref"]
        assert ref.startswith("#/"), ref
        target = schema
        for step in ref[2:].split("/"):
            target = target[step]
        return resolve(schema, target)
    for key in ("oneOf", "anyOf"):
        if key in node:
            alternatives = [resolve(schema, a) for a in node[key]]
            types = set()
            merged = {}
            for t, n in alternatives:
                types |= t
                if "null" not in t or len(t) > 1:
                    merged = n
            return types, merged
    if "enum" in node:
        return {"enum"} | ({"null"} if None in node["enum"] else set()), node
    if "const" in node:
        value = node["const"]
        kind = {bool: "boolean", int: "integer", str: "enum"}[type(value)]
        return {kind}, node
    t = node.get("type")
    if t is None:
        return set(), node
    return (set(t) if isinstance(t, list) else {t}), node


def scalar_kind(schema, key, node):
    types, node = resolve(schema, node)
    types.discard("null")
    if types == {"integer"}:
        least = node["const"] if "const" in node else node.get("minimum", -1)
        return "uint" if least >= 0 else "int"
    if types == {"boolean"}:
        return "boolean"
    if types == {"enum"}:
        return "category"
    if types == {"string"}:
        pattern = node.get("pattern", "")
        if node.get("format") == "date-time" or pattern.startswith("^[0-9]{4}-[0-9]{2}-[0-9]{2}T"):
            return "datetime"
        return "category" if key.endswith("_name") else "string"
    if types == {"array"}:
        item_types, _ = resolve(schema, node.get("items", {}))
        item_types.discard("null")
        if item_types and item_types <= {"string", "enum"}:
            return "category"
    return None


def columns_of(schema, node, prefix, columns, prefixes, lists):
    """The scalar values under node, their lists of objects left out (each named in lists)."""
    types, node = resolve(schema, node)
    if "object" in types:
        for key, child in node.get("properties", {}).items():
            name = f"{prefix}{key}"
            kind = scalar_kind(schema, key, child)
            if kind is not None:
                columns.append((name, kind))
            else:
                columns_of(schema, child, name + ".", columns, prefixes, lists)
        extra = node.get("additionalProperties")
        if isinstance(extra, dict):
            kind = scalar_kind(schema, "", extra)
            if kind is not None:
                prefixes.append((prefix, kind))
    elif "array" in types:
        lists[prefix[:-1]] = node.get("items", {})


def tables(schema):
    top_columns, top_prefixes, lists = [], [], {}
    columns_of(schema, schema, "", top_columns, top_prefixes, lists)
    out = {}
    for name, list_key in TABLES:
        if list_key is None:
            out[name] = {"list": "", "columns": top_columns, "prefixes": top_prefixes}
            continue
        columns, prefixes, inner = [("path", "string"), ("index", "uint")], [], {}
        columns_of(schema, lists[list_key], "", columns, prefixes, inner)
        out[name] = {"list": list_key, "columns": columns, "prefixes": prefixes}
    return out


def main():
    schema_path, output = sys.argv[1], sys.argv[2]
    with open(schema_path, encoding="utf-8") as f:
        schema = json.load(f)
    made = tables(schema)
    with open(output, "w", encoding="utf-8") as f:
        f.write('"""The columns of velmo.frame\'s tables and their kinds (made from the JSON Schema)."""\n\n')
        f.write("TABLES = {\n")
        for name, table in made.items():
            f.write(f"    {name!r}: {{\n        'list': {table['list']!r},\n        'columns': [\n")
            for column, kind in table["columns"]:
                f.write(f"            ({column!r}, {kind!r}),\n")
            f.write("        ],\n        'prefixes': [\n")
            for prefix, kind in table["prefixes"]:
                f.write(f"            ({prefix!r}, {kind!r}),\n")
            f.write("        ],\n    },\n")
        f.write("}\n\n# The record's own keys, in the schema's order.\n")
        f.write(f"TOP_KEYS = {list(schema['properties'])!r}\n")


if __name__ == "__main__":
    main()
