"""velmo.dask: a scan spread over a Dask cluster.

    >>> from distributed import Client
    >>> import velmo.dask
    >>> client = Client("tcp://scheduler:8786")          # or a LocalCluster
    >>> frame = velmo.dask.scan(paths, npartitions=64)   # a dask DataFrame
    >>> frame.groupby("Machine_name").size().compute()

The paths are split into partitions; each worker scans its share with
velmo.scan's library and gives a pandas DataFrame of velmo-scan's CSV images
table. frame() gives velmo.frame's tables instead, through
dask.dataframe.from_map, with the columns asked for read alone (a row per file, each column of the type the manual gives it:
UInt64, boolean or string). write_json_lines() writes each partition's JSON
lines to a file of its own instead. A partition is a pure function of its
paths, so the scheduler may run it again when a worker is lost: no record is
lost or given twice.
"""

import csv
import io
import os

import dask
import dask.bag as db
import dask.dataframe as dd
import pandas as pd

import velmo
from velmo import _csv_columns

__all__ = ["frame", "scan", "scan_partition", "write_json_lines", "csv_dtypes"]

_PANDAS_TYPES = {"integer": "UInt64", "boolean": "boolean", "decimal": "Float64", "text": "string"}
_DTYPES = {name: _PANDAS_TYPES[kind] for name, kind in _csv_columns.TABLES["images"]}


def csv_dtypes():
    """The pandas dtype of every column of the CSV images table, by name."""
    return dict(_DTYPES)


def _frame(text):
    # Cells are read as the manual types them; an empty cell is a missing value.
    # A path that is not UTF-8 holds the lone surrogates of os.fsdecode:
    # pandas reads bytes, and gives them back the same way.
    end = text.find("\r\n")
    names = next(csv.reader([text if end < 0 else text[:end]]))
    return pd.read_csv(io.BytesIO(text.encode("utf-8", "surrogateescape")), encoding="utf-8",
                       encoding_errors="surrogateescape", dtype={c: _DTYPES.get(c, "string") for c in names},
                       keep_default_na=False, na_values=[""])


def _paths_of(paths):
    return [os.fsdecode(p) for p in paths]


def scan_partition(paths, *, jobs=1, fields=None, checksum=False, follow=False, images_only=False,
                   verify_signature=False):
    """One partition's records, as a pandas DataFrame of the CSV images table."""
    scanner = velmo._scanner(_paths_of(paths), jobs, fields, checksum, follow, images_only, verify_signature,
                             csv=True)
    return _frame("".join(velmo._pieces(scanner)))


def _bag_of(paths_or_bag, npartitions):
    if isinstance(paths_or_bag, db.Bag):
        return paths_or_bag
    if isinstance(paths_or_bag, (str, bytes)) or hasattr(paths_or_bag, "__fspath__"):
        raise TypeError("paths_or_bag must be a list of paths or a dask Bag of them, not one path")
    paths = _paths_of(paths_or_bag)
    if npartitions is None:
        # Partitions of a few thousand files keep the scheduler's share small.
        npartitions = max(1, min(len(paths) // 2000, 1000))
    if not isinstance(npartitions, int) or isinstance(npartitions, bool) or npartitions < 1:
        raise ValueError(f"npartitions must be a positive int, not {npartitions!r}")
    return db.from_sequence(paths, npartitions=min(npartitions, max(1, len(paths))))


def _options(jobs, fields, checksum, follow, images_only, verify_signature):
    # Checked here, on the client, not in the workers.
    velmo._fields_text(fields)
    velmo._jobs_number(jobs)
    return dict(jobs=jobs, fields=fields, checksum=checksum, follow=follow, images_only=images_only,
                verify_signature=verify_signature)


def scan(paths_or_bag, npartitions=None, *, jobs=1, fields=None, checksum=False, follow=False, images_only=False,
         verify_signature=False):
    """A dask DataFrame of the records of the files of ``paths_or_bag``, a row per file.

    paths_or_bag -- a list of paths (files, or folders that are walked), or
        a dask Bag of them, whose partitions are kept.
    npartitions -- how many partitions a list is split into; None: one per
        2,000 paths or so.
    jobs -- the files each worker's task reads at once (1: one task per
        worker thread is the usual layout).
    fields, checksum, follow, images_only, verify_signature -- as for
        velmo.scan(). The columns are velmo-scan's CSV images table for
        these fields, typed as the manual says.
    """
    bag = _bag_of(paths_or_bag, npartitions)
    options = _options(jobs, fields, checksum, follow, images_only, verify_signature)
    meta = scan_partition([], **options)
    parts = [dask.delayed(scan_partition)(part, **options) for part in bag.to_delayed()]
    return dd.from_delayed(parts, meta=meta, verify_meta=False)


def _write_partition(paths, path, options):
    temporary = f"{path}.partial"
    scanner = velmo._scanner(_paths_of(paths), **options)
    with open(temporary, "w", encoding="utf-8", newline="\n") as out:
        for piece in velmo._pieces(scanner):  # whole lines, each with its newline
            out.write(piece)
    # Whole or not at all: a partition run again after a lost worker
    # replaces its file.
    os.replace(temporary, path)
    return path


def write_json_lines(paths_or_bag, directory, npartitions=None, *, jobs=1, fields=None, checksum=False,
                     follow=False, images_only=False, verify_signature=False, compute=True):
    """Writes each partition's JSON lines to ``directory``/part-NNNNN.jsonl.

    Returns the files' paths (with compute=False, the dask delayed objects
    that write them). The arguments are those of scan().
    """
    bag = _bag_of(paths_or_bag, npartitions)
    options = _options(jobs, fields, checksum, follow, images_only, verify_signature)
    os.makedirs(directory, exist_ok=True)
    writes = [dask.delayed(_write_partition)(part, os.path.join(directory, f"part-{i:05d}.jsonl"), options)
              for i, part in enumerate(bag.to_delayed())]
    return list(dask.compute(*writes)) if compute else writes


class _FramePartition:
    """One partition of frame(): velmo.frame of its paths, with the columns
    of the frame's meta. Dask's column projection (frame[["a", "b"]]) gives
    it the columns wanted, and only the parts that hold them are read."""

    def __init__(self, table, columns, options):
        self.table = table
        self.options = options
        self._columns = list(columns)

    @property
    def columns(self):
        return self._columns

    def project_columns(self, columns):
        return _FramePartition(self.table, columns, self.options)

    def __dask_tokenize__(self):
        return ("velmo.dask.frame", self.table, tuple(self._columns), tuple(sorted(self.options.items())))

    def fields(self):
        # The parts that hold the columns; a table other than images reads its list's part.
        from velmo import _frames
        if self.table != "images":
            return _frames.table_fields(self.table, self.options["fields"])
        parts = {_frames.part_of_key(c.split(".")[0]) for c in self._columns} - {None}
        return ",".join(sorted(parts)) if parts else "dos_header"

    def __call__(self, paths):
        from velmo import _frames
        options = dict(self.options, fields=self.fields())
        got = velmo.frame(_paths_of(paths), table=self.table, **options)
        dtypes = dict(_frames.schema_columns(self.table, self.options["fields"], self.options["checksum"]))
        return pd.DataFrame({name: got[name] if name in got.columns else
                             _frames.missing_column(dtypes[name], got.index) for name in self._columns},
                            index=got.index)


def frame(paths, npartitions=None, *, table="images", columns=None, jobs=1, fields=None, checksum=False,
          follow=False, images_only=False, verify_signature=False):
    """A dask DataFrame of velmo.frame's table of the files of ``paths``.

    paths -- a list of paths (files, or folders that are walked).
    npartitions -- how many partitions they are split into; None: one per
        2,000 paths or so.
    table -- as for velmo.frame.
    columns -- the columns wanted (None: every one the schema gives the
        table for these parts); only the parts that hold them are read. A
        selection later on (frame[["a", "b"]]) narrows the reads the same way.
    jobs, fields, checksum, follow, images_only, verify_signature -- as for
        velmo.frame; jobs is per task.

    The columns and dtypes (the meta) come from the JSON Schema: each
    partition has every column the schema gives the table for these parts
    (missing where its images have no such value), the version resource's
    strings (whose keys each file chooses) left out.
    """
    from velmo import _frames
    if isinstance(paths, (str, bytes)) or hasattr(paths, "__fspath__"):
        raise TypeError("paths must be a list of paths, not one path")
    paths = _paths_of(paths)
    options = _options(jobs, _frames.table_fields(table, fields), checksum, follow, images_only, verify_signature)
    options["fields"] = fields
    known = _frames.schema_columns(table, fields, checksum)
    if columns is None:
        columns = [name for name, _ in known]
    else:
        names = {name for name, _ in known}
        columns = list(columns)
        unknown = [c for c in columns if c not in names]
        if unknown:
            raise ValueError(f"no column {unknown[0]!r} in table {table!r} for these fields")
    if npartitions is None:
        npartitions = max(1, min(len(paths) // 2000, 1000))
    if not isinstance(npartitions, int) or isinstance(npartitions, bool) or npartitions < 1:
        raise ValueError(f"npartitions must be a positive int, not {npartitions!r}")
    npartitions = min(npartitions, max(1, len(paths)))
    size, extra = divmod(len(paths), npartitions)
    parts, at = [], 0
    for i in range(npartitions):
        n = size + (1 if i < extra else 0)
        parts.append(paths[at:at + n])
        at += n
    dtypes = dict(known)
    meta = _frames.empty_frame([(name, dtypes[name]) for name in columns])
    meta = dd.utils.clear_known_categories(meta)
    return dd.from_map(_FramePartition(table, columns, options), parts, meta=meta, enforce_metadata=False,
                       label="velmo-frame")
