"""The build backend (PEP 517) of the velmo Python package.

It configures the source tree with CMake (-DVELMO_BUILD_PYTHON=ON), builds
the module, installs its files into a scratch folder and packs them into a
wheel for this interpreter. No other package is needed, so `pip install .`
works without a network.
"""

import base64
import hashlib
import os
import re
import shutil
import subprocess
import sys
import sysconfig
import tempfile
import zipfile

_SOURCE = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))


def _version(build):
    # The version every program gives, generated from project() at configure time.
    text = open(os.path.join(build, "version", "generated", "version", "version.h"), encoding="utf-8").read()
    return re.search(r'VERSION_STRING\[\] = "([0-9.]+)"', text).group(1)


def _tag():
    python = f"cp{sys.version_info.major}{sys.version_info.minor}"
    platform = sysconfig.get_platform().replace("-", "_").replace(".", "_")
    return f"{python}-{python}-{platform}"


def _metadata(version):
    return (
        "Metadata-Version: 2.1\n"
        "Name: velmo\n"
        f"Version: {version}\n"
        "Summary: The headers of Portable Executable images, read in bulk (velmo-scan's records)\n"
        "License: MIT\n"
        "Requires-Python: >=3.8\n"
        "Provides-Extra: dask\n"
        'Requires-Dist: dask[dataframe]; extra == "dask"\n'
        'Requires-Dist: distributed; extra == "dask"\n'
        'Requires-Dist: pandas; extra == "dask"\n'
    )


def _record_line(root, path):
    data = open(os.path.join(root, path), "rb").read()
    digest = base64.urlsafe_b64encode(hashlib.sha256(data).digest()).rstrip(b"=").decode()
    return f"{path},sha256={digest},{len(data)}"


def _build_module(stage):
    """Builds and stages the module; returns the version it was built with."""
    build = tempfile.mkdtemp(prefix="velmo-wheel-build-")
    try:
        generator = ["-G", "Ninja"] if shutil.which("ninja") else []
        subprocess.run(["cmake", "-S", _SOURCE, "-B", build, *generator, "-DCMAKE_BUILD_TYPE=Release",
                        "-DVELMO_BUILD_TESTS=OFF", "-DVELMO_BUILD_PYTHON=ON", f"-DPython3_EXECUTABLE={sys.executable}",
                        "-DVELMO_PYTHON_INSTALL_DIR=."], check=True, stdout=subprocess.DEVNULL)
        jobs = str(os.cpu_count() or 2)
        subprocess.run(["cmake", "--build", build, "--target", "_velmo", "-j", jobs], check=True,
                       stdout=subprocess.DEVNULL)
        subprocess.run(["cmake", "--install", build, "--component", "python", "--prefix", stage], check=True,
                       stdout=subprocess.DEVNULL)
        return _version(build)
    finally:
        shutil.rmtree(build, ignore_errors=True)


def get_requires_for_build_wheel(config_settings=None):
    return []


def build_wheel(wheel_directory, config_settings=None, metadata_directory=None):
    tag = _tag()
    stage = tempfile.mkdtemp(prefix="velmo-wheel-")
    try:
        version = _build_module(stage)
        info = f"velmo-{version}.dist-info"
        os.makedirs(os.path.join(stage, info))
        with open(os.path.join(stage, info, "METADATA"), "w", encoding="utf-8") as f:
            f.write(_metadata(version))
        with open(os.path.join(stage, info, "WHEEL"), "w", encoding="utf-8") as f:
            f.write(f"Wheel-Version: 1.0\nGenerator: velmo_wheel\nRoot-Is-Purelib: false\nTag: {tag}\n")
        shutil.copyfile(os.path.join(_SOURCE, "LICENSE"), os.path.join(stage, info, "LICENSE"))
        files = []
        for folder, _, names in os.walk(stage):
            for name in names:
                files.append(os.path.relpath(os.path.join(folder, name), stage).replace(os.sep, "/"))
        files.sort()
        record = f"{info}/RECORD"
        lines = [_record_line(stage, p) for p in files] + [f"{record},,"]
        with open(os.path.join(stage, record), "w", encoding="utf-8") as f:
            f.write("\n".join(lines) + "\n")
        wheel = f"velmo-{version}-{tag}.whl"
        with zipfile.ZipFile(os.path.join(wheel_directory, wheel), "w", zipfile.ZIP_DEFLATED) as z:
            for path in files + [record]:
                z.write(os.path.join(stage, path), path)
        return wheel
    finally:
        shutil.rmtree(stage, ignore_errors=True)
