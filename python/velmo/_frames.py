"""velmo.frame and velmo.read_csv: the records as pandas DataFrames, each
column made whole by the module (as NumPy arrays) and typed as the records'
JSON Schema types it (_frame_columns, made from the schema)."""

import inspect
import os

import numpy as np
import pandas as pd

from . import _csv_columns, _frame_columns, _velmo

# Tables whose lists other parts of the records are to hold; named here so
# that asking for one says what there is meanwhile.
_TABLES_TO_COME = ()

_DTYPES = {"uint": "UInt64", "int": "Int64", "boolean": "boolean", "datetime": "datetime64[ns, UTC]",
           "string": "string", "category": "category"}

# Top-level keys of a record that are no part's name (nor a part's name and
# "_reason"), and the part that brings each. Other keys that name no part
# (path, status, reason, file_size, ...) are in every record.
_KEY_PARTS = {"zero_filled": "dos_header", "delay_imports": "imports", "delay_imports_reason": "imports",
              "machine_variant": "load_config", "verify_signature_reason": "signatures"}


def _table(table):
    if not isinstance(table, str):
        raise TypeError(f"table must be a str, not {type(table).__name__}")
    layout = _frame_columns.TABLES.get(table)
    if layout is None:
        known = ", ".join(_frame_columns.TABLES)
        if table in _TABLES_TO_COME:
            raise ValueError(f"table {table!r} is not in this build's records yet; the tables are {known}")
        raise ValueError(f"no table {table!r}; the tables are {known}")
    return layout


def part_of_key(key):
    """The part name (as --fields takes it) that brings the record's top-level key, or None."""
    if key in _KEY_PARTS:
        return _KEY_PARTS[key]
    for name in (key, key[:-len("_reason")] if key.endswith("_reason") else None):
        if name and _velmo.part_bit(name):
            return name
    return None


def table_fields(table, fields):
    """The field list a table is read with: its list's part when none is given."""
    layout = _table(table)
    if fields is None and layout["list"]:
        return part_of_key(layout["list"].split(".")[0])
    return fields


def _parts_read(layout, fields_text):
    """The field list of the parts asked for that give the table a column:
    the others (the section table and the data directory, lists that are
    tables of their own, for the images table) are neither read nor written."""
    key = (id(layout), fields_text)
    if key not in _PARTS_READ:
        _PARTS_READ[key] = _parts_of_table(layout, fields_text)
    return _PARTS_READ[key]


# _parts_read's answers: the layouts are _frame_columns.TABLES's, made once.
_PARTS_READ = {}


def _parts_of_table(layout, fields_text):
    bits = _velmo.part_bits(fields_text)
    named = {}
    for key in _frame_columns.TOP_KEYS:
        part = part_of_key(key)
        if part is not None:
            named[part] = _velmo.part_bit(part)
    covered = 0
    for bit in named.values():
        covered |= bit
    if covered & bits != bits:
        return fields_text  # a part that no key names: read as asked
    tops = {name.split(".")[0] for name, _ in layout["columns"]} | {path.split(".")[0] for path, _ in layout["lists"]}
    wanted = {part_of_key(top) for top in tops} - {None}
    kept = [part for part, bit in named.items() if bits & bit and part in wanted]
    return ",".join(kept) if kept else fields_text


def schema_columns(table="images", fields=None, checksum=False):
    """Every column (name, dtype) the schema gives the table for these parts,
    in the schema's order: those that a frame of any images may have, its
    prefixed ones (the version resource's strings, keys the file chooses)
    left out."""
    layout = _table(table)
    from . import _fields_text
    bits = _velmo.part_bits(_fields_text(table_fields(table, fields)))
    out = []
    for name, kind in layout["columns"]:
        if not layout["list"]:
            top = name.split(".")[0]
            if top == "checksum":
                if not checksum:
                    continue
            else:
                part = part_of_key(top)
                if part is not None and not bits & _velmo.part_bit(part):
                    continue
        out.append((name, _DTYPES[kind]))
    return out


def missing_column(dtype, index):
    """A column of the dtype without values; a category's categories are texts, as in every frame."""
    if dtype == "category":
        return pd.Series(pd.Categorical([None] * len(index), categories=pd.Index([], dtype=object)), index=index)
    return pd.Series(index=index, dtype=dtype)


def empty_frame(columns):
    """A frame without rows of these (name, dtype) columns."""
    index = pd.RangeIndex(0)
    return pd.DataFrame({name: missing_column(dtype, index) for name, dtype in columns}, index=index)


# The dtypes of the few categories met: a column's names are most often
# those of the frames before (the machines, the statuses), and a dtype's
# index and its check of the names cost more than the column's codes.
# Kept for columns of a few names, and so many of them at most.
_CATEGORY_DTYPES = {}
_CATEGORY_DTYPES_KEPT = 1024
_CATEGORY_NAMES_KEPT = 64

# The codes are the module's, each a category's or -1: pandas that can be
# told so need not check them again (from_codes' validate, pandas 2.1).
_FROM_CODES_TRUSTED = {"validate": False} if "validate" in inspect.signature(
    pd.Categorical.from_codes).parameters else {}


def _categories(names):
    if len(names) > _CATEGORY_NAMES_KEPT:
        return pd.CategoricalDtype(pd.Index(names, dtype=object))
    key = tuple(names)
    dtype = _CATEGORY_DTYPES.get(key)
    if dtype is None:
        if len(_CATEGORY_DTYPES) >= _CATEGORY_DTYPES_KEPT:
            _CATEGORY_DTYPES.clear()
        dtype = _CATEGORY_DTYPES[key] = pd.CategoricalDtype(pd.Index(names, dtype=object))
    return dtype


def _array(kind, values, extra):
    if kind == "uint" or kind == "int":
        return pd.arrays.IntegerArray(values, extra)
    if kind == "boolean":
        return pd.arrays.BooleanArray(values, extra)
    if kind == "datetime":
        return pd.arrays.DatetimeArray(values.view("M8[ns]"), dtype=pd.DatetimeTZDtype(tz="UTC"))
    if kind == "category":
        return pd.Categorical.from_codes(values, dtype=_categories(extra), **_FROM_CODES_TRUSTED)
    # Text: the module's cells, each distinct text one object shared by the cells that hold it.
    return pd.arrays.StringArray(values)


def frame_of_columns(columns):
    """The DataFrame of _velmo's columns."""
    data = {}
    while columns:
        name, kind, values, extra = columns.pop(0)
        data[name] = _array(kind, values, extra)
    return pd.DataFrame(data, copy=False)


def frame(paths, *, table="images", fields=None, jobs=None, follow=False, images_only=False, checksum=False,
          verify_signature=False):
    """A pandas DataFrame of the records of the files of ``paths``.

    table -- "images": a row per file, a column per scalar value of the
        records, named as pandas.json_normalize(records, sep=".") names it
        (``file_header.Machine``, ``hardening.nx.verdict``) and with its
        value; lists of names (the flags) as one text, the names joined by
        "|" as in the CSV tables (missing when there are none). "sections",
        "data_directories": a row per entry of each image, with the image's
        ``path`` and the entry's ``index``, the columns of velmo-scan's CSV
        tables. "imports": a row per imported function, of the import and
        the delay-load import directories (``directory``), with its ``dll``,
        as --table imports. "exports", "resources": a row per entry of the
        part's list; a resource's type, name and language as --table
        resources has them (the ID, and a name in ``type_name``,
        ``name_string``, ``language_string``).
    fields -- the parts read, as for scan(); for a table other than
        "images", None reads only the part that holds its list.
    jobs, follow, images_only, checksum, verify_signature -- as for scan().

    The dtypes are the JSON Schema's: integers UInt64 (nullable), verdicts
    boolean, names of enums and flags category, time stamps
    datetime64[ns, UTC], other text string. The columns are made by the
    module as arrays while the files are read, without the interpreter's
    lock; Ctrl-C stops the scan and raises KeyboardInterrupt. A file that
    cannot be read is a row with its status and reason.
    """
    from . import _fields_text, _flag, _jobs_number, _paths_list
    layout = _table(table)
    fields = table_fields(table, fields)
    columns = _velmo.frame_columns(_paths_list(paths), _jobs_number(jobs), _parts_read(layout, _fields_text(fields)),
                                   _flag("checksum", checksum), _flag("verify_signature", verify_signature),
                                   _flag("follow", follow), _flag("images_only", images_only), layout)
    if not columns and layout["list"]:
        return empty_frame([(n, _DTYPES[k]) for n, k in layout["columns"] if n in ("path", "index")])
    return frame_of_columns(columns)


def _csv_dtypes(table):
    """The pandas dtype of each CSV column of a table: the manual's type,
    refined by the schema where the frame's column of the same value is a
    category or a time."""
    csv_tables = _csv_columns.TABLES
    if table not in csv_tables:
        _table(table)
        raise ValueError(f"velmo-scan has no CSV table {table!r}")
    kinds = {}
    for name, kind in _frame_columns.TABLES[table]["columns"]:
        if kind in ("category", "datetime"):
            for csv_name in {name.split(".")[-1], name.replace(".", "_")}:
                kinds.setdefault(csv_name, set()).add(kind)
    base = {"integer": "UInt64", "boolean": "boolean", "decimal": "Float64", "text": "string"}
    out = {}
    for name, kind in csv_tables[table]:
        refined = kinds.get(name, set())
        out[name] = _DTYPES[refined.pop()] if kind == "text" and len(refined) == 1 else base[kind]
    return out


def read_csv(path, table="images"):
    """velmo-scan's CSV (``--format csv --table TABLE``) read back, each
    column of the dtype velmo.frame gives the same value: UInt64, boolean,
    category, datetime64[ns, UTC] or string, and Float64 for the decimals
    (the entropies); an empty cell is a missing value. ``path`` is a file's name or an open file."""
    dtypes = _csv_dtypes(table)
    times = [name for name, dtype in dtypes.items() if dtype.startswith("datetime")]
    read = {name: ("string" if name in times else dtype) for name, dtype in dtypes.items()}
    if isinstance(path, (str, bytes)) or hasattr(path, "__fspath__"):
        path = os.fspath(path)
    out = pd.read_csv(path, dtype=read, keep_default_na=False, na_values=[""], encoding="utf-8",
                      encoding_errors="surrogateescape")
    for name in times:
        if name in out.columns:
            out[name] = pd.to_datetime(out[name], utc=True, format="%Y-%m-%dT%H:%M:%SZ")
    return out
