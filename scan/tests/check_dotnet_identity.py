#!/usr/bin/env python3
"""The .NET identity of Mono's assemblies, against monodis.

    check_dotnet_identity.py VELMO_SCAN ASSEMBLY...

For each assembly, velmo-scan's assembly part (the Assembly row and the
AssemblyRef rows) must say what `monodis --assembly` and `monodis
--assemblyref` (Debian's mono-utils) print: the name, version, culture,
flags and public key of the assembly (its token worked out here with
hashlib's SHA-1), and each reference's name, version, flags and token.
Exit status 77 (skipped) without monodis or without assemblies.
"""

import hashlib
import json
import re
import shutil
import subprocess
import sys

SKIP = 77


def dump_bytes(lines, i):
    """The bytes of monodis's hex dump that starts at lines[i]."""
    data = []
    while i < len(lines) and re.match(r"^0x[0-9a-f]{8}:", lines[i]):
        data += [int(b, 16) for b in lines[i].split(":", 1)[1].split()]
        i += 1
    return bytes(data), i


def monodis_assembly(monodis, path):
    out = subprocess.run([monodis, "--assembly", path], capture_output=True, text=True).stdout
    lines = out.split("\n")
    info = {}
    for i, line in enumerate(lines):
        if line.startswith("Name:"):
            info["name"] = line.split(":", 1)[1].strip()
        elif line.startswith("Version:"):
            info["version"] = line.split(":", 1)[1].strip()
        elif line.startswith("Flags:"):
            info["flags"] = int(line.split(":", 1)[1].strip(), 16)
        elif line.startswith("Hash Algoritm:"):
            info["hash_algorithm"] = int(line.split(":", 1)[1].strip(), 16)
        elif line.startswith("Culture:"):
            info["culture"] = line.split(":", 1)[1].strip() or None
        elif line.startswith("\tDump:"):
            info["public_key"], _ = dump_bytes(lines, i + 1)
    return info if "name" in info else None


def monodis_refs(monodis, path):
    out = subprocess.run([monodis, "--assemblyref", path], capture_output=True, text=True).stdout
    lines = out.split("\n")
    refs = []
    i = 0
    while i < len(lines):
        m = re.match(r"^(\d+): Version=(.*)$", lines[i])
        if m:
            refs.append({"version": m.group(2), "token": None})
        elif lines[i].startswith("\tName="):
            refs[-1]["name"] = lines[i].split("=", 1)[1]
        elif lines[i].startswith("\tFlags="):
            refs[-1]["flags"] = int(lines[i].split("=", 1)[1], 16)
        elif lines[i].startswith("\tPublic Key:"):
            key, i = dump_bytes(lines, i + 1)
            refs[-1]["key"] = key
            continue
        i += 1
    return refs


def token(key):
    return hashlib.sha1(key).digest()[-8:][::-1].hex()


def main():
    scan, paths = sys.argv[1], sys.argv[2:]
    monodis = shutil.which("monodis")
    if monodis is None:
        print("skipped: no monodis (Debian's mono-utils)")
        sys.exit(SKIP)
    if not paths:
        print("skipped: no Mono assemblies on this machine")
        sys.exit(SKIP)
    out = subprocess.run([scan, "--format", "jsonl", "--fields", "assembly", "--no-progress", *paths],
                         capture_output=True, text=True)
    records = [json.loads(line) for line in out.stdout.splitlines()]
    assemblies = refs_seen = keyed = 0
    for path, rec in zip(paths, records):
        identity = rec.get("assembly")
        want = monodis_assembly(monodis, path)
        if want is None:
            if identity is not None and identity["Assembly"] is not None:
                sys.exit(f"{path}: monodis sees no assembly, velmo-scan sees {identity['Assembly']}")
            continue
        if identity is None or identity["identity_reason"] is not None:
            sys.exit(f"{path}: no .NET identity: {rec}")
        got = identity["Assembly"]
        assemblies += 1
        key = want.get("public_key", b"")
        expected = {"Name": want["name"], "version": want["version"], "Culture": want["culture"],
                    "Flags": want["flags"], "HashAlgId": want["hash_algorithm"],
                    "PublicKey": key.hex() or None, "public_key_token": token(key) if key else None}
        for k, v in expected.items():
            if got[k] != v:
                sys.exit(f"{path}: assembly {k} is {got[k]!r}, monodis says {v!r}")
        if identity["Module"] is None or not re.match(r"^[0-9a-f-]{36}$", identity["Module"]["Mvid"] or ""):
            sys.exit(f"{path}: no module MVID: {identity['Module']}")
        refs = monodis_refs(monodis, path)
        if len(refs) != len(identity["AssemblyRef"]):
            sys.exit(f"{path}: {len(identity['AssemblyRef'])} AssemblyRefs, monodis lists {len(refs)}")
        for w, g in zip(refs, identity["AssemblyRef"]):
            key = w.get("key", b"")
            want_token = (token(key) if w["flags"] & 1 else key.hex()) if key else None
            keyed += 1 if w["flags"] & 1 else 0
            if (g["Name"], g["version"], g["Flags"], g["public_key_token"]) != (w["name"], w["version"], w["flags"], want_token):
                sys.exit(f"{path}: AssemblyRef {g} differs from monodis's {w['name']} {w['version']} "
                         f"flags {w['flags']} token {want_token}")
            refs_seen += 1
    if assemblies == 0:
        sys.exit("no assembly among the files")
    print(f"{assemblies} assemblies and {refs_seen} AssemblyRefs ({keyed} with a whole key) agree with monodis")


main()
