#!/usr/bin/env python3
"""The SARIF log's artifact names for awkward file names (POSIX systems).

    check_sarif_names.py VELMO_SCAN IMAGE SCHEMA [VALIDATOR]

Copies IMAGE (one that fails the aslr check) under names with a backslash,
'%', a space, '#', '?', ':', a newline, characters beyond ASCII and bytes
that are not UTF-8, in a root directory whose own name has a backslash and
a space, and runs `velmo-scan --require aslr --format sarif` on them: once
from the root with relative names, once from elsewhere with absolute ones.
Each log must be valid against SCHEMA with the URI formats checked (by
VALIDATOR, a program that takes SCHEMA and the log, when given; else here),
every artifact's URI must be a URI reference by RFC 3986's grammar, and
read back (percent-decoded) it must give the file's own bytes: a backslash
is a byte of a name here, not a separator.
"""

import json
import os
import re
import shutil
import subprocess
import sys
import tempfile
import urllib.parse

import jsonschema

# RFC 3986: a URI reference holds unreserved characters, sub-delims, ':',
# '@', '/', '?', '#' and %XX, nothing else (no '\', space, or any byte
# beyond ASCII); a relative one has no ':' in its first segment.
URI_CHARS = re.compile(r"(?:[A-Za-z0-9\-._~!$&'()*+,;=:@/?#]|%[0-9A-Fa-f]{2})*")

NAMES = [b"back\\slash.exe", b"100%.exe", b"sp ace.exe", b"#1.exe", b"what?.exe", b"a:b.exe", b"new\nline.exe",
         "caf\u00e9 \u65e5\u672c.exe".encode(), b"bad\xff\x80.exe", b"sub\\dir/in ner.exe", b"plain.exe"]


def validate(log_path, schema_path, validator):
    if validator:
        r = subprocess.run([sys.executable, validator, schema_path, log_path], capture_output=True, text=True)
        if r.returncode != 0:
            sys.exit(f"{validator}: {r.stdout}{r.stderr}")
        return
    schema = json.load(open(schema_path, encoding="utf-8"))
    cls = jsonschema.validators.validator_for(schema)
    errors = list(cls(schema, format_checker=jsonschema.FormatChecker()).iter_errors(json.load(open(log_path))))
    if errors:
        sys.exit(f"{log_path}: {errors[0].message}")


def check_uri(uri, relative):
    if not URI_CHARS.fullmatch(uri):
        sys.exit(f"not a URI reference (RFC 3986): {uri!r}")
    if relative and ":" in uri.split("/")[0]:
        sys.exit(f"a relative reference whose first segment reads as a scheme: {uri!r}")


def scan_log(scan, cwd, paths, log_path):
    r = subprocess.run([scan, "--require", "aslr", "--format", "sarif", "--no-progress", "--", *paths], cwd=cwd,
                       capture_output=True)
    if r.returncode != 3:
        sys.exit(f"exit status {r.returncode}, not 3: {r.stderr!r}")
    with open(log_path, "wb") as f:
        f.write(r.stdout)
    return json.loads(r.stdout)


def main():
    scan, image, schema_path = os.path.abspath(sys.argv[1]), sys.argv[2], sys.argv[3]
    validator = sys.argv[4] if len(sys.argv) > 4 else None
    with tempfile.TemporaryDirectory() as top:
        root = os.path.join(os.fsencode(top), b"ro\\ot dir")
        files = []
        for name in NAMES:
            path = os.path.join(root, name)
            os.makedirs(os.path.dirname(path), exist_ok=True)
            shutil.copyfile(image, path)
            files.append(path)
        elsewhere = os.path.join(os.fsencode(top), b"elsewhere")
        os.mkdir(elsewhere)

        # From the root, the tree walked: names relative to the root.
        log = scan_log(scan, root, ["."], os.path.join(os.fsencode(top), b"relative.sarif"))
        validate(os.path.join(top, "relative.sarif"), schema_path, validator)
        run = log["runs"][0]
        base = run["originalUriBaseIds"]["SRCROOT"]["uri"]
        check_uri(base, False)
        if urllib.parse.unquote_to_bytes(urllib.parse.urlparse(base).path) != os.path.realpath(root) + b"/":
            sys.exit(f"the root {base} is not {os.path.realpath(root)!r}")
        got = []
        for res in run["results"]:
            artifact = res["locations"][0]["physicalLocation"]["artifactLocation"]
            if artifact.get("uriBaseId") != "SRCROOT":
                sys.exit(f"not named from the root: {artifact}")
            check_uri(artifact["uri"], True)
            got.append(os.path.join(root, urllib.parse.unquote_to_bytes(artifact["uri"])))
        if sorted(got) != sorted(files):
            sys.exit(f"the names read back are not the files: {sorted(set(got) ^ set(files))}")

        # From elsewhere, absolute names: file: URIs.
        log = scan_log(scan, elsewhere, files, os.path.join(os.fsencode(top), b"absolute.sarif"))
        validate(os.path.join(top, "absolute.sarif"), schema_path, validator)
        got = []
        for res in log["runs"][0]["results"]:
            artifact = res["locations"][0]["physicalLocation"]["artifactLocation"]
            uri = artifact["uri"]
            check_uri(uri, False)
            parsed = urllib.parse.urlparse(uri)
            if parsed.scheme != "file" or "uriBaseId" in artifact:
                sys.exit(f"an absolute path outside the root not named by a file: URI: {artifact}")
            got.append(urllib.parse.unquote_to_bytes(parsed.path))
        if got != files:
            sys.exit(f"the file: URIs read back are not the files: {got} against {files}")
        print(f"{len(files)} awkward names: both logs are valid SARIF, every URI is RFC 3986's and names its file")


if __name__ == "__main__":
    main()
