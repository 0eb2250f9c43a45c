"""velmo.dask: a scan spread over a Dask cluster.

    >>> from distributed import Client
    >>> import velmo.dask
    >>> client = Client("tcp://scheduler:8786")          # or a LocalCluster
    >>> frame = velmo.dask.scan(paths, npartitions=64)   # a dask DataFrame
    >>> frame.groupby("Machine_name").size().compute()

The paths are split into partitions; each worker scans its share with
velmo.scan's library and gives a pandas DataFrame of velmo-scan's CSV images
table (a row per file, each column of the type the manual gives it:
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

__all__ = ["scan", "scan_partition", "write_json_lines", "csv_dtypes"]

_PANDAS_TYPES = {"integer": "UInt64", "boolean": "boolean", "text": "string"}
_DTYPES = {name: _PANDAS_TYPES[kind] for name, kind in _csv_columns.IMAGES}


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
