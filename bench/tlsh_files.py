#!/usr/bin/env python3
"""The TLSH of each file named in a list (one path a line), one line each,
as the peer of velmo-scan's content part in the benchmark: Debian's tlsh
program reads one file or one folder a run, python3-tlsh any list.

    tlsh_files.py LIST
"""
import sys

import tlsh

with open(sys.argv[1], encoding="utf-8") as names:
    for name in names.read().splitlines():
        with open(name, "rb") as f:
            print(tlsh.hash(f.read()), name)
