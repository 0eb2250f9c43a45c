"""Velmo: the headers of Portable Executable images, read in bulk.

    >>> import velmo, pandas
    >>> records = list(velmo.scan(["/usr/lib/x86_64-linux-gnu/wine"], jobs=8))
    >>> frame = pandas.json_normalize(records)

velmo.scan() gives, for every file of the paths (folders are walked), the
record that ``velmo-scan --format jsonl`` writes for it, as a dict: the same
keys and values, in the same order of files. A file that cannot be read
gives a record too, with its ``status`` and ``reason``. velmo.scan_bytes()
reads one file's bytes already in memory. velmo.SCHEMA is the records' JSON
Schema (draft 2020-12). velmo.dask spreads a scan over a Dask cluster.
velmo.__version__ is the version of the programs it was built with.
"""

import os as _os
import sys as _sys

from . import _velmo

__all__ = ["scan", "scan_lines", "scan_bytes", "frame", "read_csv", "SCHEMA", "DEFAULT_FIELDS"]

__version__ = _velmo.__version__


def __getattr__(name):
    # SCHEMA is read when first asked for, not by every import.
    if name == "SCHEMA":
        import json

        schema = json.loads(_velmo.schema_text())
        globals()["SCHEMA"] = schema
        return schema
    raise AttributeError(f"module 'velmo' has no attribute {name!r}")


def __dir__():
    return sorted(set(globals()) | {"SCHEMA"})

DEFAULT_FIELDS = None
"""fields=None: the parts velmo-scan writes by default."""


def _path_bytes(path):
    if isinstance(path, (str, bytes)) or hasattr(path, "__fspath__"):
        value = _os.fspath(path)
        return value if isinstance(value, bytes) else _os.fsencode(value)
    raise TypeError(f"a path must be str, bytes or os.PathLike, not {type(path).__name__}")


def _paths_list(paths):
    if isinstance(paths, (str, bytes)) or hasattr(paths, "__fspath__"):
        return [_path_bytes(paths)]
    try:
        items = iter(paths)
    except TypeError:
        raise TypeError(f"paths must be a path or an iterable of paths, not {type(paths).__name__}") from None
    # A str is encoded as os.fsencode encodes it, without its call per path.
    encoding = _sys.getfilesystemencoding()
    errors = _sys.getfilesystemencodeerrors()
    return [p.encode(encoding, errors) if type(p) is str else _path_bytes(p) for p in items]


def _fields_text(fields):
    # Checked by the library as velmo-scan checks --fields.
    if fields is None:
        return ""
    if isinstance(fields, str):
        text = fields
    else:
        try:
            names = list(fields)
        except TypeError:
            raise TypeError("fields must be None, a str such as 'headers,imports', or an iterable of part names") \
                from None
        for n in names:
            if not isinstance(n, str):
                raise TypeError(f"a part name must be a str, not {type(n).__name__}")
        text = ",".join(names)
    if not text.strip(", "):
        raise ValueError("fields: no part named")
    _velmo.check_fields(text)
    return text


def _jobs_number(jobs):
    if jobs is None:
        return 0
    if isinstance(jobs, bool) or not isinstance(jobs, int):
        raise TypeError(f"jobs must be None or an int, not {type(jobs).__name__}")
    if jobs < 1 or jobs > 4096:
        raise ValueError(f"jobs must be between 1 and 4096, not {jobs}")
    return jobs


def _flag(name, value):
    if not isinstance(value, bool):
        raise TypeError(f"{name} must be True or False, not {type(value).__name__}")
    return value


def _taken(scanner, take):
    # What take() gives until None, the scan stopped however the loop ends.
    try:
        while True:
            item = take()
            if item is None:
                return
            yield item
    finally:
        scanner.stop()


def _pieces(scanner):
    return _taken(scanner, scanner.next_piece)


def _scanner(paths, jobs, fields, checksum, follow, images_only, verify_signature, csv=False):
    return _velmo.Scanner(_paths_list(paths), _jobs_number(jobs), _fields_text(fields),
                          _flag("checksum", checksum), _flag("verify_signature", verify_signature),
                          _flag("follow", follow), _flag("images_only", images_only), csv)


def scan_lines(paths, *, jobs=None, fields=None, checksum=False, follow=False, images_only=False,
               verify_signature=False):
    """Like scan(), but each record as velmo-scan's JSON line (a str without its newline).

    For records that are written out again rather than looked into: no dict
    is built.
    """
    scanner = _scanner(paths, jobs, fields, checksum, follow, images_only, verify_signature)
    return _lines(scanner)


def _lines(scanner):
    # Pieces are whole lines; a record may hold characters that
    # str.splitlines() would break at (U+2028, U+0085, ...).
    for piece in _pieces(scanner):
        yield from piece[:-1].split("\n")


def scan(paths, *, jobs=None, fields=None, checksum=False, follow=False, images_only=False,
         verify_signature=False):
    """The records of the files of ``paths``, one dict per file, in input order.

    paths -- a path, or an iterable of paths (str, bytes or os.PathLike):
        files, and folders, which are walked in name order as velmo-scan
        walks them.
    jobs -- how many files are read at once; None: one per processor this
        process may use. The order of the records does not depend on it.
    fields -- the parts each record holds, as velmo-scan's --fields takes
        them: "headers", "hardening", "debug", "symbol_keys", "imports",
        "exports", "tls", "overlay", "rich_header", "dotnet", "load_config",
        "version", "signatures", "resources", "content", "all" (all but content
        and resources), ... as a str ("headers,imports") or a list of names;
        None: velmo-scan's default parts.
    checksum -- also read each image whole for its PE checksum.
    follow -- walk the folders that symbolic links name.
    images_only -- files met in a walk that are not PE images, and links the walk does not
        follow, give no record.
    verify_signature -- read signed images whole for their Authenticode digest, and verify their signatures.

    Each record equals ``json.loads`` of velmo-scan's JSON line for the same
    file. The scan runs on threads of its own, without the interpreter's
    lock; it stops when the iterator is closed or dropped, and on Ctrl-C,
    which raises KeyboardInterrupt within moments (a file being read whole
    is given up).

    Raises TypeError for an argument of the wrong type, and ValueError for a
    part name that does not exist or a number of jobs out of range.
    """
    scanner = _scanner(paths, jobs, fields, checksum, follow, images_only, verify_signature)
    # The dicts are made by the module (as json.loads would make them, but
    # with the keys and names shared from record to record).
    return _taken(scanner, scanner.next_record)


def scan_bytes(data, name="", *, fields=None, checksum=False, verify_signature=False):
    """The record of one file whose bytes are ``data``, bytes(data) as Python gives them.

    data -- bytes, bytearray, memoryview, array.array, a numpy array: any
        object with the buffer protocol. Its bytes are read in place when
        they lie in one C-contiguous run; a view that does not (a slice
        with a step, reversed, a Fortran-ordered array) is copied first,
        as bytes(data) copies it, and gives the same record as that copy.
    name -- the record's "path".
    fields, checksum, verify_signature -- as for scan().

    The bytes are read as velmo-scan reads a file that holds them.
    """
    if not isinstance(name, str):
        raise TypeError(f"name must be a str, not {type(name).__name__}")
    if isinstance(data, str):
        raise TypeError("data must be bytes, not str")
    try:
        view = memoryview(data)
    except TypeError:
        raise TypeError(f"data must be bytes or a byte buffer, not {type(data).__name__}") from None
    if not view.c_contiguous:
        view = view.tobytes()  # bytes(data)'s bytes, in its order
    return _velmo.scan_bytes_record(view, name, _fields_text(fields), _flag("checksum", checksum),
                                    _flag("verify_signature", verify_signature))


def frame(paths, *, table="images", fields=None, jobs=None, follow=False, images_only=False, checksum=False,
          verify_signature=False):
    """A pandas DataFrame of the records of the files of ``paths``: a row per
    file (table="images"), or per section, data directory entry, imported
    function, export, resource or anomaly of each image ("sections",
    "data_directories", "imports", "exports", "resources", "anomalies"). Its columns are made as arrays
    by the module, typed as the JSON Schema types the values, and named as
    pandas.json_normalize(records, sep=".") names them; the other arguments
    are scan()'s. velmo._frames.frame says more.
    """
    # pandas is imported by the first frame, not by every import of velmo.
    from . import _frames
    return _frames.frame(paths, table=table, fields=fields, jobs=jobs, follow=follow, images_only=images_only,
                         checksum=checksum, verify_signature=verify_signature)


def read_csv(path, table="images"):
    """velmo-scan's CSV of a table read back into a DataFrame, each column of
    the dtype that frame() gives the same value."""
    from . import _frames
    return _frames.read_csv(path, table=table)

