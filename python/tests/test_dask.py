"""velmo.dask on a LocalCluster of worker processes: the CLI's records, none
lost or given twice, even when a worker is killed in the middle."""

import os
import signal
import subprocess

import pandas as pd
import pytest

distributed = pytest.importorskip("distributed")

import velmo.dask  # noqa: E402

SCAN = os.environ["VELMO_SCAN"]
MAKE_TREE = os.environ["VELMO_MAKE_TREE"]
COUNT = 10000


@pytest.fixture(scope="module")
def tree(tmp_path_factory):
    root = tmp_path_factory.mktemp("tree")
    subprocess.run([MAKE_TREE, str(root), str(COUNT)], check=True, stdout=subprocess.DEVNULL)
    paths = sorted(os.path.join(folder, name) for folder, _, names in os.walk(root) for name in names)
    assert len(paths) == COUNT
    return paths


@pytest.fixture(scope="module")
def client():
    cluster = distributed.LocalCluster(n_workers=3, threads_per_worker=1, processes=True, dashboard_address=None)
    with distributed.Client(cluster) as c:
        yield c
    cluster.close()


def cli(paths, *args):
    done = subprocess.run([SCAN, *args, "--files-from", "-"], input="\n".join(paths).encode() + b"\n",
                          capture_output=True, check=False)
    assert done.returncode in (0, 1), done.stderr  # 1: some file is no image
    return done.stdout.decode()


def cli_frame(paths):
    text = cli(paths, "--format", "csv")
    return velmo.dask._frame(text)


def test_the_frame_is_the_programs_csv_typed(tree, client):
    frame = velmo.dask.scan(tree, npartitions=16)
    assert frame.npartitions == 16
    got = frame.compute().reset_index(drop=True)
    expected = cli_frame(tree)
    assert len(got) == COUNT and got["path"].is_unique
    pd.testing.assert_frame_equal(got, expected)
    dtypes = velmo.dask.csv_dtypes()
    assert {c: str(t) for c, t in got.dtypes.items()} == {c: dtypes[c] for c in got.columns}


def test_json_lines_per_partition(tree, client, tmp_path):
    files = velmo.dask.write_json_lines(tree, str(tmp_path / "out"), npartitions=7)
    assert [os.path.basename(f) for f in files] == [f"part-{i:05d}.jsonl" for i in range(7)]
    text = "".join(open(f, encoding="utf-8").read() for f in files)
    assert text == cli(tree, "--format", "jsonl")
    assert not [n for n in os.listdir(tmp_path / "out") if n.endswith(".partial")]


def test_a_bag_keeps_its_partitions_and_fields_choose_the_columns(tree, client):
    import dask.bag as db
    bag = db.from_sequence(tree[:900], npartitions=5)
    frame = velmo.dask.scan(bag, fields="file_header,imports")
    assert frame.npartitions == 5
    got = frame.compute().reset_index(drop=True)
    expected = velmo.dask._frame(cli(tree[:900], "--format", "csv", "--fields", "file_header,imports"))
    pd.testing.assert_frame_equal(got, expected)
    assert "Machine_name" in got.columns and "imports_imphash" in got.columns and "SizeOfImage" not in got.columns
    with pytest.raises(ValueError):
        velmo.dask.scan(tree, fields="bogus")


def test_names_that_are_not_utf8_come_back_as_os_fsdecode_gives_them(tree, client, tmp_path):
    # CSV holds a name's own bytes: the path column has them as os.fsdecode
    # decodes them (os.fsencode gives the name back), every other column
    # what the CLI says of the file, given as bytes, as str, or met in a walk.
    folder = tmp_path / "names"
    folder.mkdir()
    odd = os.path.join(os.fsencode(folder), b"caf\xe9 \xff.exe")
    with open(odd, "wb") as f:
        f.write(open(tree[0], "rb").read())
    plain = str(folder / "plain.exe")
    with open(plain, "wb") as f:
        f.write(open(tree[1], "rb").read())
    paths = [odd, os.fsdecode(odd), plain, str(folder)]
    got = velmo.dask.scan(paths, npartitions=2).compute().reset_index(drop=True)
    listed = b"".join(os.fsencode(p) + b"\n" for p in paths)
    done = subprocess.run([SCAN, "--format", "csv", "--files-from", "-"], input=listed, capture_output=True,
                          check=True)
    expected = velmo.dask._frame(done.stdout.decode("utf-8", "surrogateescape"))
    pd.testing.assert_frame_equal(got, expected)
    assert list(got["path"]) == [os.fsdecode(odd), os.fsdecode(odd), plain, os.fsdecode(odd), plain]
    assert os.fsencode(got["path"][0]) == odd
    files = velmo.dask.write_json_lines(paths, str(tmp_path / "out"), npartitions=2)
    text = "".join(open(f, encoding="utf-8").read() for f in files)
    jsonl = subprocess.run([SCAN, "--format", "jsonl", "--files-from", "-"], input=listed, capture_output=True,
                           check=True)
    assert text == jsonl.stdout.decode()


def _computed_with_a_worker_killed(c, frame):
    """The frame's partitions computed on c's cluster, the busiest worker
    killed once the first has come back."""
    parts = c.compute(frame.to_delayed())
    done = distributed.as_completed(parts)
    next(done)
    busy = [(len(tasks), worker) for worker, tasks in c.processing().items() if tasks]
    assert busy, "no worker was busy when the first partition came back"
    victim = max(busy)[1]
    pid = c.run(os.getpid, workers=[victim])[victim]
    os.kill(pid, signal.SIGKILL)
    got = pd.concat(c.gather(parts), ignore_index=True)
    assert victim not in c.scheduler_info()["workers"]
    return got


def test_a_worker_killed_in_the_middle_loses_no_file(tree):
    # A cluster of its own: one of its workers is killed.
    cluster = distributed.LocalCluster(n_workers=3, threads_per_worker=1, processes=True, dashboard_address=None)
    try:
        with distributed.Client(cluster) as c:
            # Many small partitions, each reading every part of its files,
            # so that the scan is still running when the worker goes.
            frame = velmo.dask.scan(tree, npartitions=200, fields="all")
            got = _computed_with_a_worker_killed(c, frame)
    finally:
        cluster.close()
    assert len(got) == COUNT and got["path"].is_unique
    expected = velmo.dask._frame(cli(tree, "--format", "csv", "--fields", "all"))
    pd.testing.assert_frame_equal(got, expected)


def test_the_local_cluster_of_the_python_page_runs_as_written():
    page = open(os.path.join(os.environ["VELMO_SOURCE_DIR"], "docs", "python.md"), encoding="utf-8").read()
    start = page.index("```python\nimport pathlib\nfrom distributed import Client, LocalCluster\n")
    block = page[start + len("```python\n"):]
    block = block[:block.index("```")]
    wine = "/usr/lib/x86_64-linux-gnu/wine"
    if not os.path.isdir(wine):
        pytest.skip(f"{wine} (Debian's wine64) is not installed")
    names = {}
    try:
        exec(block, names)
        frame = names["frame"].compute().reset_index(drop=True)
    finally:
        if "client" in names:
            cluster = names["client"].cluster
            names["client"].close()
            cluster.close()
    expected = velmo.dask._frame(cli(names["paths"], "--format", "csv"))
    pd.testing.assert_frame_equal(frame, expected)


def test_frame_through_from_map_loses_nothing_when_a_worker_is_killed(tree):
    cluster = distributed.LocalCluster(n_workers=3, threads_per_worker=1, processes=True, dashboard_address=None)
    try:
        with distributed.Client(cluster) as c:
            frame = velmo.dask.frame(tree, npartitions=200, fields="all")
            got = _computed_with_a_worker_killed(c, frame)
            counts = frame[["path", "file_header.Machine_name"]].groupby("file_header.Machine_name").size().compute()
    finally:
        cluster.close()
    assert len(got) == COUNT and got["path"].is_unique and list(got["path"]) == tree
    expected = velmo.frame(tree, fields="all", jobs=1)
    assert list(frame.columns) == list(frame._meta.columns)
    for name in expected.columns:
        if name in got.columns:
            assert got[name].astype(object).fillna("NA").tolist() == expected[name].astype(object).fillna("NA").tolist()
    assert counts.sum() == expected["file_header.Machine_name"].notna().sum()


def test_a_selection_of_columns_reads_only_the_parts_that_hold_them(tree, monkeypatch):
    import dask
    asked = []
    frame_of = velmo.frame

    def recorded(paths, **options):
        asked.append(options["fields"])
        return frame_of(paths, **options)

    monkeypatch.setattr(velmo, "frame", recorded)
    frame = velmo.dask.frame(tree[:300], npartitions=3, fields="all")
    with dask.config.set(scheduler="sync"):
        picked = frame[["path", "file_header.Machine_name", "hardening.nx.verdict"]].compute()
        assert asked == ["file_header,hardening"] * 3
        assert list(picked.columns) == ["path", "file_header.Machine_name", "hardening.nx.verdict"]
        del asked[:]
        whole = frame.compute()
        # Every part with a column in the images table: not the section
        # table and the data directory, tables of their own.
        assert len(asked) == 3 and len(set(asked)) == 1
        assert set(asked[0].split(",")) == {"dos_header", "file_header", "optional_header", "hardening", "debug",
                                            "symbol_keys", "imports", "exports", "tls", "overlay", "rich_header",
                                            "dotnet", "load_config", "version", "signatures", "entry_point", "go",
                                            "cargo", "assembly"}
    pd.testing.assert_frame_equal(picked.reset_index(drop=True),
                                  whole[list(picked.columns)].reset_index(drop=True))
    with pytest.raises(ValueError, match="no column"):
        velmo.dask.frame(tree, columns=["file_header.Bogus"])
