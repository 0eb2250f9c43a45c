"""velmo.scan and velmo.scan_bytes against velmo-scan's own JSON lines."""

import array
import json
import os
import subprocess
import sys

import pytest

import velmo

SCAN = os.environ["VELMO_SCAN"]
SAMPLES = os.environ["VELMO_SAMPLES"]
TEST_IMAGES = os.environ["VELMO_TEST_IMAGES"]
CORPUS = os.environ.get("VELMO_CORPUS_DIR", "")
SOURCE = os.environ["VELMO_SOURCE_DIR"]
SIGNED = os.path.join(SOURCE, "scan", "tests", "signed")


def cli_records(paths, *args):
    done = subprocess.run([SCAN, "--format", "jsonl", *args, "--", *paths], capture_output=True, check=False)
    assert done.returncode in (0, 1), done.stderr
    return [json.loads(line) for line in done.stdout.decode().split("\n")[:-1]]


def inputs():
    paths = [SAMPLES, TEST_IMAGES, SIGNED, os.path.join(SAMPLES, "no such file.exe")]
    if os.path.isdir(CORPUS):
        paths.append(CORPUS)
    return paths


@pytest.mark.parametrize("options, args", [
    ({}, []),
    ({"jobs": 1}, ["--jobs", "1"]),
    ({"jobs": 6, "fields": "all", "checksum": True}, ["--jobs", "6", "--fields", "all", "--checksum"]),
    ({"fields": ["file_header", "imports", "version"]}, ["--fields", "file_header,imports,version"]),
    ({"fields": "signatures", "verify_signature": True}, ["--fields", "signatures", "--verify-signature"]),
    ({"images_only": True}, ["--images-only"]),
    ({"fields": "headers,,debug"}, ["--fields", "headers,,debug"]),  # empty names skipped, as --fields skips them
])
def test_records_are_the_programs_json_lines(options, args):
    expected = cli_records(inputs(), *args)
    got = list(velmo.scan(inputs(), **options))
    assert len(got) == len(expected)
    for g, e in zip(got, expected):
        assert g == e, e["path"]
    # The same types too (True == 1 in Python), and the keys in the same order.
    assert [json.dumps(g) for g in got] == [json.dumps(e) for e in expected]
    lines = list(velmo.scan_lines(inputs(), **options))
    assert [json.loads(line) for line in lines] == expected


def test_a_file_that_cannot_be_read_gives_a_record_with_its_status(tmp_path):
    missing = str(tmp_path / "gone.exe")
    text = tmp_path / "notes.txt"
    text.write_text("not an image")
    records = list(velmo.scan([missing, text]))
    assert [r["path"] for r in records] == [missing, str(text)]
    assert all(r["status"] != "OK" and r["reason"] for r in records)
    assert records == cli_records([missing, str(text)])


def test_paths_of_every_kind_and_names_that_are_not_utf8(tmp_path):
    image = open(os.path.join(SAMPLES, "x64.exe"), "rb").read()
    odd = os.path.join(os.fsencode(tmp_path), b"caf\xe9.exe")
    with open(odd, "wb") as f:
        f.write(image)
    plain = tmp_path / "plain.exe"
    plain.write_bytes(image)
    records = list(velmo.scan([odd, os.fsdecode(odd), plain, str(plain)]))
    expected = cli_records([os.fsdecode(odd), os.fsdecode(odd), str(plain), str(plain)])
    assert records == expected
    assert records[0]["file_header"] == records[2]["file_header"]
    # As velmo-scan writes it: U+FFFD for the byte, and the bytes in path_hex.
    assert records[0]["path"] == os.fsdecode(odd).replace("\udce9", "\ufffd")
    assert bytes.fromhex(records[0]["path_hex"]) == odd
    assert [json.loads(line) for line in velmo.scan_lines([odd, tmp_path])] == \
        cli_records([os.fsdecode(odd), str(tmp_path)])
    assert list(velmo.scan(plain)) == expected[2:3]  # one path alone


def test_a_path_with_a_nul_is_recorded_and_never_opened(tmp_path):
    # The system would open the name before the NUL: plain.exe.
    plain = tmp_path / "plain.exe"
    plain.write_bytes(open(os.path.join(SAMPLES, "x64.exe"), "rb").read())
    with_nul = str(plain) + "\0junk"
    records = list(velmo.scan([plain, with_nul, os.fsencode(with_nul), plain]))
    assert [r["path"] for r in records] == [str(plain), with_nul, with_nul, str(plain)]
    assert [r["status"] for r in records] == ["ok", "ERR_OPEN_FAILED", "ERR_OPEN_FAILED", "ok"]
    assert records[1]["reason"] == "a name with a NUL byte in it, which no path can hold (not opened)"
    assert "file_header" not in records[1]


def test_scan_bytes_gives_the_record_of_a_file_that_holds_them():
    names = [os.path.join(d, n) for d in (SAMPLES, TEST_IMAGES, SIGNED) for n in sorted(os.listdir(d))]
    names = [n for n in names if os.path.isfile(n)]
    if os.path.isdir(CORPUS):
        names += [os.path.join(CORPUS, n) for n in sorted(os.listdir(CORPUS))
                  if os.path.isfile(os.path.join(CORPUS, n))]
    for fields, args in ((None, []), ("all", ["--fields", "all", "--checksum"])):
        expected = cli_records(names, *args)
        for name, want in zip(names, expected):
            data = open(name, "rb").read()
            for form in (data, bytearray(data), memoryview(data)):
                got = velmo.scan_bytes(form, name, fields=fields, checksum=bool(args))
                assert got == want, name


def _views():
    """(label, view, holds_the_image): buffers of every shape, each of whose
    bytes(view) is x64.exe's bytes where holds_the_image says so."""
    image = open(os.path.join(SAMPLES, "x64.exe"), "rb").read()
    padded = image + bytes(-len(image) % 16)
    doubled = bytes(b for pair in zip(image, b"\xff" * len(image)) for b in pair)
    views = [
        ("bytes", image, True),
        ("bytearray, writable", bytearray(image), True),
        ("read-only memoryview", memoryview(image), True),
        ("every other byte", memoryview(doubled)[::2], True),
        ("every other byte, writable", memoryview(bytearray(doubled))[::2], True),
        ("reversed", memoryview(image[::-1])[::-1], True),
        ("reversed, writable", memoryview(bytearray(image[::-1]))[::-1], True),
        ("a reversed image", memoryview(image)[::-1], False),
        ("half the image's bytes", memoryview(image)[::2], False),
        ("2-D, C order", memoryview(padded).cast("B", [len(padded) // 16, 16]), True),
        ("items of 4 bytes", array.array("I", padded), True),
        ("items of 4 bytes, reversed", memoryview(array.array("I", padded[::-1]))[::-1], False),
        ("empty", b"", False),
        ("empty, reversed", memoryview(b"")[::-1], False),
        ("an empty slice with a step", memoryview(image)[5:5:3], False),
    ]
    try:
        import numpy
    except ImportError:
        return views
    square = numpy.frombuffer(padded, dtype=numpy.uint8).reshape(-1, 16)
    views += [
        ("2-D, Fortran order", numpy.asfortranarray(square), True),
        ("2-D, every other column", numpy.repeat(square, 2, axis=1)[:, ::2], True),
        ("2-D of 4-byte items, Fortran order", numpy.asfortranarray(square.view(numpy.uint32)), True),
        ("2-D, rows reversed", square[::-1], False),
    ]
    return views


@pytest.mark.parametrize("label, view, holds_the_image", _views(), ids=[v[0] for v in _views()])
def test_scan_bytes_reads_any_buffer_as_bytes_of_it(label, view, holds_the_image):
    # The record of bytes(view), whatever the view's strides and shape: never
    # the bytes its memory holds beyond or between them.
    copy = bytes(view)
    image = open(os.path.join(SAMPLES, "x64.exe"), "rb").read()
    if holds_the_image:
        assert copy.startswith(image) and not copy[len(image):].strip(b"\0")
    for fields, checksum in ((None, False), ("all", True)):
        want = velmo.scan_bytes(copy, "x.exe", fields=fields, checksum=checksum)
        assert velmo.scan_bytes(view, "x.exe", fields=fields, checksum=checksum) == want
        assert (want["status"] == "ok") == holds_the_image


def test_the_version_is_the_programs():
    banner = subprocess.run([SCAN, "--version"], check=True, capture_output=True, text=True).stdout
    assert banner.splitlines()[0] == f"velmo-scan (Velmo) {velmo.__version__}"
    assert velmo.__version__.count(".") == 2


def test_the_schema_is_the_programs_and_every_record_meets_it():
    jsonschema = pytest.importorskip("jsonschema")
    with open(os.path.join(SOURCE, "scan", "velmo-scan.schema.json"), encoding="utf-8") as f:
        assert velmo.SCHEMA == json.load(f)
    validator = jsonschema.Draft202012Validator(velmo.SCHEMA)
    for record in velmo.scan(inputs(), fields="all", checksum=True):
        validator.validate(record)


@pytest.mark.parametrize("call, error", [
    (lambda: velmo.scan(3), TypeError),
    (lambda: velmo.scan([SAMPLES, 3]), TypeError),
    (lambda: velmo.scan(SAMPLES, jobs="4"), TypeError),
    (lambda: velmo.scan(SAMPLES, jobs=True), TypeError),
    (lambda: velmo.scan(SAMPLES, jobs=0), ValueError),
    (lambda: velmo.scan(SAMPLES, fields="headers,bogus"), ValueError),
    (lambda: velmo.scan(SAMPLES, fields=""), ValueError),
    (lambda: velmo.scan(SAMPLES, fields=", ,"), ValueError),
    (lambda: velmo.scan(SAMPLES, fields=[]), ValueError),
    (lambda: velmo.scan(SAMPLES, fields=[1]), TypeError),
    (lambda: velmo.scan(SAMPLES, checksum="yes"), TypeError),
    (lambda: velmo.scan_lines(SAMPLES, fields="bogus"), ValueError),
    (lambda: velmo.scan_bytes("MZ"), TypeError),
    (lambda: velmo.scan_bytes(b"MZ", name=b"x"), TypeError),
    (lambda: velmo.scan_bytes(12), TypeError),
    (lambda: velmo.scan_bytes(b"MZ", fields="bogus"), ValueError),
])
def test_bad_arguments_are_refused_when_called(call, error):
    with pytest.raises(error):
        call()


def test_a_scan_left_early_stops(tmp_path):
    image = open(os.path.join(SAMPLES, "x86.exe"), "rb").read()
    for i in range(3000):
        (tmp_path / f"{i:05d}.exe").write_bytes(image)
    records = velmo.scan(tmp_path, jobs=4)
    first = next(records)
    assert first["path"] == str(tmp_path / "00000.exe")
    records.close()  # the scan's threads are stopped and joined
    with pytest.raises(StopIteration):
        next(records)
    # Dropped without being closed, mid-scan.
    for _ in range(5):
        it = velmo.scan(tmp_path, jobs=2)
        next(it)
        del it
    assert len(list(velmo.scan(tmp_path, jobs=3))) == 3000


def _holds_open(pid, path):
    fds = f"/proc/{pid}/fd"
    try:
        names = os.listdir(fds)
    except OSError:
        return False
    for n in names:
        try:
            if os.readlink(os.path.join(fds, n)) == path:
                return True
        except OSError:
            pass
    return False


_INTERRUPTED = """
import signal, sys, velmo
signal.signal(signal.SIGINT, signal.default_int_handler)  # even when started with SIGINT ignored
try:
    for record in velmo.{call}([sys.argv[1]], jobs=int(sys.argv[2]), {option}=True):
        pass
except KeyboardInterrupt:
    sys.exit(7)
sys.exit(0)
"""


@pytest.mark.parametrize("call, option, image, jobs", [
    ("scan", "checksum", os.path.join(SAMPLES, "x64.exe"), 1),
    ("scan_lines", "verify_signature", os.path.join(SIGNED, "sha256-timestamped.exe"), 4),
], ids=["scan, checksum", "scan_lines, verify_signature"])
def test_ctrl_c_during_the_read_of_a_huge_file_raises_at_once(tmp_path, call, option, image, jobs):
    # Read whole, a sparse image of 40 GiB takes tens of seconds; Ctrl-C
    # (SIGINT) gives it up and raises KeyboardInterrupt within moments. The
    # bound is generous for a loaded machine, and far below a whole read.
    if not os.path.isdir("/proc/self/fd"):
        pytest.skip("no /proc to see what the scan holds open")
    import signal
    import time
    huge = tmp_path / "huge.exe"
    huge.write_bytes(open(image, "rb").read())
    os.truncate(huge, 40 << 30)
    if os.stat(huge).st_blocks * 512 > 64 << 20:
        pytest.skip("the scratch folder's file system has no sparse files")
    child = subprocess.Popen([sys.executable, "-c", _INTERRUPTED.format(call=call, option=option), str(huge),
                              str(jobs)])
    try:
        deadline = time.monotonic() + 60
        while not _holds_open(child.pid, os.path.realpath(huge)) and time.monotonic() < deadline:
            time.sleep(0.002)
        assert child.poll() is None, "the scan ended before it was interrupted"
        time.sleep(0.3)  # well into the file
        signalled = time.monotonic()
        child.send_signal(signal.SIGINT)
        status = child.wait(timeout=120)
        took = time.monotonic() - signalled
    finally:
        if child.poll() is None:
            child.kill()
            child.wait()
    assert status == 7, "no KeyboardInterrupt"
    assert took < 10, f"KeyboardInterrupt came {took:.1f} s after Ctrl-C"


def test_the_readmes_three_lines_give_a_data_frame():
    readme = open(os.path.join(SOURCE, "README.md"), encoding="utf-8").read()
    block = readme[readme.index("```python\nimport velmo, pandas\n") + len("```python\n"):]
    block = block[:block.index("```")]
    assert len(block.strip().split("\n")) == 3
    wine = "/usr/lib/x86_64-linux-gnu/wine"
    if not os.path.isdir(wine):
        pytest.skip(f"{wine} (Debian's wine64) is not installed")
    names = {}
    exec(block, names)
    frame = names["frame"]
    expected = cli_records([wine], "--jobs", "8", "--fields", "headers,imports,version")
    assert list(frame["path"]) == [r["path"] for r in expected]
    assert "file_header.Machine_name" in frame.columns and "imports.imphash" in frame.columns


@pytest.mark.parametrize("line", [
    '{}', '[]', '{"a":[]}', '{"a":{},"b":[{}]}',
    '{"n":0,"m":18446744073709551615,"big":18446744073709551616,"neg":-9223372036854775808,"neg2":-12}',
    '{"f":1.5,"e":1e3}', '{"t":true,"f":false,"z":null,"one":1}',
    '{"s":"tab\\there \\"quoted\\" back\\\\slash \\u0001 \\u00e9 \\u20ac \\ud83d\\ude00 \\/"}',
    '{"lone":"\\ud800"}', '{"k":"caf\u00e9 \u2028 \u0085 \U0001f600"}', '{"dup":1,"dup":2}',
    '{"deep":' + '[' * 40 + ']' * 40 + '}', '{"bad":01}', '{"space": 1}', '"just a string"', '17',
    # Strings read eight bytes at a time: what stops the scan lies past the first words.
    '{"long":"abcdefghijklmnopqrstuvwxyz0123456789ABCDEFGHIJKLMNOPQRSTUVWXYZ"}',
    '{"q":"abcdefgh\\"ijklmnop","b":"abcdefghijklmno\\\\p","e":"abcdefg\u00e9\u00e9\u00e9\u00e9"}',
    '{"ctl":"abcdefghij\x01kl"}', '{"ctl":"abcdefghijklmnop\x1f"}', '{"cut":"abcdefghijklmnop',
    # Lists, nested, with an item left to json.loads or not JSON in the middle.
    '{"a":[1,"x",[2,[3,"y"]],{"k":[]}],"b":[1,2.5,3],"c":[[],[[]]]}', '{"a":[1,"x",01]}', '[1,2,',
])
def test_the_module_makes_what_json_loads_makes(line):
    try:
        want = json.loads(line)
    except ValueError:
        with pytest.raises(ValueError):  # not JSON: json.loads's own error
            velmo._velmo.objects_of_lines(line + "\n")
        return
    got = velmo._velmo.objects_of_lines(line + "\n" + line + "\n")
    assert len(got) == 2
    for g in got:
        assert g == want and json.dumps(g) == json.dumps(want)
        if isinstance(want, dict):
            assert list(g) == list(want)
