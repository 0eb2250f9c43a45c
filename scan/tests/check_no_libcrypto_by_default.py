#!/usr/bin/env python3
"""A scan of the default parts loads no libcrypto, even of .NET assemblies.

    check_no_libcrypto_by_default.py VELMO_SCAN ASSEMBLY...

Loading the library costs more than the default parts of hundreds of
images; the assembly's identity (whose public key tokens are SHA-1s) is a
part of its own for that reason. The files that velmo-scan opens are seen
with `strace -f -e trace=openat,openat2` (the scan opens its inputs with
openat2, the loader its libraries with openat): --fields all on the assemblies must open
libcrypto (else this build loads none, and there is nothing to check), the
default parts must not. Exit status 77 (skipped) without strace, without
assemblies, or when --fields all opens no libcrypto.
"""

import os
import shutil
import subprocess
import sys
import tempfile

SKIP = 77


def opened(strace, scan, args, paths):
    """The paths that the scan's openat and openat2 calls named, its exit status and its standard error."""
    with tempfile.TemporaryDirectory() as scratch:
        trace = os.path.join(scratch, "trace")
        # LeakSanitizer cannot run under ptrace: a sanitizer build is
        # traced without it (its other checks stay).
        env = dict(os.environ)
        env["ASAN_OPTIONS"] = ":".join(o for o in (env.get("ASAN_OPTIONS"), "detect_leaks=0") if o)
        done = subprocess.run([strace, "-f", "-e", "trace=openat,openat2", "-o", trace, scan, "--format", "jsonl",
                               "--no-progress", *args, *paths], stdout=subprocess.DEVNULL, stderr=subprocess.PIPE,
                              env=env)
        with open(trace, encoding="utf-8", errors="replace") as f:
            names = [line.split('"')[1] for line in f if ("openat(" in line or "openat2(" in line) and line.count('"') >= 2]
    return names, done.returncode, done.stderr.decode(errors="replace")


def libcrypto(names):
    return [n for n in names if "libcrypto" in os.path.basename(n)]


def main():
    scan, paths = sys.argv[1], sys.argv[2:]
    strace = shutil.which("strace")
    if strace is None:
        print("skipped: no strace")
        sys.exit(SKIP)
    if not paths:
        print("skipped: no .NET assemblies on this machine")
        sys.exit(SKIP)
    names, status, stderr = opened(strace, scan, ["--fields", "all"], paths)
    if status not in (0, 1):
        sys.exit(f"velmo-scan --fields all exited {status}: {stderr[:500]}")
    if not libcrypto(names):
        print("skipped: this build opens no libcrypto, even for the assemblies' tokens")
        sys.exit(SKIP)
    names, status, stderr = opened(strace, scan, [], paths)
    if status not in (0, 1):
        sys.exit(f"velmo-scan exited {status}: {stderr[:500]}")
    if not any(p in names for p in paths):
        sys.exit("the trace shows none of the assemblies opened: it saw nothing")
    loaded = libcrypto(names)
    if loaded:
        sys.exit(f"the default parts of {len(paths)} assemblies opened {loaded[0]}")
    print(f"--fields all opens libcrypto, the default parts of {len(paths)} assemblies do not")


main()
