#!/usr/bin/env python3
"""The Go build information of Windows programs, against `go version -m`.

    check_go_buildinfo.py VELMO_SCAN GOCODE_DIR

Builds small Windows programs offline with Debian's Go (GOOS=windows, for
amd64 and 386: pointers of 8 and 4 bytes), one of them with a module
dependency vendored from Debian's Go sources (GOCODE_DIR, i.e. the folder
that holds golang.org/x/text) and a module replaced by a local directory,
and compares velmo-scan's `go` part with what `go version -m` prints: the
Go version, the path, the main module, every dependency with its
replacement, and every build setting; in the CycloneDX SBOM, each module
must be a component with its pkg:golang purl. Exit status 77 (skipped) without Go
or without those sources.
"""

import json
import os
import shutil
import subprocess
import sys
import tempfile
import urllib.parse

SKIP = 77


def go_version_m(go, exe, env):
    """`go version -m`'s lines as velmo-scan's part would hold them."""
    out = subprocess.run([go, "version", "-m", exe], capture_output=True, text=True, env=env, check=True).stdout
    lines = out.split("\n")
    info = {"go_version": lines[0].split(": ", 1)[1], "path": None, "main": None, "deps": [], "settings": []}
    last = None
    for line in lines[1:]:
        if not line.strip():
            continue
        words = line.lstrip("\t").split("\t")
        kind = words[0]
        if kind == "path":
            info["path"] = words[1]
        elif kind in ("mod", "dep"):
            m = {"path": words[1], "version": words[2], "sum": (words[3] or None) if len(words) > 3 else None,
                 "replace": None}
            if kind == "mod":
                info["main"] = m
            else:
                info["deps"].append(m)
            last = m
        elif kind == "=>":
            last["replace"] = {"path": words[1], "version": (words[2] or None) if len(words) > 2 else None,
                               "sum": (words[3] or None) if len(words) > 3 else None}
        elif kind == "build":
            key, _, value = words[1].partition("=")
            info["settings"].append({"key": key, "value": value})
        else:
            sys.exit(f"go version -m printed a line of a kind this test does not know: {line!r}")
    return info


def purl(module):
    """The Package URL of a Go module, as the purl rules encode it."""
    return "pkg:golang/" + urllib.parse.quote(module["path"], safe="/") + "@" + urllib.parse.quote(module["version"], safe="")


def properties(c, name):
    return [p["value"] for p in c.get("properties", []) if p["name"] == name]


def main():
    scan, gocode = os.path.abspath(sys.argv[1]), sys.argv[2]
    go = shutil.which("go")
    if go is None:
        print("skipped: no go program (Debian's golang-go)")
        sys.exit(SKIP)
    text = os.path.join(gocode, "golang.org", "x", "text")
    if not os.path.isdir(os.path.join(text, "language")):
        print(f"skipped: no Go sources of golang.org/x/text under {gocode} (Debian's golang-golang-x-text-dev)")
        sys.exit(SKIP)
    with tempfile.TemporaryDirectory() as work:
        env = dict(os.environ, HOME=work, GOCACHE=os.path.join(work, "cache"), GOPATH=os.path.join(work, "gopath"),
                   GOPROXY="off", GOFLAGS="-mod=vendor", GOOS="windows", CGO_ENABLED="0", GOTOOLCHAIN="local")
        src = os.path.join(work, "hello")
        os.makedirs(os.path.join(src, "vendor", "golang.org", "x"))
        shutil.copytree(text, os.path.join(src, "vendor", "golang.org", "x", "text"), symlinks=True)
        os.makedirs(os.path.join(src, "vendor", "example.com", "greet"))
        for d in (os.path.join(work, "greet"), ):
            os.makedirs(d)
            with open(os.path.join(d, "go.mod"), "w") as f:
                f.write("module example.com/greet\n\ngo 1.17\n")
            with open(os.path.join(d, "greet.go"), "w") as f:
                f.write('package greet\n\nfunc Hello() string { return "hello" }\n')
            shutil.copy(os.path.join(d, "greet.go"), os.path.join(src, "vendor", "example.com", "greet"))
        with open(os.path.join(src, "main.go"), "w") as f:
            f.write('package main\n\nimport (\n\t"fmt"\n\n\t"example.com/greet"\n\t"golang.org/x/text/language"\n)\n\n'
                    'func main() { fmt.Println(greet.Hello(), language.English) }\n')
        with open(os.path.join(src, "go.mod"), "w") as f:
            f.write("module example.com/hello\n\ngo 1.17\n\nrequire (\n\texample.com/greet v1.2.3\n"
                    "\tgolang.org/x/text v0.3.7\n)\n\nreplace example.com/greet v1.2.3 => ../greet\n")
        with open(os.path.join(src, "vendor", "modules.txt"), "w") as f:
            f.write("# example.com/greet v1.2.3 => ../greet\n## explicit\nexample.com/greet\n"
                    "# golang.org/x/text v0.3.7\n## explicit\ngolang.org/x/text/internal/language\n"
                    "golang.org/x/text/internal/language/compact\ngolang.org/x/text/internal/tag\n"
                    "golang.org/x/text/language\n"
                    "# example.com/greet v1.2.3 => ../greet\n")
        plain = os.path.join(work, "plain")
        os.makedirs(plain)
        with open(os.path.join(plain, "main.go"), "w") as f:
            f.write('package main\n\nfunc main() { println("plain") }\n')
        with open(os.path.join(plain, "go.mod"), "w") as f:
            f.write("module example.org/plain\n\ngo 1.17\n")
        builds = []
        for arch in ("amd64", "386"):
            for folder, name, flags in ((src, "hello", []), (plain, "plain", ["-trimpath", "-ldflags=-s -w"])):
                exe = os.path.join(work, f"{name}-{arch}.exe")
                done = subprocess.run([go, "build", *flags, "-o", exe, "."], cwd=folder, capture_output=True, text=True,
                                      env=dict(env, GOARCH=arch, GOFLAGS="-mod=vendor" if folder == src else "-mod=mod"))
                if done.returncode != 0:
                    sys.exit(f"go build of {name} for {arch} failed:\n{done.stderr}")
                builds.append((exe, 8 if arch == "amd64" else 4))
        out = subprocess.run([scan, "--format", "jsonl", "--fields", "go", "--no-progress"] + [b[0] for b in builds],
                             capture_output=True, text=True)
        if out.returncode != 0:
            sys.exit(f"velmo-scan exited with {out.returncode}: {out.stderr}")
        records = [json.loads(line) for line in out.stdout.splitlines()]
        replaced = 0
        for (exe, pointer_size), rec in zip(builds, records):
            got = rec.get("go")
            if got is None:
                sys.exit(f"{exe}: no go part: {rec}")
            want = go_version_m(go, exe, env)
            if got["form"] != "inline" or got["pointer_size"] != pointer_size:
                sys.exit(f"{exe}: form {got['form']} and pointer size {got['pointer_size']}, not inline and {pointer_size}")
            if got["modinfo_reason"] is not None:
                sys.exit(f"{exe}: the module information stopped short: {got['modinfo_reason']}")
            for key in ("go_version", "path", "main", "deps", "settings"):
                if got[key] != want[key]:
                    sys.exit(f"{exe}: {key} is {got[key]!r}, go version -m says {want[key]!r}")
            replaced += sum(1 for d in got["deps"] if d["replace"] is not None)
        if replaced != 2:
            sys.exit(f"{replaced} replaced dependencies, not the two of the hello programs")
        # In the SBOM, each module is a component with its purl, and the main
        # module depends on the others.
        bom = json.loads(subprocess.run([scan, "--format", "cyclonedx", "--no-progress"] + [b[0] for b in builds],
                                        capture_output=True, text=True).stdout)
        deps = {d["ref"]: d.get("dependsOn", []) for d in bom["dependencies"]}
        for (exe, _), rec, c in zip(builds, records, bom["components"]):
            nested = {n["purl"]: n["bom-ref"] for n in c.get("components", [])}
            main_ref = nested.get(purl(rec["go"]["main"]))
            if main_ref is None or main_ref not in deps[c["bom-ref"]]:
                sys.exit(f"{exe}: no component of the main module that the image depends on: {c}")
            for d in rec["go"]["deps"]:
                if purl(d) not in nested or nested[purl(d)] not in deps[main_ref]:
                    sys.exit(f"{exe}: no component {purl(d)} that the main module depends on")
            if properties(c, "velmo:go:version") != [rec["go"]["go_version"]]:
                sys.exit(f"{exe}: velmo:go:version is not {rec['go']['go_version']}")
        # A program that is not Go has no go part.
        other = subprocess.run([scan, "--format", "jsonl", "--fields", "go", "--no-progress", sys.argv[3]],
                               capture_output=True, text=True) if len(sys.argv) > 3 else None
        if other is not None and json.loads(other.stdout)["go"] is not None:
            sys.exit(f"{sys.argv[3]} is no Go program, yet has a go part")
        print(f"{len(builds)} Go programs: the build information is what go version -m prints")


main()
