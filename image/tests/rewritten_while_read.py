#!/usr/bin/env python3
"""A file rewritten in place while velmo and velmo-scan read it.

The file flips between two versions (flip-a.exe and flip-b.exe of the test
images): each has NT headers at 0x2000 and 0x3000, e_lfanew names one of
them, and the other is a decoy whose TimeDateStamp is 0xBAD0BAD0. The writer
changes the bytes in an order that keeps every state of the file one of the
two versions (the new real header first, then e_lfanew, then the new
decoy), so a decoy in any output is a report that mixes two reads from two
states of the file. Both programs must report the real header of one
version, or (velmo-scan) that the file changed, and never the decoy.

    rewritten_while_read.py [--emulator WORD]... [--spells BUSY_MS QUIET_MS] VELMO VELMO_SCAN IMAGES SCRATCH

The writer flips the file for BUSY_MS, then leaves it alone for QUIET_MS,
so that some reads fall into quiet spells and succeed: a program run under
an emulator, whose reads of a file take far longer, needs longer spells.
"""

import argparse
import os
import subprocess
import sys
import threading
import time

DECOY = 0xBAD0BAD0
STAMPS = {0x11111111: "a", 0x22222222: "b"}
READS = 200  # names of the file on one command line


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
    def __init__(self, path, a, b, busy, quiet):
        super().__init__(daemon=True)
        self.busy, self.quiet = busy, quiet
        self.path, self.steps = path, [safe_order(runs_of_difference(a, b), b), safe_order(runs_of_difference(b, a), a)]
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


def count(output, stamps_of):
    seen = {"a": 0, "b": 0, "decoy": 0}
    for stamp in stamps_of(output):
        if stamp == DECOY:
            seen["decoy"] += 1
        elif stamp in STAMPS:
            seen[STAMPS[stamp]] += 1
        else:
            raise SystemExit(f"a time stamp of neither version: {stamp:#x}")
    return seen


def velmo_stamps(output):
    for line in output.splitlines():
        if line.endswith(")") and " time date stamp (" in line:
            yield int(line.split()[0], 16)


def scan_stamps(output):
    for line in output.splitlines():
        key = '"TimeDateStamp":'
        if key in line:
            at = line.index(key) + len(key)
            yield int(line[at:line.index(",", at)])


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--emulator", action="append", default=[])
    parser.add_argument("--rounds", type=int, default=12, help="runs of each command")
    parser.add_argument("--spells", nargs=2, type=float, default=[0.5, 0.5], metavar=("BUSY_MS", "QUIET_MS"))
    parser.add_argument("velmo")
    parser.add_argument("velmo_scan")
    parser.add_argument("images")
    parser.add_argument("scratch")
    args = parser.parse_args()
    with open(os.path.join(args.images, "flip-a.exe"), "rb") as f:
        a = f.read()
    with open(os.path.join(args.images, "flip-b.exe"), "rb") as f:
        b = f.read()
    os.makedirs(args.scratch, exist_ok=True)
    path = os.path.join(args.scratch, "rewritten.exe")
    with open(path, "wb") as f:
        f.write(a)
    runs = {
        "velmo": (args.emulator + [args.velmo] + ["-f", path] * READS, velmo_stamps),
        "velmo-scan --jobs 1": (args.emulator + [args.velmo_scan, "-j", "1", "-f", "jsonl"] + [path] * READS, scan_stamps),
        "velmo-scan --jobs 8": (args.emulator + [args.velmo_scan, "-j", "8", "-f", "jsonl"] + [path] * READS, scan_stamps),
    }
    flipper = Flipper(path, a, b, args.spells[0] / 1000, args.spells[1] / 1000)
    flipper.start()
    failed = False
    try:
        for name, (command, stamps_of) in runs.items():
            total = {"a": 0, "b": 0, "decoy": 0}
            changed = 0
            for _ in range(args.rounds):
                ran = subprocess.run(command, capture_output=True, text=True, check=False)
                if ran.returncode not in (0, 1):
                    raise SystemExit(f"{name}: exit status {ran.returncode}: {ran.stderr[:500]}")
                for k, v in count(ran.stdout, stamps_of).items():
                    total[k] += v
                changed += ran.stdout.count("the file changed while it was read")
            print(f"{name}: version a {total['a']}, version b {total['b']}, changed {changed}, decoy {total['decoy']}")
            if total["decoy"] != 0:
                print(f"{name}: reported the decoy {total['decoy']} times", file=sys.stderr)
                failed = True
            if total["a"] + total["b"] == 0:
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
