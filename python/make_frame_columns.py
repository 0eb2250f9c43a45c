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

# The tables: their name and the lists in the record that hold its rows
# (none: a row per record). A table is added here once its list is in the
# records and the schema. The imports' rows are the functions in each DLL's
# "entries", with the DLL's "name" as their "dll", and the list they come
# from in "directory", as in velmo-scan's --table imports.
TABLES = [
    ("images", {}),
    ("sections", {"lists": ["sections"]}),
    ("data_directories", {"lists": ["data_directories"]}),
    ("imports", {"lists": ["imports.dlls", "delay_imports.dlls"], "inner": "entries", "outer": {"name": "dll"},
                 "label_column": "directory"}),
    ("exports", {"lists": ["exports.entries"]}),
    ("resources", {"lists": ["resources.entries"]}),
    ("anomalies", {"lists": ["anomalies"]}),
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
        # Alternatives beside a type only constrain it (a function imported
        # by name or by ordinal).
        if key in node and "type" not in node:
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


def id_or_text(schema, node):
    types, node = resolve(schema, node)
    return types - {"null"} == {"integer", "string"}


def columns_of(schema, node, prefix, columns, prefixes, lists, text_columns=None):
    """The scalar values under node, their lists of objects left out (each named in lists).

    With text_columns, a value that is an ID or a name (a resource's type)
    is two columns, as in the CSV tables: the ID, and the text in the
    column of its known name (key_name) when the schema has one, else in
    key_string; text_columns gets (ID column, text column)."""
    types, node = resolve(schema, node)
    if "object" in types:
        properties = node.get("properties", {})
        for key, child in properties.items():
            name = f"{prefix}{key}"
            kind = scalar_kind(schema, key, child)
            if kind is not None:
                columns.append((name, kind))
            elif text_columns is not None and id_or_text(schema, child):
                _, resolved = resolve(schema, child)
                columns.append((name, "uint" if resolved.get("minimum", 0) >= 0 else "int"))
                text = f"{prefix}{key}_name" if f"{key}_name" in properties else f"{prefix}{key}_string"
                if f"{key}_name" not in properties:
                    columns.append((text, "string"))
                text_columns.append((name, text))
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
    for name, table in TABLES:
        layout = {"lists": [(path, path.split(".")[0]) for path in table.get("lists", [])],
                  "inner": table.get("inner", ""), "outer": list(table.get("outer", {}).items()),
                  "label_column": table.get("label_column", ""), "text_columns": []}
        if not table:
            out[name] = dict(layout, columns=top_columns, prefixes=top_prefixes)
            continue
        columns, prefixes, inner = [("path", "string")], [], {}
        if layout["label_column"]:
            columns.append((layout["label_column"], "category"))
        items = lists[layout["lists"][0][0]]
        if layout["inner"]:
            _, node = resolve(schema, items)
            for key, column in layout["outer"]:
                columns.append((column, scalar_kind(schema, key, node["properties"][key])))
            items = node["properties"][layout["inner"]].get("items", {})
        columns.append(("index", "uint"))
        columns_of(schema, items, "", columns, prefixes, inner, layout["text_columns"])
        out[name] = dict(layout, columns=columns, prefixes=prefixes)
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
            f.write(f"    {name!r}: {{\n")
            for key in ("lists", "inner", "outer", "label_column", "text_columns"):
                f.write(f"        {key!r}: {table[key]!r},\n")
            # 'list': the first list, whose part brings the table's rows.
            f.write(f"        'list': {table['lists'][0][0] if table['lists'] else ''!r},\n")
            for key in ("columns", "prefixes"):
                f.write(f"        {key!r}: [\n")
                for column, kind in table[key]:
                    f.write(f"            ({column!r}, {kind!r}),\n")
                f.write("        ],\n")
            f.write("    },\n")
        f.write("}\n\n# The record's own keys, in the schema's order.\n")
        f.write(f"TOP_KEYS = {list(schema['properties'])!r}\n")


if __name__ == "__main__":
    main()
