#!/usr/bin/env python3
"""velmo-scan's signatures against osslsigncode, sbverify and openssl.

    check_signatures.py VELMO_SCAN IMAGE... [-- SIGNED_FILE...]

Signs copies of the IMAGEs with a throw-away certificate made here with
`openssl`, with `osslsigncode`: with SHA-256, with SHA-1 alone, SHA-1 with a
SHA-256 signature nested in it, then patched one byte after signing, its
certificate table cut short, and its WIN_CERTIFICATE's length made to lie.
For each, and for the SIGNED_FILEs (the machine's signed EFI files), the
record of `velmo-scan --fields signatures --verify-signature` must agree
with osslsigncode's verification: the digest it computes, whether it is the
signed one, the digest algorithm; with the certificate's own issuer, serial
and subject (openssl x509), and for the EFI files with the number of
signatures sbverify lists (osslsigncode reads no file of more than one
WIN_CERTIFICATE: there, the digest each signature signs is the reference).
The signers' names in the records of the SIGNED_FILEs are the ones openssl
prints for the certificates their SignedData holds (RFC 2253).
"""

import json
import os
import re
import shutil
import subprocess
import sys
import tempfile


def run(argv, **kw):
    return subprocess.run(argv, capture_output=True, text=True, **kw)


def record(scan, path):
    out = run([scan, "--format", "jsonl", "--fields", "signatures", "--verify-signature", path]).stdout
    return json.loads(out)


def osslsigncode_digests(path, ca):
    """The digests osslsigncode computes (top level first) and whether it verified."""
    out = run(["osslsigncode", "verify", "-in", path, "-CAfile", ca])
    text = out.stdout + out.stderr
    digests = [d.lower() for d in re.findall(r"Calculated message digest\s*:\s*([0-9A-Fa-f]+)", text)]
    return digests, "MISMATCH" not in text


def certificate_names(work, path, certificate):
    """The subjects and issuers openssl prints for the certificates of a WIN_CERTIFICATE's SignedData."""
    with open(path, "rb") as f:
        f.seek(certificate["offset"] + 8)
        der = f.read(certificate["dwLength"] - 8)
    pkcs7 = os.path.join(work, "signed-data.der")
    open(pkcs7, "wb").write(der)
    pem = run(["openssl", "pkcs7", "-inform", "der", "-in", pkcs7, "-print_certs"], check=True).stdout
    names = set()
    for block in re.findall(r"-----BEGIN CERTIFICATE-----.*?-----END CERTIFICATE-----", pem, re.S):
        out = run(["openssl", "x509", "-noout", "-subject", "-issuer", "-nameopt", "RFC2253"], input=block,
                  check=True).stdout
        names.update(re.findall(r"^(?:subject|issuer)=(.*)$", out, re.M))
    return names


def every(a):
    yield a
    for n in a.get("nested", []):
        yield from every(n)


def main():
    missing = [t for t in ("openssl", "osslsigncode", "sbverify") if shutil.which(t) is None]
    if missing:
        print("not installed: " + ", ".join(missing))
        sys.exit(77)
    args = sys.argv[1:]
    scan = os.path.abspath(args[0])
    split = args.index("--") if "--" in args else len(args)
    images, signed_files = args[1:split], args[split + 1:]
    failures = []
    with tempfile.TemporaryDirectory() as work:
        key, cert = os.path.join(work, "key.pem"), os.path.join(work, "cert.pem")
        run(["openssl", "req", "-x509", "-newkey", "rsa:2048", "-nodes", "-keyout", key, "-out", cert, "-days", "2",
             "-subj", "/CN=Velmo Throw-away Signer/O=Velmo Tests"], check=True)
        x509 = run(["openssl", "x509", "-in", cert, "-noout", "-subject", "-issuer", "-serial", "-nameopt", "RFC2253"],
                   check=True).stdout
        subject = re.search(r"subject=(.*)", x509).group(1).strip()
        serial = re.search(r"serial=(.*)", x509).group(1).strip().upper()

        def sign(src, dst, digest, nest=False):
            argv = ["osslsigncode", "sign", "-certs", cert, "-key", key, "-h", digest, "-in", src, "-out", dst]
            if nest:
                argv.insert(2, "-nest")
            run(argv, check=True)

        cases = 0
        for n, image in enumerate(images):
            base = os.path.join(work, f"{n}-{os.path.basename(image)}")
            shutil.copyfile(image, base)
            sha256, sha1, nested = base + ".sha256", base + ".sha1", base + ".nested"
            sign(base, sha256, "sha256")
            sign(base, sha1, "sha1")
            sign(sha1, nested, "sha256", nest=True)
            patched = base + ".patched"
            shutil.copyfile(sha256, patched)
            with open(patched, "r+b") as f:
                f.seek(0x200)
                b = f.read(1)
                f.seek(0x200)
                f.write(bytes([b[0] ^ 0xFF]))
            # The expectations of the signed ones: osslsigncode's own.
            for path, algorithms, sha1_only in ((sha256, ["SHA256"], False), (sha1, ["SHA1"], True),
                                                (nested, ["SHA1", "SHA256"], False), (patched, ["SHA256"], False)):
                cases += 1
                r = record(scan, path)
                sig = r.get("signatures")
                if not sig or not sig["certificates"] or not sig["certificates"][0]["authenticode"]:
                    failures.append(f"{path}: no signature read: {r}")
                    continue
                top = sig["certificates"][0]["authenticode"]
                found = list(every(top))
                digests, verified = osslsigncode_digests(path, cert)
                if [a["digest_algorithm"] for a in found] != algorithms:
                    failures.append(f"{path}: algorithms {[a['digest_algorithm'] for a in found]}, not {algorithms}")
                if [a["computed_digest"] for a in found] != digests[:len(found)]:
                    failures.append(f"{path}: digests {[a['computed_digest'] for a in found]}, osslsigncode {digests}")
                matches = all(a["digest_matches"] for a in found)
                if matches != verified or matches != (path != patched):
                    failures.append(f"{path}: digest_matches {matches}, osslsigncode verified {verified}")
                if sig["sha1_only"] != sha1_only:
                    failures.append(f"{path}: sha1_only {sig['sha1_only']}")
                for a in found:
                    s = a["signers"][0]
                    if (s["subject"], s["issuer"], s["serial"]) != (subject, subject, serial):
                        failures.append(f"{path}: signer {s}, the certificate says {subject}, {serial}")
            # The text form says the same, a line per signature.
            for path, matched, differ in ((nested, 2, 0), (patched, 0, 1)):
                text = run([scan, "--fields", "signatures", "--verify-signature", path]).stdout
                if (text.count("(the file's digest)"), text.count("(the file's digest is ")) != (matched, differ):
                    failures.append(f"{path}: the text form says\n{text}")
            # A certificate table cut short: the file ends inside it.
            cut = base + ".cut"
            data = open(sha256, "rb").read()
            open(cut, "wb").write(data[:-100])
            r = record(scan, cut)
            cases += 1
            if r.get("signatures") is not None or "past the end of the file" not in r.get("signatures_reason", ""):
                failures.append(f"{cut}: {r.get('signatures')} {r.get('signatures_reason')}")
            # A WIN_CERTIFICATE whose length lies: more than the table holds.
            liar = base + ".liar"
            table = json.loads(run([scan, "-f", "jsonl", "--fields", "signatures", sha256]).stdout)["signatures"]
            blob = bytearray(data)
            at = table["certificates"][0]["offset"]
            blob[at:at + 4] = (table["size"] + 8).to_bytes(4, "little")
            open(liar, "wb").write(bytes(blob))
            r = record(scan, liar)
            cases += 1
            if r["signatures"]["certificates"] or "but the table holds" not in (r["signatures"]["reason"] or ""):
                failures.append(f"{liar}: {r['signatures']}")
        for path in signed_files:
            cases += 1
            r = record(scan, path)
            digests, verified = osslsigncode_digests(path, cert)
            found = [a for c in r["signatures"]["certificates"] for a in every(c["authenticode"])]
            # osslsigncode reads one WIN_CERTIFICATE only ("Corrupted attribute
            # certificate table" for shim's two): there the signed digest is the
            # reference.
            computed = [a["computed_digest"] for a in found]
            if len(r["signatures"]["certificates"]) == 1:
                differ = computed != digests[:len(found)]
            else:
                differ = bool(digests) and any(d != digests[0] for d in computed)
            if not found or differ:
                failures.append(f"{path}: digests {[a['computed_digest'] for a in found]}, osslsigncode {digests}")
            if not all(a["digest_matches"] for a in found):
                failures.append(f"{path}: a signature whose digest does not match")
            for c in r["signatures"]["certificates"]:
                names = certificate_names(work, path, c)
                for s in c["authenticode"]["signers"]:
                    if s["subject"] not in names or s["issuer"] not in names:
                        failures.append(f"{path}: signer {s['subject']!r} by {s['issuer']!r}, openssl says {names}")
            listed = run(["sbverify", "--list", path]).stdout
            count = len(re.findall(r"^signature \d+", listed, re.M))
            if count != len(r["signatures"]["certificates"]):
                failures.append(f"{path}: {len(r['signatures']['certificates'])} signatures, sbverify lists {count}")
    if failures:
        sys.exit("\n".join(failures))
    print(f"{cases} signed files agree with osslsigncode, sbverify and openssl")


if __name__ == "__main__":
    main()
