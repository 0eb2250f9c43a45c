#!/usr/bin/env python3
"""A command for the benchmark: the files named in LIST, read in one Python
process by the velmo module or by pefile.

    python_scan.py velmo LIST JOBS [FIELDS]    list(velmo.scan(...)): the dicts
    python_scan.py lines LIST JOBS [FIELDS]    list(velmo.scan_lines(...)): the JSON lines
    python_scan.py pefile LIST                 pefile.PE(fast_load=True) on each: its headers
    python_scan.py import                      the interpreter and the imports alone
    python_scan.py inside LIST JOBS CLI        medians of the calls timed in this process, and of the CLI's run
    python_scan.py inside-headers LIST         the same for the headers alone, against pefile

Inside the interpreter, "marshal" is CPython making the same records from
marshal's bytes, each dropped before the next: how long making and freeing
the objects alone takes.

With FIELDS "-", the default parts.
"""

import importlib
import sys


def names(path):
    with open(path) as f:
        return [line.rstrip("\n") for line in f]


def main():
    mode = sys.argv[1]
    if mode == "import":
        importlib.import_module("velmo")
        return
    if mode == "pefile":
        import pefile
        for name in names(sys.argv[2]):
            pe = pefile.PE(name, fast_load=True)
            pe.close()
        return
    if mode in ("inside", "inside-headers"):
        inside(mode, names(sys.argv[2]), sys.argv[2:])
        return
    import velmo
    paths, jobs = names(sys.argv[2]), int(sys.argv[3])
    fields = None if len(sys.argv) < 5 or sys.argv[4] == "-" else sys.argv[4]
    scan = velmo.scan if mode == "velmo" else velmo.scan_lines
    for _ in scan(paths, jobs=jobs, fields=fields):
        pass


def inside(mode, paths, args):
    # Imported here: the whole-process figures should not pay for them.
    import collections
    import marshal
    import subprocess

    import timing
    import velmo

    def drained(records):
        collections.deque(records, maxlen=0)  # each record dropped before the next is made

    if mode == "inside-headers":
        import pefile

        def pefile_all():
            for name in paths:
                pefile.PE(name, fast_load=True).close()

        same = [marshal.dumps(r) for r in velmo.scan(paths, jobs=1, fields="headers")]
        timed = {"velmo.scan": lambda: drained(velmo.scan(paths, jobs=1, fields="headers")),
                 "marshal": lambda: drained(map(marshal.loads, same)), "pefile": pefile_all}
        rounds = 5
    else:
        jobs, cli = int(args[1]), args[2]
        same = [marshal.dumps(r) for r in velmo.scan(paths, jobs=jobs)]
        timed = {"velmo.scan": lambda: drained(velmo.scan(paths, jobs=jobs)),
                 "velmo.scan, into a list": lambda: list(velmo.scan(paths, jobs=jobs)),
                 "velmo.scan_lines": lambda: drained(velmo.scan_lines(paths, jobs=jobs)),
                 "marshal": lambda: drained(map(marshal.loads, same)),
                 "velmo-scan": lambda: subprocess.run([cli, "--jobs", str(jobs), "--format", "jsonl", "--no-progress",
                                                       "--files-from", args[0]], stdout=subprocess.DEVNULL,
                                                      check=True)}
        rounds = 15
    for k, t in timing.medians(timed, rounds).items():
        print(f"{k}\t{t * 1e3:.2f}")


if __name__ == "__main__":
    main()
