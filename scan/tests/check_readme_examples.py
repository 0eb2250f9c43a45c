#!/usr/bin/env python3
"""The examples of velmo-scan in the README and the pages of docs/, run as written.

Every block fenced with a bare ``` whose first line is a `$ velmo-scan`
command is run as one bash script (lines after a command that start with
four spaces go on with it), with standard error joined to standard output,
in a scratch directory where `samples` is the project's own; what it prints
must be the block's other lines, byte for byte. A block fenced ```console
shows a session on files of the reader's own (two build trees) and is not
run.

    check_readme_examples.py VELMO_SCAN SAMPLES_DIR PAGE...

Exit status 77 (a skip) when a file an example reads is not installed.
"""

import os
import re
import subprocess
import sys
import tempfile


def blocks(page):
    """The fenced blocks of velmo-scan examples: (line number, commands, output)."""
    lines = open(page, encoding="utf-8").read().split("\n")
    found = []
    i = 0
    while i < len(lines):
        if lines[i] == "```" and i + 1 < len(lines) and lines[i + 1].startswith("$ velmo-scan"):
            start = i + 1
            end = lines.index("```", start)
            commands, output = [], []
            in_command = False  # a command's continuation lines follow it, before any output
            for line in lines[start:end]:
                if line.startswith("$ "):
                    commands.append(line[2:])
                    in_command = True
                elif in_command and line.startswith("    "):
                    commands[-1] += "\n" + line
                else:
                    output.append(line)
                    in_command = False
            found.append((start + 1, commands, output))
            i = end
        i += 1
    return found


def main():
    scan, samples, pages = sys.argv[1], sys.argv[2], sys.argv[3:]
    examples = []
    for page in pages:
        found = blocks(page)
        if not found:
            sys.exit(f"{page} has no velmo-scan example")
        examples += [(os.path.basename(page), line, commands, output) for line, commands, output in found]
    missing = sorted({p for _, _, commands, _ in examples for c in commands for p in re.findall(r"/usr/\S+", c)
                      if not os.path.exists(p)})
    if missing:
        print("not installed: " + ", ".join(missing))
        sys.exit(77)
    env = dict(os.environ, PATH=os.path.dirname(os.path.abspath(scan)) + os.pathsep + os.environ["PATH"],
               LC_ALL="C.UTF-8", TZ="UTC")
    failures = []
    with tempfile.TemporaryDirectory() as scratch:
        os.symlink(os.path.abspath(samples), os.path.join(scratch, "samples"))
        for page, line, commands, output in examples:
            script = "exec 2>&1\n" + "\n".join(commands) + "\n"
            got = subprocess.run(["bash", "-c", script], cwd=scratch, env=env, capture_output=True,
                                 text=True).stdout
            want = "\n".join(output) + "\n" if output else ""
            if got != want:
                failures.append(f"{page} line {line}: {commands[0].split(chr(10))[0]}\n"
                                f"--- {page} shows\n{want}--- the program prints\n{got}")
    if failures:
        sys.exit("\n".join(failures))
    print(f"{len(examples)} examples print what their pages show")


if __name__ == "__main__":
    main()
