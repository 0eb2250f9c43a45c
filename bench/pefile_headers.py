#!/usr/bin/env python3
"""A peer for the benchmark: the file and optional headers of every file
named in LIST, with pefile's fast_load (headers only), in one process.

    pefile_headers.py LIST
"""
import sys

import pefile

with open(sys.argv[1]) as names:
    for name in names:
        pe = pefile.PE(name.rstrip("\n"), fast_load=True)
        print(name.rstrip("\n"), hex(pe.FILE_HEADER.Machine), hex(pe.OPTIONAL_HEADER.ImageBase))
        pe.close()
