"""velmo.frame and velmo.read_csv against velmo.scan's records and velmo-scan's CSV."""

import glob
import json
import os
import subprocess
import sys
import threading

import pandas as pd
import pytest

import velmo

SCAN = os.environ["VELMO_SCAN"]
SAMPLES = os.environ["VELMO_SAMPLES"]
TEST_IMAGES = os.environ["VELMO_TEST_IMAGES"]
CORPUS = os.environ.get("VELMO_CORPUS_DIR", "")
WINE = "/usr/lib/x86_64-linux-gnu/wine/x86_64-windows"


def inputs(tmp_path):
    paths = sorted(glob.glob(os.path.join(SAMPLES, "*"))) + sorted(glob.glob(os.path.join(TEST_IMAGES, "*")))
    if os.path.isdir(CORPUS):
        paths += sorted(glob.glob(os.path.join(CORPUS, "*")))
    paths += sorted(glob.glob(os.path.join(WINE, "*.dll")))[:60]
    text = tmp_path / "notes.txt"
    text.write_text("not an image\n")
    return paths + [str(text), str(tmp_path / "no such file.exe"), str(tmp_path) + "/a\0b.exe"]


def flat(record, prefix=""):
    """The scalar values of a record by the names json_normalize gives them;
    lists of names joined by "|" (None for none), and [] for an empty list,
    which may be of names or of objects."""
    out = {}
    for key, value in record.items():
        name = prefix + key
        if isinstance(value, dict):
            out.update(flat(value, name + "."))
        elif isinstance(value, list):
            if not value:
                out[name] = []
            elif all(isinstance(v, str) for v in value):
                out[name] = "|".join(value)
        else:
            out[name] = value
    return out


def cells(series):
    """A column's values as Python objects, None where missing; times as the records write them."""
    if str(series.dtype).startswith("datetime64"):
        return [None if pd.isna(v) else v.strftime("%Y-%m-%dT%H:%M:%SZ") for v in series]
    return [None if pd.isna(v) else (v.item() if hasattr(v, "item") else v) for v in series.astype(object)]


@pytest.mark.parametrize("fields", [None, "headers", "all"])
def test_the_images_table_is_json_normalize_of_the_records(tmp_path, fields):
    paths = inputs(tmp_path)
    records = list(velmo.scan(paths, fields=fields))
    got = velmo.frame(paths, fields=fields)
    normalized = pd.json_normalize(records, sep=".")
    flats = [flat(r) for r in records]
    # Its columns: json_normalize's, less those that hold a list of objects
    # or an object (a part that is null where it cannot be read).
    scalar = {name for f in flats for name, v in f.items() if v != []}
    # A part that is null where it cannot be read is an object elsewhere.
    scalar -= {name for name in scalar if any(other.startswith(name + ".") for other in scalar)}
    # A part that is null in every record (no Go program among the inputs)
    # is a column of None in json_normalize, and none in the frame, which
    # makes columns of values only.
    parts = {key for key, node in velmo.SCHEMA["properties"].items() if "object" in node.get("type", [])}
    scalar -= {name for name in scalar if name in parts and all(f.get(name) is None for f in flats)}
    # A list that is empty in every record: a list of objects is no
    # column, one of names a column without values.
    empty = {name for f in flats for name, v in f.items() if v == []} - scalar
    for name in empty & set(got.columns):
        assert str(got[name].dtype) == "category" and got[name].isna().all()
    # (json_normalize puts a record's values ahead of those of its objects;
    # the frame keeps the record's order.)
    assert sorted(c for c in got.columns if c not in empty) == sorted(c for c in normalized.columns if c in scalar)
    assert len(got) == len(records)
    for name in scalar:
        assert cells(got[name]) == [None if f.get(name) == [] else f.get(name) for f in flats], name
    # Typed as the schema says, nothing as float or object.
    allowed = {"UInt64", "Int64", "boolean", "string", "category", "datetime64[ns, UTC]"}
    assert {str(t) for t in got.dtypes} <= allowed
    for name, dtype in [("path", "string"), ("status", "category"), ("file_size", "UInt64"),
                        ("file_header.Machine", "UInt64"), ("file_header.Machine_name", "category"),
                        ("file_header.TimeDateStamp_utc", "datetime64[ns, UTC]"),
                        ("optional_header.ImageBase", "UInt64"), ("file_header.Characteristics_flags", "category")]:
        assert str(got[name].dtype) == dtype, name
    if fields != "headers":
        assert str(got["hardening.nx.verdict"].dtype) == "boolean"


def test_files_that_cannot_be_read_are_rows_with_their_status(tmp_path):
    paths = inputs(tmp_path)[-3:] + [os.path.join(SAMPLES, "x64.exe")]
    got = velmo.frame(paths)
    assert list(got["path"]) == paths
    assert list(got["status"]) == ["ERR_NOT_AN_IMAGE", "ERR_OPEN_FAILED", "ERR_OPEN_FAILED", "ok"]
    assert got["reason"][:3].notna().all() and pd.isna(got["reason"][3])
    assert got["file_header.Machine"][:3].isna().all() and got["file_header.Machine"][3] == 0x8664


@pytest.mark.parametrize("table", ["sections", "data_directories", "imports", "resources", "anomalies"])
def test_the_lists_tables_are_the_programs_csv_tables(tmp_path, table):
    paths = inputs(tmp_path)[:-1]  # no NUL in a command line
    got = velmo.frame(paths, table=table)
    out = tmp_path / "table.csv"
    with open(out, "wb") as f:
        done = subprocess.run([SCAN, "--format", "csv", "--table", table, "--", *paths], stdout=f,
                              stderr=subprocess.DEVNULL, check=False)
    assert done.returncode in (0, 1)
    expected = velmo.read_csv(out, table=table)
    if table == "sections":
        # An empty cell of CSV is a missing value; a section's Name may be empty text.
        expected["Name"] = expected["Name"].fillna("")
    if table == "imports":
        # So may a function's name, of an import by name (an ordinal's has none).
        expected["name"] = expected["name"].mask(expected["name"].isna() & expected["ordinal"].isna(), "")
    assert len(got) > len(paths)
    if table == "imports":
        # Columns in the order first met: an import by ordinal comes after the first by name.
        assert sorted(got.columns) == sorted(expected.columns)
        got = got[list(expected.columns)]
        assert set(got["directory"]) == {"imports", "delay_imports"}
    if table == "anomalies":
        # The frame's rows also carry their place in the record's list.
        assert list(got.columns) == ["path", "index"] + list(expected.columns[1:])
        got = got[list(expected.columns)]
    if table == "resources":
        # IDs and names both met, each in its column.
        assert got["type"].notna().any() and got["type"].isna().any()
    assert list(got.columns) == list(expected.columns)
    pd.testing.assert_frame_equal(got, expected, check_categorical=False)
    # The rows join the images table on path.
    images = velmo.frame(paths, fields="file_header")
    joined = got.merge(images[["path", "file_header.Machine"]], on="path", how="left")
    assert joined["file_header.Machine"].notna().all()


def test_read_csv_types_every_column_and_matches_the_frame(tmp_path):
    paths = inputs(tmp_path)[:-1]
    out = tmp_path / "images.csv"
    with open(out, "wb") as f:
        subprocess.run([SCAN, "--format", "csv", "--fields", "all", "--", *paths], stdout=f, check=False)
    csv = velmo.read_csv(out)
    assert len(csv) == len(paths)
    assert not [c for c, t in csv.dtypes.items() if str(t) in ("float64", "object")]
    frame = velmo.frame(paths, fields="all")
    for csv_name, frame_name in [("Machine", "file_header.Machine"), ("Machine_name", "file_header.Machine_name"),
                                 ("TimeDateStamp_utc", "file_header.TimeDateStamp_utc"), ("status", "status"),
                                 ("ImageBase", "optional_header.ImageBase"),
                                 ("Characteristics_flags", "file_header.Characteristics_flags"),
                                 ("nx", "hardening.nx.verdict"), ("imports_imphash", "imports.imphash")]:
        assert str(csv[csv_name].dtype) == str(frame[frame_name].dtype), csv_name
        assert cells(csv[csv_name]) == cells(frame[frame_name]), csv_name


def test_fields_choose_the_columns_read():
    x64 = os.path.join(SAMPLES, "x64.exe")
    got = velmo.frame([x64], fields="file_header")
    assert {c.split(".")[0] for c in got.columns} <= {"path", "status", "file_size", "file_header", "zero_filled",
                                                       "schema_version"}
    assert "file_header.Machine" in got.columns
    whole = velmo.frame([x64])
    pd.testing.assert_frame_equal(got, whole[list(got.columns)])
    assert "hardening.nx.verdict" not in got.columns


def test_columns_of_crafted_lines():
    # Escapes, a name list, a time, a missing value and a value of the wrong type.
    from velmo import _frame_columns, _velmo
    layout = _frame_columns.TABLES["images"]
    lines = ('{"path":"caf\\u00e9 \\ud83d\\ude00\\n\\"x\\"","status":"ok","file_header":{"Machine":332,'
             '"TimeDateStamp_utc":"2023-11-14T22:13:20Z","Characteristics_flags":["DLL","SYSTEM"]}}\n'
             '{"path":"b","status":"ERR_OPEN_FAILED","reason":"gone","file_header":{"Characteristics_flags":[]}}\n')
    from velmo import _frames
    got = _frames.frame_of_columns(_velmo.frame_columns_of_lines(lines, layout))
    assert list(got["path"]) == ['caf\u00e9 \U0001F600\n"x"', "b"]
    assert cells(got["file_header.Machine"]) == [332, None]
    assert cells(got["file_header.TimeDateStamp_utc"]) == ["2023-11-14T22:13:20Z", None]
    assert cells(got["file_header.Characteristics_flags"]) == ["DLL|SYSTEM", None]
    assert cells(got["reason"]) == [None, "gone"]
    for bad in ('{"path":"a","file_size":"12"}\n', '{"path":"a","file_size":-1}\n', '{"path":"a"\n',
                '{"path":"a","file_size":1.5}\n', '{"path":"a","file_size":18446744073709551616}\n'):
        with pytest.raises(ValueError):
            _velmo.frame_columns_of_lines(bad, layout)


@pytest.mark.parametrize("call, error, words", [
    (lambda: velmo.frame(SAMPLES, table="bogus"), ValueError,
     "images, sections, data_directories, imports, exports, resources"),
    (lambda: velmo.frame(SAMPLES, table=3), TypeError, "table"),
    (lambda: velmo.frame(SAMPLES, fields="bogus"), ValueError, "bogus"),
    (lambda: velmo.frame(SAMPLES, jobs=0), ValueError, "jobs"),
    (lambda: velmo.read_csv("x.csv", table="bogus"), ValueError, "images, sections, data_directories"),
])
def test_bad_arguments_are_refused(call, error, words):
    with pytest.raises(error, match=words):
        call()


def test_the_interpreter_runs_other_threads_while_the_columns_are_made():
    # The scan and the builder hold no lock of the interpreter's, nor does
    # the call while it waits for them: a thread of Python code runs on
    # through the middle of the call.
    import time
    from velmo import _frame_columns, _velmo
    layout = _frame_columns.TABLES["images"]
    paths = [os.fsencode(os.path.join(SAMPLES, "x64.exe"))] * 100000
    stamps = []
    done = threading.Event()

    def stamp():
        while not done.is_set():
            stamps.append(time.perf_counter())
            sum(range(200))

    thread = threading.Thread(target=stamp)
    thread.start()
    try:
        start = time.perf_counter()
        _velmo.frame_columns(paths, 1, "all", True, False, False, False, layout)
        end = time.perf_counter()
    finally:
        done.set()
        thread.join()
    assert end - start > 0.2, "too short a call to tell"
    middle = [t for t in stamps if start + (end - start) / 4 < t < end - (end - start) / 4]
    assert len(middle) > 100


_INTERRUPTED = """
import signal, sys, velmo
signal.signal(signal.SIGINT, signal.default_int_handler)
try:
    velmo.frame([sys.argv[1]], jobs=1, checksum=True)
except KeyboardInterrupt:
    sys.exit(7)
sys.exit(0)
"""


def test_ctrl_c_stops_the_frame(tmp_path):
    # A sparse image of 40 GiB, read whole for its checksum, takes tens of seconds.
    import signal
    import time
    huge = tmp_path / "huge.exe"
    huge.write_bytes(open(os.path.join(SAMPLES, "x64.exe"), "rb").read())
    os.truncate(huge, 40 << 30)
    if os.stat(huge).st_blocks * 512 > 64 << 20:
        pytest.skip("the scratch folder's file system has no sparse files")
    child = subprocess.Popen([sys.executable, "-c", _INTERRUPTED, str(huge)])
    try:
        time.sleep(1.5)  # pandas imported, the file being read
        assert child.poll() is None, "the frame was made before it was interrupted"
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


def test_the_session_of_the_python_page_runs_as_written():
    source = os.environ["VELMO_SOURCE_DIR"]
    page = open(os.path.join(source, "docs", "python.md"), encoding="utf-8").read()
    start = page.index("```python\nimport velmo\n\nimages = velmo.frame(")
    block = page[start + len("```python\n"):]
    block = block[:block.index("```")]
    if not os.path.isdir(WINE):
        pytest.skip(f"{WINE} (Debian's wine64) is not installed")
    names = {}
    exec(block, names)
    images, joined = names["images"], names["joined"]
    assert len(images) == len(os.listdir(WINE)) and names["nx"].sum() == len(images)
    assert set(joined["path"]) <= set(images["path"])
    assert joined["Characteristics_flags"].str.contains("MEM_WRITE").all()
    # The imports table joined to the images table: kernel32 imports CreateRemoteThread from kernelbase.
    remote = names["remote_threads"]
    assert len(remote) > 0 and remote["file_header.Machine_name"].notna().all()
    assert "kernelbase.dll" in set(remote["dll"].str.lower())


@pytest.mark.parametrize("table,list_path", [("exports", ("exports", "entries")),
                                             ("resources", ("resources", "entries"))])
def test_a_table_of_a_parts_entries_holds_each_entry(tmp_path, table, list_path):
    from velmo import _frame_columns
    # A row per entry of the part's list, in the records' order, its values
    # those of the entry's scalars (a list of names joined by "|").
    paths = inputs(tmp_path)
    part, key = list_path
    got = velmo.frame(paths, table=table)
    expected = []
    for r in velmo.scan(paths, fields=part):
        holder = r.get(part)
        for index, entry in enumerate((holder or {}).get(key) or []):
            row = {"path": r["path"], "index": index}
            row.update({name: value for name, value in flat(entry).items() if value != []})
            # An ID in its column, a name in the column of its texts (a resource's type_name, name_string).
            for id_column, text_column in _frame_columns.TABLES[table]["text_columns"]:
                if isinstance(row.get(id_column), str):
                    row[text_column] = row.pop(id_column)
            expected.append(row)
    assert len(expected) > 100 and len(got) == len(expected)
    for column in got.columns:
        assert cells(got[column]) == [row.get(column) for row in expected], column


def test_read_csv_reads_the_entropies_as_floats_with_the_jsons_values(tmp_path):
    paths = sorted(glob.glob(os.path.join(SAMPLES, "*"))) + sorted(glob.glob(os.path.join(TEST_IMAGES, "*")))
    records = [json.loads(line) for line in subprocess.run(
        [SCAN, "--format", "jsonl", "--fields", "sections,content", "--", *paths], capture_output=True,
        check=False).stdout.decode().splitlines()]
    records = {r["path"]: r for r in records if r["status"] == "ok"}
    for table, fields in (("images", "content"), ("sections", "sections,content")):
        out = tmp_path / (table + ".csv")
        with open(out, "wb") as f:
            subprocess.run([SCAN, "--format", "csv", "--table", table, "--fields", fields, "--", *paths], stdout=f,
                           stderr=subprocess.DEVNULL, check=False)
        csv = velmo.read_csv(out, table=table)
        columns = ("content_entropy", "overlay_entropy") if table == "images" else ("entropy",)
        for column in columns:
            assert str(csv[column].dtype) == "Float64", column
        for _, row in csv.iterrows():
            if row["path"] not in records:
                continue
            content = records[row["path"]]["content"]
            if table == "images":
                want = {"content_entropy": content["entropy"],
                        "overlay_entropy": content["overlay"]["entropy"] if content["overlay"] else None}
            else:
                want = {"entropy": content["sections"][row["index"]]["entropy"]}
            for column, value in want.items():
                got = None if pd.isna(row[column]) else float(row[column])
                assert got == value, (row["path"], column)
