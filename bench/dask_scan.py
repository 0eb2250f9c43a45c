#!/usr/bin/env python3
"""The Dask route of the benchmark: velmo.dask on a LocalCluster of WORKERS
worker processes (one thread each), over the files of the folder TREE.

    dask_scan.py TREE WORKERS PARTITIONS ROUNDS

Prints, per measure, the median seconds of ROUNDS runs on one cluster:
"overhead" (the same partitions doing nothing: the scheduler's share),
"frame" (velmo.dask.scan, reduced on the cluster to a count by machine),
and "jsonl" (velmo.dask.write_json_lines into a scratch folder).
"""

import os
import shutil
import sys
import tempfile

import dask
import dask.bag as db
import distributed

import velmo.dask

import timing


def main():
    tree, workers, partitions, rounds = sys.argv[1], int(sys.argv[2]), int(sys.argv[3]), int(sys.argv[4])
    paths = sorted(os.path.join(d, n) for d, _, ns in os.walk(tree) for n in ns)
    cluster = distributed.LocalCluster(n_workers=workers, threads_per_worker=1, processes=True,
                                       dashboard_address=None)
    out = tempfile.mkdtemp()
    try:
        with distributed.Client(cluster):
            bag = db.from_sequence(paths, npartitions=partitions).persist()
            distributed.wait(bag)
            measures = {
                "overhead": lambda: dask.compute(*[dask.delayed(len)(p) for p in bag.to_delayed()]),
                "frame": lambda: velmo.dask.scan(bag).groupby("Machine_name").size().compute(),
                "jsonl": lambda: velmo.dask.write_json_lines(bag, out),
            }
            counts = velmo.dask.scan(bag).shape[0].compute()
            assert counts == len(paths), (counts, len(paths))
            times = timing.medians(measures, rounds)
        for k, t in times.items():
            print(f"{k}\t{t:.4f}")
    finally:
        cluster.close()
        shutil.rmtree(out, ignore_errors=True)


if __name__ == "__main__":
    main()
