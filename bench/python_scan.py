#!/usr/bin/env python3
"""A command for the benchmark: the files named in LIST, read in one Python
process by the velmo module or by pefile.

    python_scan.py velmo LIST JOBS [FIELDS]    list(velmo.scan(...)): the dicts
    python_scan.py lines LIST JOBS [FIELDS]    list(velmo.scan_lines(...)): the JSON lines
    python_scan.py pefile LIST                 pefile.PE(fast_load=True) on each: its headers
    python_scan.py import                      the interpreter and the imports alone
    python_scan.py inside LIST JOBS CLI        medians of the calls timed in this process, and of the CLI's run

With FIELDS "-", the default parts.
"""

import sys


def names(path):
    with open(path) as f:
        return [line.rstrip("\n") for line in f]


def main():
    mode = sys.argv[1]
    if mode == "import":
        import velmo  # noqa: F401
        return
    if mode == "pefile":
        import pefile
        for name in names(sys.argv[2]):
            pe = pefile.PE(name, fast_load=True)
            pe.close()
        return
    import velmo
    paths, jobs = names(sys.argv[2]), int(sys.argv[3])
    if mode == "inside":
        # Imported here: the whole-process figures should not pay for them.
        import subprocess

        import timing
        cli = sys.argv[4]
        timed = {"velmo.scan": lambda: list(velmo.scan(paths, jobs=jobs)),
                 "velmo.scan_lines": lambda: list(velmo.scan_lines(paths, jobs=jobs)),
                 "velmo-scan": lambda: subprocess.run([cli, "--jobs", str(jobs), "--format", "jsonl", "--no-progress",
                                                       "--files-from", sys.argv[2]], stdout=subprocess.DEVNULL,
                                                      check=True)}
        for k, t in timing.medians(timed, 15).items():
            print(f"{k}\t{t * 1e3:.2f}")
        return
    fields = None if len(sys.argv) < 5 or sys.argv[4] == "-" else sys.argv[4]
    scan = velmo.scan if mode == "velmo" else velmo.scan_lines
    for _ in scan(paths, jobs=jobs, fields=fields):
        pass


if __name__ == "__main__":
    main()
