#!/usr/bin/env python3
"""A command for the benchmark: the files named in LIST, read in one Python
process by the velmo module or by pefile.

    python_scan.py velmo LIST JOBS [FIELDS]    list(velmo.scan(...)): the dicts
    python_scan.py lines LIST JOBS [FIELDS]    list(velmo.scan_lines(...)): the JSON lines
    python_scan.py pefile LIST                 pefile.PE(fast_load=True) on each: its headers
    python_scan.py import                      the interpreter and the imports alone
    python_scan.py inside LIST JOBS CLI        medians of the calls timed in this process, and of the CLI's run
    python_scan.py inside-headers LIST         the same for the headers alone, against pefile
    python_scan.py inside-frame LIST CLI       medians of velmo.frame's calls in this process, beside the CLI's
                                               one-job CSV and JSON scans of the same parts and pefile
    python_scan.py frame-memory LIST FIELDS    the peak growth of the resident set while velmo.frame is
                                               made, against the finished frame's bytes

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
    if mode == "inside-frame":
        inside_frame(names(sys.argv[2]), sys.argv[2], sys.argv[3])
        return
    if mode == "frame-memory":
        frame_memory(names(sys.argv[2]), None if sys.argv[3] == "-" else sys.argv[3])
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


def inside_frame(paths, listed, cli):
    import subprocess

    import pefile
    import timing
    import velmo

    def pefile_all():
        for name in paths:
            pefile.PE(name, fast_load=True).close()

    def scan(*args):
        return lambda: subprocess.run([cli, "--jobs", "1", *args, "--no-progress", "--files-from", listed],
                                      stdout=subprocess.DEVNULL, check=True)

    velmo.frame(paths[:3])  # pandas imported, its first frame made
    timed = {"velmo.frame headers": lambda: velmo.frame(paths, fields="headers"),
             "velmo.frame headers, 1 job": lambda: velmo.frame(paths, fields="headers", jobs=1),
             "velmo-scan CSV headers, 1 job": scan("--format", "csv", "--fields", "headers"),
             "velmo.frame": lambda: velmo.frame(paths),
             "velmo.frame, 1 job": lambda: velmo.frame(paths, jobs=1),
             "velmo-scan JSON lines, 1 job": scan("--format", "jsonl")}
    for k, t in timing.medians(timed, 15).items():
        print(f"{k}\t{t * 1e3:.2f}")
    for k, t in timing.medians({"pefile fast_load": pefile_all}, 3).items():
        print(f"{k}\t{t * 1e3:.2f}")


def frame_memory(paths, fields):
    # The resident set's peak (VmHWM, reset through clear_refs) less the
    # resident set before the call: every allocation, the module's own
    # arrays as well as Python's, against pandas' deep count of the frame.
    import velmo

    def status(key):
        with open("/proc/self/status") as f:
            for line in f:
                if line.startswith(key + ":"):
                    return int(line.split()[1]) * 1024
        raise RuntimeError(f"no {key} in /proc/self/status")

    velmo.frame(paths[:3], fields=fields)
    before = status("VmRSS")
    with open("/proc/self/clear_refs", "w") as f:
        f.write("5")
    frame = velmo.frame(paths * 20, fields=fields, jobs=1)
    peak = status("VmHWM")
    print(f"peak growth / frame bytes\t{(peak - before) / frame.memory_usage(deep=True, index=True).sum():.3f}")


if __name__ == "__main__":
    main()
