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

Then a table of signatures made whole and broken (a code byte changed, the
signed digest rewritten to match, the signature value, an authenticated
attribute, the RFC 3161 token's signature or a PKCS#9 countersignature's
(from a time-stamping server of the test's own) flipped, the second of two
nested signatures broken, whole ones in BER) and of chains (to the root given with --trust, to
another root, an expired signer with and without a timestamp from its
validity): each record's signature_intact and signature_trusted, and the
reason that names what failed, against the table and against what
`osslsigncode verify -CAfile` says of the same file.
"""

import base64
import http.server
import json
import os
import re
import shutil
import struct
import subprocess
import sys
import tempfile
import threading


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


CA_CONFIG = """\
[ca]
default_ca = ca_default
[ca_default]
dir = .
database = index.txt
new_certs_dir = .
serial = serial
default_md = sha256
policy = policy
unique_subject = no
[policy]
commonName = supplied
[root]
basicConstraints = critical,CA:TRUE
keyUsage = critical,keyCertSign,cRLSign
subjectKeyIdentifier = hash
[signer]
basicConstraints = CA:FALSE
extendedKeyUsage = codeSigning
authorityKeyIdentifier = keyid
[tsa]
basicConstraints = CA:FALSE
extendedKeyUsage = critical,timeStamping
authorityKeyIdentifier = keyid
[req]
distinguished_name = dn
[dn]
"""


def make_ca(work, name):
    """A root valid from 2019 to 2040, and a function that issues certificates from it."""
    ca = os.path.join(work, name)
    os.makedirs(ca)
    open(os.path.join(ca, "ca.cnf"), "w").write(CA_CONFIG)
    open(os.path.join(ca, "index.txt"), "w").close()
    open(os.path.join(ca, "serial"), "w").write("01\n")

    def issue(cn, extensions, start, end, selfsign=False):
        key, pem = os.path.join(ca, cn + ".key"), os.path.join(ca, cn + ".pem")
        run(["openssl", "req", "-new", "-newkey", "rsa:2048", "-nodes", "-keyout", key, "-subj", "/CN=" + cn,
             "-out", key + ".csr", "-config", "ca.cnf"], cwd=ca, check=True)
        signer = ["-selfsign", "-keyfile", key] if selfsign else ["-cert", root, "-keyfile", root_key]
        run(["openssl", "ca", "-batch", "-config", "ca.cnf", *signer, "-in", key + ".csr", "-out", pem, "-startdate",
             start, "-enddate", end, "-extensions", extensions, "-notext"], cwd=ca, check=True)
        return key, pem

    root_key, root = issue(name + " Root", "root", "20190101000000Z", "20400101000000Z", selfsign=True)
    return root, issue


def der_of(path):
    """The first WIN_CERTIFICATE's PKCS#7 bytes and where they lie in the file."""
    data = open(path, "rb").read()
    pe = struct.unpack_from("<I", data, 0x3C)[0]
    magic = struct.unpack_from("<H", data, pe + 24)[0]
    at, size = struct.unpack_from("<II", data, pe + 24 + (96 if magic == 0x10B else 112) + 4 * 8)
    return data[at + 8:at + size], at + 8


def octet_strings(work, path, length):
    """The file offsets of the contents of the PKCS#7's OCTET STRINGs of `length` bytes, in order (openssl asn1parse)."""
    der, at = der_of(path)
    pkcs7 = os.path.join(work, "parse.der")
    open(pkcs7, "wb").write(der)
    # (The zeros that pad a WIN_CERTIFICATE to 8 bytes end it with an error.)
    out = run(["openssl", "asn1parse", "-inform", "DER", "-in", pkcs7]).stdout
    return [at + int(o) + int(h) for o, h, n in
            re.findall(r"^\s*(\d+):d=\d+\s+hl=(\d+)\s+l=\s*(\d+)\s+prim: OCTET STRING", out, re.M) if int(n) == length]


def flip(src, dst, offset):
    data = bytearray(open(src, "rb").read())
    data[offset] ^= 0x01
    open(dst, "wb").write(bytes(data))
    return dst


class LegacyTimestamps(http.server.BaseHTTPRequestHandler):
    """osslsigncode's -t server: a PKCS#9 countersignature of the signature value it is sent (base64 DER),
    a SignedData that `openssl cms` makes over it, whose signer info osslsigncode takes."""
    certificate = key = None

    def do_POST(self):
        request = base64.b64decode(self.rfile.read(int(self.headers["Content-Length"])))
        with tempfile.TemporaryDirectory() as work:
            open(os.path.join(work, "request.der"), "wb").write(request)
            out = run(["openssl", "asn1parse", "-inform", "DER", "-in", os.path.join(work, "request.der")]).stdout
            o, h, n = re.findall(r"^\s*(\d+):d=\d+\s+hl=(\d+)\s+l=\s*(\d+)\s+prim: OCTET STRING", out, re.M)[-1]
            open(os.path.join(work, "value"), "wb").write(request[int(o) + int(h):int(o) + int(h) + int(n)])
            run(["openssl", "cms", "-sign", "-binary", "-nodetach", "-md", "sha256", "-in", os.path.join(work, "value"),
                 "-signer", self.certificate, "-inkey", self.key, "-outform", "DER", "-out",
                 os.path.join(work, "response.der")], check=True)
            response = base64.b64encode(open(os.path.join(work, "response.der"), "rb").read())
        self.send_response(200)
        self.send_header("Content-Type", "application/octet-stream")
        self.send_header("Content-Length", str(len(response)))
        self.end_headers()
        self.wfile.write(response)

    def log_message(self, *args):
        pass


def verdict_cases(scan, work, image, failures):
    """Signatures whole and broken, and chains: velmo-scan's verdicts against the table and osslsigncode's."""
    root, issue = make_ca(work, "Velmo Test")
    other_root, other_issue = make_ca(work, "Velmo Other")
    key, cert = issue("Velmo Test Signer", "signer", "20190101000000Z", "20400101000000Z")
    old_key, old_cert = issue("Velmo Expired Signer", "signer", "20200101000000Z", "20200201000000Z")
    tsa_key, tsa = issue("Velmo Test Time Stamps", "tsa", "20190101000000Z", "20400101000000Z")
    stranger = other_issue("Velmo Other Time Stamps", "tsa", "20190101000000Z", "20400101000000Z")
    cases = os.path.join(work, "verdicts")
    os.makedirs(cases)

    LegacyTimestamps.certificate, LegacyTimestamps.key = tsa, tsa_key
    server = http.server.HTTPServer(("127.0.0.1", 0), LegacyTimestamps)
    threading.Thread(target=server.serve_forever, daemon=True).start()
    legacy_url = f"http://127.0.0.1:{server.server_address[1]}/"

    def sign(name, signer=(key, cert), digest="sha256", src=image, nest=False, stamp=None, legacy=False,
             authority=(tsa_key, tsa)):
        out = os.path.join(cases, name)
        argv = ["osslsigncode", "sign", "-certs", signer[1], "-key", signer[0], "-h", digest, "-n", "Velmo Program",
                "-in", src, "-out", out]
        if nest:
            argv.insert(2, "-nest")
        if stamp is not None:
            argv += ["-TSA-certs", authority[1], "-TSA-key", authority[0], "-TSA-time", str(stamp)]
        if legacy:
            argv += ["-t", legacy_url]
        run(argv, check=True)
        return out

    intact = sign("intact.exe")
    stamped = sign("stamped.exe", stamp=1700000000)
    code = os.path.join(cases, "code.exe")
    offset = 0x200
    flip(intact, code, offset)
    # The signed digest rewritten to the digest of the changed code:
    # osslsigncode's own computation of it.
    rewritten = os.path.join(cases, "rewritten.exe")
    computed = re.search(r"Calculated message digest\s*:\s*([0-9A-Fa-f]+)",
                         run(["osslsigncode", "verify", "-in", code, "-CAfile", root]).stdout).group(1)
    data = open(code, "rb").read()
    signed = octet_strings(work, code, 32)[0]
    open(rewritten, "wb").write(data[:signed] + bytes.fromhex(computed) + data[signed + 32:])
    value = flip(intact, os.path.join(cases, "value.exe"), octet_strings(work, intact, 256)[0] + 100)
    attribute = os.path.join(cases, "attribute.exe")
    data = open(intact, "rb").read()
    open(attribute, "wb").write(data.replace(b"Velmo Program", b"Velmo Prograx", 1))
    # The second RSA signature value of a stamped file is the time-stamping authority's.
    token = flip(stamped, os.path.join(cases, "token.exe"), octet_strings(work, stamped, 256)[1] + 100)
    # A PKCS#9 countersignature, and its own signature value flipped.
    countersigned = sign("countersigned.exe", legacy=True)
    counter = flip(countersigned, os.path.join(cases, "counter.exe"), octet_strings(work, countersigned, 256)[1] + 100)
    server.shutdown()
    first = sign("first.exe", digest="sha1")
    nested = sign("nested.exe", src=first, nest=True)
    nested_broken = flip(nested, os.path.join(cases, "nested-broken.exe"), octet_strings(work, nested, 256)[1] + 100)
    expired = sign("expired.exe", signer=(old_key, old_cert))
    expired_stamped = sign("expired-stamped.exe", signer=(old_key, old_cert), stamp=1579000000)
    # A timestamp from its validity, but by an authority that is not trusted: its time does not count.
    stranger_stamped = sign("stranger-stamped.exe", signer=(old_key, old_cert), stamp=1579000000, authority=stranger)

    # The same signatures in BER, as some signing tools write them: their
    # records must be those of the DER.
    ber_forms = []
    for der_form in (intact, stamped, nested):
        ber_forms.append((der_form, os.path.join(cases, "ber-" + os.path.basename(der_form))))
        with_table(der_form, ber_forms[-1][1], ber_of(work, der_form))
    ber_intact, ber_stamped, ber_nested = (b for _, b in ber_forms)

    table = [
        # file, --trust, signature_intact, signature_trusted, a reason's words
        (intact, root, True, True, "builds to CN=Velmo Test Root"),
        (stamped, root, True, True, "its timestamp's time"),
        (code, root, False, False, "the file's digest does not match"),
        (rewritten, root, False, False, "messageDigest attribute is not the digest"),
        (value, root, False, False, "signature over its authenticated attributes does not verify"),
        (attribute, root, False, False, "signature over its authenticated attributes does not verify"),
        (token, root, False, False, "RFC 3161 token's signature does not verify"),
        (countersigned, root, True, True, "its timestamp's time"),
        (counter, root, False, False, "its countersignature does not verify: its signature over its authenticated"),
        (nested, root, True, True, "all 2 signatures verify"),
        (nested_broken, root, False, False, "signature over its authenticated attributes does not verify"),
        (ber_intact, root, True, True, "builds to CN=Velmo Test Root"),
        (ber_stamped, root, True, True, "its timestamp's time"),
        (ber_nested, root, True, True, "all 2 signatures verify"),
        (intact, other_root, True, False, "unable to get local issuer certificate"),
        (expired, root, True, False, "certificate has expired now"),
        (expired_stamped, root, True, True, "at 2020-01-14T11:06:40Z, its timestamp's time"),
        (stranger_stamped, root, True, False, "expired now (its timestamp's authority does not chain"),
    ]
    for path, trust, want_intact, want_trusted, words in table:
        out = run([scan, "--format", "jsonl", "--fields", "signatures,hardening", "--verify-signature", "--trust",
                   trust, path])
        checks = json.loads(out.stdout)["hardening"]
        got = (checks["signature_intact"]["verdict"], checks["signature_trusted"]["verdict"])
        reasons = checks["signature_intact"]["reason"] + " | " + checks["signature_trusted"]["reason"]
        name = f"{os.path.basename(path)} --trust {os.path.basename(trust)}"
        if got != (want_intact, want_trusted) or words not in reasons:
            failures.append(f"{name}: intact, trusted {got}, not {(want_intact, want_trusted)}: {reasons}")
        if not checks["signed"]["verdict"] or "not verified" in checks["signed"]["reason"]:
            failures.append(f"{name}: signed says {checks['signed']}")
        # osslsigncode's verdict on each signature and timestamp (its exit
        # status passes a file whose nested signature fails, or whose
        # timestamp does).
        ossl = run(["osslsigncode", "verify", "-in", path, "-CAfile", trust, "-TSA-CAfile", root])
        text = ossl.stdout + ossl.stderr
        ossl_ok = ("Signature verification: ok" in text and "Signature verification: failed" not in text and
                   "MISMATCH" not in text)
        if ossl_ok != want_trusted:
            failures.append(f"{name}: osslsigncode verify says {ossl_ok}, velmo-scan says {got}")
        # The text form says it in words.
        text = run([scan, "--fields", "signatures", "--verify-signature", path]).stdout
        if want_intact == ("does not verify" in text or "does not match" in text):
            failures.append(f"{name}: the text form says\n{text}")
        # --require signature_intact gates on it; `signed` alone does not.
        gate = run([scan, "--require", "signature_intact", "--verify-signature", path]).returncode
        if gate != (0 if want_intact else 3):
            failures.append(f"{name}: --require signature_intact exits {gate}")
    for der_form, ber_form in ber_forms:
        wanted, got = (record(scan, p)["signatures"]["certificates"][0]["authenticode"] for p in (der_form, ber_form))
        if der_of(ber_form)[0][1] != 0x80 or got != wanted:
            failures.append(f"{ber_form}: {got}, in DER {wanted}")
    # `signed` passes a file that does not verify, and says so once; the
    # signatures' checks are asked for only with what judges them.
    usage = [
        (["--require", "signed", "--verify-signature", code], 0, "--require signature_intact asks that it verify"),
        (["--require", "signature_intact", code], 2, "--require signature_intact goes with --verify-signature"),
        (["--require", "signature_trusted", "--verify-signature", code], 2, "signature_trusted goes with --trust"),
        (["--trust", root, code], 2, "--trust goes with --verify-signature"),
        (["--verify-signature", "--trust", image, code], 2, "holds no PEM certificate"),
    ]
    for argv, status, words in usage:
        out = run([scan, "-f", "jsonl"] + argv)
        if out.returncode != status or words not in out.stderr:
            failures.append(f"{argv}: exit {out.returncode}, not {status}: {out.stderr}")
    return len(table) + len(usage) + len(ber_forms)


def der(tag, body):
    """A DER element (the test's own fixture writer: the SignedData's parts are openssl's)."""
    n = len(body)
    length = bytes([n]) if n < 0x80 else bytes([0x80 | ((n.bit_length() + 7) // 8)]) + n.to_bytes((n.bit_length() + 7) // 8, "big")
    return bytes([tag]) + length + body


def indefinite(tag, body):
    """A BER element of indefinite length: its content runs to the end-of-contents octets 00 00."""
    return bytes([tag]) + b"\x80" + body + b"\x00\x00"


def ber_of(work, path):
    """The PKCS#7 of `path` in BER: the ContentInfo, its [0], the SignedData and the SignedData's constructed
    parts given indefinite lengths, only their tag and length octets changed (what lies inside them, the
    certificates, signer infos and signed content, is kept as signed)."""
    parts = elements(work, path)

    def rewrap(o, d, b):
        if d > 3 or not b[0] & 0x20:
            return b
        return indefinite(b[0], b"".join(rewrap(*e) for e in parts if e[1] == d + 1 and o < e[0] < o + len(b)))

    return rewrap(*parts[0])


def elements(work, path):
    """The PKCS#7's elements as openssl asn1parse finds them: [(offset, depth, bytes)]."""
    data, _ = der_of(path)
    pkcs7 = os.path.join(work, "parts.der")
    open(pkcs7, "wb").write(data)
    out = run(["openssl", "asn1parse", "-inform", "DER", "-in", pkcs7]).stdout
    return [(int(o), int(d), data[int(o):int(o) + int(h) + int(n)]) for o, d, h, n in
            re.findall(r"^\s*(\d+):d=(\d+)\s+hl=(\d+)\s+l=\s*(\d+)", out, re.M)]


def with_table(src, dst, *pkcs7s):
    """`src` with its certificate table replaced by WIN_CERTIFICATEs holding the `pkcs7s`."""
    data = bytearray(open(src, "rb").read())
    pe = struct.unpack_from("<I", data, 0x3C)[0]
    magic = struct.unpack_from("<H", data, pe + 24)[0]
    entry = pe + 24 + (96 if magic == 0x10B else 112) + 4 * 8
    at, _ = struct.unpack_from("<II", data, entry)
    blob = b""
    for pkcs7 in pkcs7s:
        blob += struct.pack("<IHH", 8 + len(pkcs7), 0x0200, 0x0002) + pkcs7
        blob += bytes(-len(blob) % 8)
    struct.pack_into("<II", data, entry, at, len(blob))
    open(dst, "wb").write(bytes(data[:at]) + blob)


def hostile_case(scan, work, signed, failures):
    """A SignedData of thousands of certificates and signer infos (the bounds: its record says so, at once)."""
    parts = elements(work, signed)
    # Below the SignedData (depth 2): version, digest algorithms, content,
    # the certificates' [0] and the signer infos' SET, at depth 3.
    top = [(o, b) for o, d, b in parts if d == 3]
    version, algorithms, content = top[0][1], top[1][1], top[2][1]

    def first_inside(o, b):
        return [e for p, d, e in parts if d == 4 and o < p < o + len(b)][0]

    cert, signer = first_inside(*top[3]), first_inside(*top[-1])
    certificates, signers = 8000, 20000
    signed_data = der(0x30, version + algorithms + content + der(0xA0, cert * certificates) +
                      der(0x31, signer * signers))
    pkcs7 = der(0x30, der(0x06, bytes.fromhex("2a864886f70d010702")) + der(0xA0, signed_data))
    hostile = os.path.join(work, "hostile.exe")
    with_table(signed, hostile, pkcs7)
    r = record(scan, hostile)
    a = r["signatures"]["certificates"][0]["authenticode"]
    want = f"SignedData of {signers} signer infos and {certificates} certificates, past the bounds"
    if not a["reason"] or want not in a["reason"]:
        failures.append(f"{hostile}: {a}")
    # Elements in the thousands elsewhere: digest algorithms named again and again.
    algorithm = [e for o, d, e in parts if d == 4 and top[1][0] < o < top[1][0] + len(top[1][1])][0]
    many = os.path.join(work, "many-algorithms.exe")
    with_table(signed, many, der(0x30, der(0x06, bytes.fromhex("2a864886f70d010702")) + der(0xA0, der(
        0x30, version + der(0x31, algorithm * 70000) + content + top[3][1] + top[-1][1]))))
    a = record(scan, many)["signatures"]["certificates"][0]["authenticode"]
    if not a["reason"] or "of more than 65536 DER elements" not in a["reason"]:
        failures.append(f"{many}: {a}")
    # BER: an indefinite length never ended, on its own and nested deeper
    # than the count descends; indefinite lengths a million times over,
    # side by side and nested; sets of indefinite length past the bounds
    # of signer infos and certificates (counted there too).
    oid = der(0x06, bytes.fromhex("2a864886f70d010702"))

    def ber_signed_data(algorithms_set, certificates=top[3][1], signer_infos=top[-1][1]):
        return indefinite(0x30, oid + indefinite(0xA0, indefinite(0x30, version + algorithms_set + content +
                                                                        certificates + signer_infos)))

    ber = [
        ("ber-signers", ber_signed_data(algorithms, indefinite(0xA0, cert * 65), indefinite(0x31, signer * 17)),
         "SignedData of 17 signer infos and 65 certificates, past the bounds"),
        ("unterminated", ber_of(work, signed)[:-8], "not a DER PKCS#7 structure"),
        ("unterminated-deep", ber_signed_data(indefinite(0x31, b"\x30\x80" * 1000)), "not a DER PKCS#7 structure"),
        ("ber-many", der(0x30, oid + der(0xA0, der(0x30, version + indefinite(0x31, b"\x30\x80\x00\x00" * 1000000) +
                                                   content + top[3][1] + top[-1][1]))),
         "of more than 65536 DER elements"),
        ("ber-deep", ber_signed_data(indefinite(0x31, b"\x30\x80" * 300000 + b"\x00\x00" * 300000)),
         "of more than 65536 DER elements"),
    ]
    for name, pkcs7, words in ber:
        path = os.path.join(work, name + ".exe")
        with_table(signed, path, pkcs7)
        a = record(scan, path)["signatures"]["certificates"][0]["authenticode"]
        if not a["reason"] or words not in a["reason"]:
            failures.append(f"{path}: {a}")
    # A whole signature, and beside it a PKCS_SIGNED_DATA entry that is none:
    # not every signature verifies.
    beside = os.path.join(work, "beside.exe")
    with_table(signed, beside, der_of(signed)[0], b"\x30\x03\x02\x01\x01")
    checks = json.loads(run([scan, "-f", "jsonl", "--fields", "hardening", "--verify-signature", beside]).stdout)
    intact = checks["hardening"]["signature_intact"]
    if intact["verdict"] is not False or "a signature cannot be decoded: not a DER PKCS#7" not in intact["reason"]:
        failures.append(f"{beside}: {intact}")
    # One of the bounds, and the signature still decodes and verifies.
    within = os.path.join(work, "within.exe")
    with_table(signed, within, der(0x30, der(0x06, bytes.fromhex("2a864886f70d010702")) + der(0xA0, der(
        0x30, version + algorithms + content + der(0xA0, cert * 64) + der(0x31, signer * 16)))))
    a = record(scan, within)["signatures"]["certificates"][0]["authenticode"]
    if a["reason"] or len(a["signers"]) != 16 or not all(s["signature_verifies"] for s in a["signers"]):
        failures.append(f"{within}: {a}")
    return 4 + len(ber)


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
                if (text.count("(the file's digest)"), text.count("(does not match: the file's digest is ")) != (matched, differ):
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
        cases += verdict_cases(scan, work, images[0], failures)
        cases += hostile_case(scan, work, os.path.join(work, "verdicts", "intact.exe"), failures)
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
