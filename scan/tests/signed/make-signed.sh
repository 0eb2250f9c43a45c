#!/bin/sh
# Makes the signed images of this folder from the samples, with throw-away
# certificates made here and a time-stamping authority of osslsigncode's own
# (osslsigncode 2.6 or later), then forgets the keys. The images are kept,
# not made at test time, so that every build (the Windows one under Wine
# too) decodes the same bytes and gives the same records; their names hold
# what RFC 2253 escapes, characters beyond ASCII, a multi-valued RDN and
# strings of three types.
#   scan/tests/signed/make-signed.sh   (from the top of the source tree)
set -eu
out=scan/tests/signed
rm -f "$out"/*.exe
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

cat > "$work/tsa.cnf" <<'CNF'
[req]
distinguished_name = dn
[dn]
[tsa]
extendedKeyUsage = critical,timeStamping
basicConstraints = CA:FALSE
CNF
cat > "$work/mask.cnf" <<'CNF'
[req]
distinguished_name = dn
string_mask = default
[dn]
CNF

# UTF8Strings: escaped characters, a leading " #", a trailing space, two
# attributes in one RDN.
openssl req -x509 -newkey rsa:2048 -nodes -days 3650 -utf8 -multivalue-rdn \
    -keyout "$work/key.pem" -out "$work/cert.pem" \
    -subj '/C=DE/O=Ünïcode Ölwerke/OU= #leading, "quoted" \+ <trailing>; /CN=Velmo Fixture Signer+UID=fx-1/emailAddress=signer@example.org' \
    2>/dev/null
# PrintableStrings and a BMPString.
openssl req -x509 -newkey rsa:2048 -nodes -days 3650 -utf8 -config "$work/mask.cnf" \
    -keyout "$work/key1.pem" -out "$work/cert1.pem" \
    -subj '/CN=Velmo Fixture SHA-1 Signer/O=Ølstrøm Ωmega/L=Oslo' 2>/dev/null
openssl req -x509 -newkey rsa:2048 -nodes -days 3650 -config "$work/tsa.cnf" -extensions tsa \
    -keyout "$work/tsakey.pem" -out "$work/tsa.pem" -subj '/CN=Velmo Fixture Time Stamps/O=Velmo Tests' 2>/dev/null

osslsigncode sign -certs "$work/cert.pem" -key "$work/key.pem" -h sha256 \
    -TSA-certs "$work/tsa.pem" -TSA-key "$work/tsakey.pem" -TSA-time 1766620800 \
    -in samples/x64.exe -out "$out/sha256-timestamped.exe" >/dev/null
osslsigncode sign -certs "$work/cert1.pem" -key "$work/key1.pem" -h sha1 \
    -in samples/x86.exe -out "$out/sha1.exe" >/dev/null
osslsigncode sign -nest -certs "$work/cert.pem" -key "$work/key.pem" -h sha256 \
    -in "$out/sha1.exe" -out "$out/nested.exe" >/dev/null

python3 - "$out" <<'PY'
import struct, sys
out = sys.argv[1]
data = bytearray(open(f"{out}/sha256-timestamped.exe", "rb").read())
# One byte of the signed bytes changed after signing.
patched = bytearray(data)
patched[0x300] ^= 0xFF
open(f"{out}/patched.exe", "wb").write(patched)
# The certificate table cut short: the file ends inside it.
open(f"{out}/cut.exe", "wb").write(data[:-100])
# A WIN_CERTIFICATE whose length says more than the table holds.
pe = struct.unpack_from("<I", data, 0x3C)[0]
magic = struct.unpack_from("<H", data, pe + 24)[0]
entry = pe + 24 + (96 if magic == 0x10B else 112) + 4 * 8
at, size = struct.unpack_from("<II", data, entry)
liar = bytearray(data)
struct.pack_into("<I", liar, at, size + 8)
open(f"{out}/liar.exe", "wb").write(liar)
PY
