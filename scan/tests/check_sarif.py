#!/usr/bin/env python3
"""velmo-scan's SARIF log, checked against the SARIF 2.1.0 schema and its records.

    check_sarif.py VELMO_SCAN SCHEMA DIR...

Scans DIR... (copied under a scratch directory, the scan's root) with
`--require recommended` twice: `--format sarif`, and `--format jsonl
--sarif FILE`. The two logs must be the same, valid against the schema
(python3-jsonschema), shaped as GitHub code scanning asks (rules with their
descriptions, help and security-severity, each result with a ruleId of those rules, a
location with a region, a fingerprint), and hold exactly one result per
image and recommended check whose verdict in the JSON records is false,
its artifact's name leading, from the root, to the very file.
"""

import json
import os
import shutil
import subprocess
import sys
import tempfile
import urllib.parse

import jsonschema


def main():
    scan, schema_path, dirs = os.path.abspath(sys.argv[1]), sys.argv[2], sys.argv[3:]
    schema = json.load(open(schema_path, encoding="utf-8"))
    with tempfile.TemporaryDirectory() as root:
        for i, d in enumerate(dirs):
            shutil.copytree(d, os.path.join(root, f"tree{i}", os.path.basename(d.rstrip("/"))), symlinks=True)
        args = [scan, "--require", "recommended", "--no-progress", "."]
        alone = subprocess.run([*args[:-1], "--format", "sarif", "."], cwd=root, capture_output=True)
        beside = subprocess.run([*args[:-1], "--format", "jsonl", "--sarif", "log.sarif", "."], cwd=root,
                                capture_output=True)
        if alone.returncode != 3 or beside.returncode != 3:
            sys.exit(f"exit statuses {alone.returncode} and {beside.returncode}, not 3: {alone.stderr.decode()}")
        log_text = open(os.path.join(root, "log.sarif"), encoding="utf-8").read()
        if alone.stdout.decode() != log_text:
            sys.exit("--format sarif and --sarif FILE give different logs")
        log = json.loads(log_text)
        jsonschema.validate(log, schema)
        records = [json.loads(line) for line in beside.stdout.decode().split("\n")[:-1]]
        run = log["runs"][0]
        rules = {r["id"]: r for r in run["tool"]["driver"]["rules"]}
        for r in rules.values():
            for key in ("shortDescription", "fullDescription", "help"):
                if not r[key]["text"]:
                    sys.exit(f"rule {r['id']} has no {key}")
            # Code scanning ranks the alerts by it: a number from 0.0 to 10.0.
            severity = r["properties"].get("security-severity")
            if not isinstance(severity, str) or not 0.0 <= float(severity) <= 10.0:
                sys.exit(f"rule {r['id']} has no security-severity from 0.0 to 10.0: {severity!r}")
        base = run["originalUriBaseIds"]["SRCROOT"]["uri"]
        if urllib.parse.unquote(urllib.parse.urlparse(base).path) != os.path.realpath(root) + "/":
            sys.exit(f"the root {base} is not the scan's directory {root}")
        want = set()
        for rec in records:
            if rec["status"] != "ok":
                continue
            for name, verdict in rec["hardening"].items():
                if name in rules and verdict["verdict"] is False:
                    want.add((os.path.normpath(rec["path"]), name, verdict["reason"]))
        got = set()
        for res in run["results"]:
            loc = res["locations"][0]["physicalLocation"]
            if res["ruleId"] not in rules or loc["region"]["startLine"] != 1 or not res["partialFingerprints"]:
                sys.exit(f"a result GitHub would not take: {res}")
            artifact = loc["artifactLocation"]
            if artifact.get("uriBaseId") != "SRCROOT":
                sys.exit(f"an artifact not named from the root: {artifact}")
            path = urllib.parse.unquote(artifact["uri"])
            if not os.path.isfile(os.path.join(root, path)):
                sys.exit(f"{artifact['uri']} leads to no file under the root")
            prefix = res["ruleId"] + " fails: "
            if not res["message"]["text"].startswith(prefix):
                sys.exit(f"a message that does not name its rule: {res['message']}")
            got.add((os.path.normpath(path), res["ruleId"], res["message"]["text"][len(prefix):]))
        if len(got) != len(run["results"]):
            sys.exit("a result is given twice")
        if got != want:
            sys.exit(f"results without a false verdict: {sorted(got - want)[:5]}; "
                     f"false verdicts without a result: {sorted(want - got)[:5]}")
        if not got:
            sys.exit("no image fails a recommended check: the log is not put to the test")
        print(f"{len(got)} results for {len(records)} records, {len(rules)} rules; the log is valid SARIF 2.1.0")


if __name__ == "__main__":
    main()
