#!/usr/bin/env python3
"""A file rewritten in place while velmo and velmo-scan read it.

The file flips between two versions of a test image, in one of three ways:

  flip    flip-a.exe and flip-b.exe (68 KiB, so that velmo maps them): each
          has NT headers at 0x2000 and 0x3000, e_lfanew names one of them,
          and the other is a decoy whose TimeDateStamp is 0xBAD0BAD0. The
          writer changes the bytes in an order that keeps every state of the
          file one of the two versions (the new real header first, then
          e_lfanew, then the new decoy), so a decoy in any output is a
          report that mixes two reads from two states of the file.
  whole   the same two versions, each written whole in one write. The
          system copies a write into the file a page at a time, so a read
          during it finds the new e_lfanew and the old decoy; but the file
          holds either version once the write returns, and a report must be
          of one of them.
  block   block-a.exe and block-b.exe: headers that fill the file's one
          4 KiB block, read in one read, and rewritten whole in one write.

Every report must be that of one version, byte for byte as when the file
is left alone, or (velmo-scan) say that the file changed; velmo prints
nothing for a file that keeps changing.

    rewritten_while_read.py [--emulator WORD]... [--spells BUSY_MS QUIET_MS] [--way WAY]
                            [--seconds S] VELMO VELMO_SCAN IMAGES SCRATCH

The writer flips the file for BUSY_MS, then leaves it alone for QUIET_MS,
so that some reads fall into quiet spells and succeed: a program run under
an emulator, whose reads of a file take far longer, needs longer spells.
Each program is run over and over, READS names of the file a run, for S
seconds (at least --rounds runs).
"""

import argparse
import os
import subprocess
import sys
import threading
import time

CHANGED = "the file changed while it was read"
READS = 200  # names of the file on one command line
VERSIONS = {"flip": ("flip-a.exe", "flip-b.exe"), "whole": ("flip-a.exe", "flip-b.exe"),
            "block": ("block-a.exe", "block-b.exe")}


def runs_of_difference(old, new):
    """(offset, bytes of new) for each run of bytes where the versions differ."""
    runs, at = [], None
    for i, (x, y) in enumerate(zip(old, new)):
        if x != y and at is None:
            at = i
        elif x == y and at is not None:
            runs.append((at, new[at:i]))
            at = None
    if at is not None:
        runs.append((at, new[at:]))
    return runs


def safe_order(runs, new):
    """The new real header's bytes, then e_lfanew, then the rest."""
    e_lfanew = int.from_bytes(new[0x3C:0x40], "little")
    near = [r for r in runs if e_lfanew <= r[0] < e_lfanew + 0x400]
    head = [r for r in runs if r[0] < 0x40]
    return near + head + [r for r in runs if r not in near and r not in head]


class Flipper(threading.Thread):
    def __init__(self, path, steps, busy, quiet):
        super().__init__(daemon=True)
        self.busy, self.quiet = busy, quiet
        self.path, self.steps = path, steps  # the writes that make b of a, and a of b
        self.stop, self.flips, self.spells = threading.Event(), 0, 0

    def run(self):
        fd = os.open(self.path, os.O_WRONLY)
        try:
            while not self.stop.is_set():
                # Which version is left in place for the quiet spell
                # alternates from one spell to the next.
                end = time.monotonic() + self.busy
                while time.monotonic() < end or self.flips % 2 != self.spells % 2:
                    for offset, data in self.steps[self.flips % 2]:
                        os.pwrite(fd, data, offset)
                    self.flips += 1
                self.spells += 1
                time.sleep(self.quiet)
        finally:
            os.close(fd)


def velmo_reports(output):
    """velmo's reports, one per file that printed one."""
    return ["FILE HEADER VALUES" + r for r in output.split("FILE HEADER VALUES")[1:]]


def scan_reports(output):
    return output.splitlines()


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--emulator", action="append", default=[])
    parser.add_argument("--way", choices=sorted(VERSIONS), default="flip")
    parser.add_argument("--rounds", type=int, default=12, help="runs of each command, at least")
    parser.add_argument("--seconds", type=float,
                        help="time for each command, at least; default: 2.5 for whole, whose writes are met halfway "
                             "least often, 1.5 for the others")
    parser.add_argument("--spells", nargs=2, type=float, metavar=("BUSY_MS", "QUIET_MS"),
                        help="default: 0.5 0.5 for flip; 2 0.5 for the others, whose writes are seldom met halfway")
    parser.add_argument("velmo")
    parser.add_argument("velmo_scan")
    parser.add_argument("images")
    parser.add_argument("scratch")
    args = parser.parse_args()
    if args.seconds is None:
        args.seconds = 2.5 if args.way == "whole" else 1.5
    if args.spells is None:
        args.spells = [0.5, 0.5] if args.way == "flip" else [2.0, 0.5]
    versions = []
    for name in VERSIONS[args.way]:
        with open(os.path.join(args.images, name), "rb") as f:
            versions.append(f.read())
    a, b = versions
    if args.way == "flip":
        steps = [safe_order(runs_of_difference(a, b), b), safe_order(runs_of_difference(b, a), a)]
    else:
        steps = [[(0, b)], [(0, a)]]
    os.makedirs(args.scratch, exist_ok=True)
    path = os.path.join(args.scratch, f"rewritten-{args.way}.exe")
    runs = {
        "velmo": (args.emulator + [args.velmo] + ["-f", path] * READS, velmo_reports),
        "velmo-scan --jobs 1": (args.emulator + [args.velmo_scan, "-j", "1", "-f", "jsonl"] + [path] * READS,
                                scan_reports),
        "velmo-scan --jobs 8": (args.emulator + [args.velmo_scan, "-j", "8", "-f", "jsonl"] + [path] * READS,
                                scan_reports),
    }
    # Each version's report, from the file left alone.
    expected = {}
    for version, data in zip("ab", versions):
        with open(path, "wb") as f:
            f.write(data)
        for name, (command, reports_of) in runs.items():
            ran = subprocess.run(command[:len(command) - (READS - 1) * (2 if name == "velmo" else 1)],
                                 capture_output=True, text=True, check=True)
            report = reports_of(ran.stdout)
            if len(report) != 1:
                raise SystemExit(f"{name}: {len(report)} reports of version {version} left alone")
            expected[(name, report[0])] = version
    flipper = Flipper(path, steps, args.spells[0] / 1000, args.spells[1] / 1000)
    flipper.start()
    failed = False
    try:
        for name, (command, reports_of) in runs.items():
            seen = {"a": 0, "b": 0, "changed": 0, "neither": 0}
            example = None
            end = time.monotonic() + args.seconds
            rounds = 0
            while rounds < args.rounds or time.monotonic() < end:
                rounds += 1
                ran = subprocess.run(command, capture_output=True, text=True, check=False)
                if ran.returncode not in (0, 1):
                    raise SystemExit(f"{name}: exit status {ran.returncode}: {ran.stderr[:500]}")
                for report in reports_of(ran.stdout):
                    version = expected.get((name, report))
                    if version is not None:
                        seen[version] += 1
                    elif CHANGED in report and name != "velmo":
                        seen["changed"] += 1
                    else:
                        seen["neither"] += 1
                        example = example or report
            print(f"{args.way}, {name}: version a {seen['a']}, version b {seen['b']}, changed {seen['changed']}, "
                  f"of neither version {seen['neither']}, in {rounds} runs")
            if seen["neither"] != 0:
                print(f"{name}: {seen['neither']} reports of neither version, such as:\n{example}", file=sys.stderr)
                failed = True
            if seen["a"] + seen["b"] == 0:
                print(f"{name}: not one whole read of the file", file=sys.stderr)
                failed = True
    finally:
        flipper.stop.set()
        flipper.join()
    if flipper.flips < 2:
        print("the writer never flipped the file", file=sys.stderr)
        failed = True
    print(f"the writer flipped the file {flipper.flips} times")
    return 1 if failed else 0


if __name__ == "__main__":
    sys.exit(main())
