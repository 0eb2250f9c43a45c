#!/usr/bin/env python3
"""The manual page's example of the images that lack ASLR, run as written.

It must list exactly the images whose own `aslr` verdict is false, with
their reasons: the example uses the tool's verdict, not a flag test of its
own.

    check_manual_example.py VELMO_SCAN MANUAL_SOURCE DIR...
"""

import json
import re
import subprocess
import sys


def example_filter(manual):
    """The jq program of the example, from the roff source, unescaped."""
    text = open(manual, encoding="utf-8").read()
    start = text.index("The images of a tree that lack ASLR")
    block = text[text.index(".EX", start) + 3:text.index(".EE", start)]
    roff = block.replace("\\-", "-").replace("\\(aq", "'")
    match = re.search(r"jq -r '(.*)'", roff, re.S)
    if match is None:
        sys.exit("no jq program in the example")
    return match.group(1)


def main():
    scan, manual, dirs = sys.argv[1], sys.argv[2], sys.argv[3:]
    records = subprocess.run([scan, "-f", "jsonl", *dirs], capture_output=True, check=False).stdout
    if not records:
        sys.exit("velmo-scan wrote no records")
    listed = subprocess.run(["jq", "-r", example_filter(manual)], input=records, capture_output=True,
                            check=True).stdout.decode().split("\n")[:-1]
    expected = []
    for line in records.decode().split("\n")[:-1]:
        r = json.loads(line)
        if r.get("hardening", {}).get("aslr", {}).get("verdict") is False:
            expected.append(r["path"] + "\t" + r["hardening"]["aslr"]["reason"])
    if not expected:
        sys.exit("no image without ASLR among the inputs: the example is not put to the test")
    if listed != expected:
        sys.exit("the example lists\n" + "\n".join(listed) + "\nbut the verdicts say\n" + "\n".join(expected))
    print(f"the example lists the {len(listed)} images whose aslr verdict is false")


if __name__ == "__main__":
    main()
