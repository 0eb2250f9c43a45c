#!/usr/bin/env python3
"""velmo-scan's CycloneDX SBOM, checked against the CycloneDX 1.6 schema and against others.

    check_cyclonedx.py VELMO_SCAN VALIDATE SCHEMA FILE...

Scans FILE... (with a file that is not PE and one cut short beside them)
with --format cyclonedx and checks:
- the document is valid CycloneDX 1.6 (VALIDATE, the offline validator kept
  beside the schemas);
- each image's component has the name and version that pefile reads from
  its version resource (OriginalFilename, else the file name; ProductVersion,
  else FileVersion), and its path as an occurrence;
- a component's hashes, where it has them, are the file's (MD5 and SHA-1
  from hashlib, SHA-256 from sha256sum); where it has none, it has no
  hashes key at all, never a wrong or partial list; and every image has
  them when the build computes the files' digests (it has the content
  part), none when it does not;
- the DLL graph: each DLL an image imports (pefile's list) is the
  dependency of a component of that file name in the scan, or a
  velmo:import_not_found property; every dependsOn names a component;
- a file that cannot be read is a component with its reason, and with
  --images-only the file that is not PE is left out;
- SOURCE_DATE_EPOCH gives the same document byte for byte, on one job or
  several; --sbom-time and --sbom-serial are written as given; without
  them two runs differ in their serial number.
"""

import hashlib
import json
import os
import shutil
import subprocess
import sys
import tempfile

import pefile


def version_strings(path):
    pe = pefile.PE(path, fast_load=True)
    pe.parse_data_directories(directories=[pefile.DIRECTORY_ENTRY["IMAGE_DIRECTORY_ENTRY_RESOURCE"],
                                           pefile.DIRECTORY_ENTRY["IMAGE_DIRECTORY_ENTRY_IMPORT"],
                                           pefile.DIRECTORY_ENTRY["IMAGE_DIRECTORY_ENTRY_DELAY_IMPORT"]])
    strings = {}
    for info in getattr(pe, "FileInfo", None) or []:
        for entry in info:
            for table in getattr(entry, "StringTable", []):
                if strings:
                    break  # the first table, as velmo-scan reads it
                for k, v in table.entries.items():
                    strings[k.decode("utf-8", "replace")] = v.decode("utf-8", "replace")
    imports = set()
    for attr in ("DIRECTORY_ENTRY_IMPORT", "DIRECTORY_ENTRY_DELAY_IMPORT"):
        for d in getattr(pe, attr, []):
            imports.add(d.dll.decode("latin-1").lower())
    return strings, imports


def sbom(scan, args, env=None):
    run = subprocess.run([scan, "--format", "cyclonedx", "--no-progress", *args], capture_output=True,
                         env=env if env is not None else {k: v for k, v in os.environ.items() if k != "SOURCE_DATE_EPOCH"})
    if run.returncode not in (0, 1):
        sys.exit(f"velmo-scan exited with {run.returncode}: {run.stderr.decode()}")
    return run.stdout


def properties(c, name):
    return [p["value"] for p in c.get("properties", []) if p["name"] == name]


def main():
    scan, validate, schema, files = sys.argv[1], sys.argv[2], sys.argv[3], sys.argv[4:]
    sha256sum = shutil.which("sha256sum")
    with tempfile.TemporaryDirectory() as work:
        readme = os.path.join(work, "README")
        with open(readme, "w") as f:
            f.write("not an image\n")
        cut = os.path.join(work, "cut.exe")
        with open(files[0], "rb") as f, open(cut, "wb") as g:
            g.write(f.read(100))
        inputs = files + [readme, cut]
        env = dict(os.environ, SOURCE_DATE_EPOCH="1700000000")
        doc_bytes = sbom(scan, ["--jobs", "1", *inputs], env)
        doc_path = os.path.join(work, "bom.json")
        with open(doc_path, "wb") as f:
            f.write(doc_bytes)
        checked = subprocess.run([sys.executable, validate, schema, doc_path], capture_output=True, text=True)
        if checked.returncode != 0:
            sys.exit(f"the SBOM is not valid CycloneDX 1.6:\n{checked.stdout}{checked.stderr}")
        doc = json.loads(doc_bytes)
        if doc["metadata"]["timestamp"] != "2023-11-14T22:13:20Z":
            sys.exit(f"SOURCE_DATE_EPOCH=1700000000 gave the time {doc['metadata']['timestamp']}")
        if sbom(scan, ["--jobs", "4", *inputs], env) != doc_bytes:
            sys.exit("the same files gave two different documents with SOURCE_DATE_EPOCH (one job and four)")
        components = doc["components"]
        if len(components) != len(inputs):
            sys.exit(f"{len(components)} components for {len(inputs)} inputs")
        refs = {c["bom-ref"] for c in components}
        for c in components:
            for n in c.get("components", []):
                refs.add(n["bom-ref"])
        by_name = {}
        for path, c in zip(inputs, components):
            by_name.setdefault(os.path.basename(path).lower(), []).append(c["bom-ref"])
        deps = {d["ref"]: d.get("dependsOn", []) for d in doc["dependencies"]}
        for ref, on in deps.items():
            if ref not in refs and ref != "velmo:root":
                sys.exit(f"a dependency of {ref}, which is no component")
            for r in on:
                if r not in refs:
                    sys.exit(f"{ref} depends on {r}, which is no component")
        hashed = unhashed = edges = not_found = 0
        for path, c in zip(inputs, components):
            if c["evidence"]["occurrences"][0]["location"] != path:
                sys.exit(f"{path}: its occurrence is {c['evidence']}")
            if path in (readme, cut):
                if c["type"] != "file" or properties(c, "velmo:status") == ["ok"] or not properties(c, "velmo:reason"):
                    sys.exit(f"{path}: a file that cannot be read must be a file component with its reason: {c}")
                continue
            strings, imports = version_strings(path)
            name = strings.get("OriginalFilename") or os.path.basename(path)
            version = strings.get("ProductVersion") or strings.get("FileVersion")
            if c["name"] != name or c.get("version") != version:
                sys.exit(f"{path}: name {c['name']!r} and version {c.get('version')!r}, pefile reads {name!r} and {version!r}")
            if "hashes" in c:
                data = open(path, "rb").read()
                want = {"MD5": hashlib.md5(data).hexdigest(), "SHA-1": hashlib.sha1(data).hexdigest()}
                if sha256sum is not None:
                    want["SHA-256"] = subprocess.run([sha256sum, path], capture_output=True, text=True).stdout.split()[0]
                got = {h["alg"]: h["content"] for h in c["hashes"]}
                if set(got) != {"MD5", "SHA-1", "SHA-256"} or any(got[k] != v for k, v in want.items()):
                    sys.exit(f"{path}: hashes {got}, the file's are {want}")
                hashed += 1
            else:
                unhashed += 1
            missing = set(properties(c, "velmo:import_not_found"))
            on = deps[c["bom-ref"]]
            for dll in imports:
                if dll in by_name:
                    if dll != os.path.basename(path).lower() and not any(r in on for r in by_name[dll]):
                        sys.exit(f"{path} imports {dll}, which the scan holds, yet depends on none of {by_name[dll]}")
                    edges += 1
                elif dll not in missing:
                    sys.exit(f"{path} imports {dll}, neither found nor listed as not found")
                else:
                    not_found += 1
            if missing - imports:
                sys.exit(f"{path}: imports not found that it does not import: {missing - imports}")
        # Whether the build computes the file's digests (its content part) decides
        # which holds: every image has its three hashes, or none has any.
        has_content = subprocess.run([scan, "--fields", "content", "--format", "jsonl", files[0]],
                                     capture_output=True).returncode != 2
        if has_content and unhashed != 0:
            sys.exit(f"the build computes the files' digests, yet {unhashed} images have no hashes")
        if not has_content and hashed != 0:
            sys.exit(f"the build computes no digests, yet {hashed} images have hashes")
        if edges == 0 or not_found == 0:
            sys.exit(f"{edges} imports found and {not_found} not found: the files do not try the DLL graph")
        # --images-only leaves the file that is not PE out.
        only = json.loads(sbom(scan, ["--images-only", os.path.dirname(readme)], env))
        if any(c["name"] == "README" for c in only["components"]):
            sys.exit("--images-only kept the file that is not PE")
        # Fixed by hand, and left to chance.
        fixed = json.loads(sbom(scan, ["--sbom-time", "2026-02-03T04:05:06Z", "--sbom-serial",
                                       "urn:uuid:01234567-89ab-4def-8123-456789abcdef", files[0]]))
        if (fixed["metadata"]["timestamp"], fixed["serialNumber"]) != ("2026-02-03T04:05:06Z",
                                                                        "urn:uuid:01234567-89ab-4def-8123-456789abcdef"):
            sys.exit(f"--sbom-time and --sbom-serial gave {fixed['metadata']['timestamp']} and {fixed['serialNumber']}")
        a, b = json.loads(sbom(scan, [files[0]])), json.loads(sbom(scan, [files[0]]))
        if a["serialNumber"] == b["serialNumber"]:
            sys.exit("two runs at an unfixed time gave the same serial number")
        print(f"{len(components)} components, valid CycloneDX 1.6; {hashed} with hashes that are the file's, "
              f"{unhashed} without any; {edges} imports found in the scan, {not_found} not")


main()
