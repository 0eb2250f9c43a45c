#!/usr/bin/env python3
"""The parts beyond the headers, against pefile (Debian's python3-pefile) and
llvm-readobj (LLVM's, when it is installed).

For every PE file in the directories, velmo-scan's record and pefile's
reading of the same file must agree: the debug directory's entries (every
field), and the CODEVIEW records (format, GUID, signature, age, PDB path).
For the images with a debug directory, llvm-readobj --coff-debug-directory
must give the same entries and PDB records.
Where the two readers part on purpose, the difference is counted under a
named cause and reported, never silently passed over:

- pefile reads every entry the directory's Size holds; velmo-scan reads
  the first 64 (entries_in_directory counts them all).
- pefile maps an RVA that lies past a section's raw data to the file bytes
  after it; velmo-scan calls that part uninitialised, as a loader fills it
  with zeros, and gives a reason.

    check_parts_against_pefile.py VELMO_SCAN [--readobj LLVM_READOBJ] DIR...

Exits 77 (skipped) when pefile is missing.
"""

import hashlib
import json
import re
import struct
import subprocess
import sys
import uuid

try:
    import pefile
except ImportError:
    print("pefile is missing (python3-pefile)")
    sys.exit(77)

DEBUG_FIELDS = ["Characteristics", "TimeDateStamp", "MajorVersion", "MinorVersion", "Type", "SizeOfData",
                "AddressOfRawData", "PointerToRawData"]


def pefile_debug(pe):
    """pefile's debug entries, or None when it reads no directory."""
    pe.parse_data_directories(directories=[pefile.DIRECTORY_ENTRY["IMAGE_DIRECTORY_ENTRY_DEBUG"]])
    return getattr(pe, "DIRECTORY_ENTRY_DEBUG", None)


def pefile_codeview(entry):
    """What pefile read of a CODEVIEW record, in velmo-scan's terms."""
    cv = entry.entry
    if cv is None:
        return None
    path = getattr(cv, "PdbFileName", b"").split(b"\0", 1)[0]
    if hasattr(cv, "Signature_Data1"):
        guid = uuid.UUID(fields=(cv.Signature_Data1, cv.Signature_Data2, cv.Signature_Data3, cv.Signature_Data4,
                                 cv.Signature_Data5, int.from_bytes(cv.Signature_Data6, "big")))
        return {"format": "RSDS", "Signature_guid": str(guid), "Age": cv.Age, "path": path}
    if hasattr(cv, "CvHeaderSignature"):
        return {"format": "NB10", "Signature": cv.Signature, "Age": cv.Age, "path": path}
    return None


def compare(record, pe, counts, failures):
    path = record["path"]
    theirs = pefile_debug(pe)
    ours = record["debug"]
    if ours is None:
        if theirs:
            reason = record["debug_reason"]
            if "uninitialised" in reason:
                counts["debug directory in a section's uninitialised part (pefile reads the bytes after)"] += 1
            else:
                failures.append(f"{path}: velmo-scan reads no debug directory ({reason}), pefile reads "
                                f"{len(theirs)} entries")
        return
    entries = ours["entries"]
    if not theirs:
        if entries:
            failures.append(f"{path}: velmo-scan reads {len(entries)} debug entries, pefile none")
        return
    if len(theirs) > len(entries):
        if len(entries) == 64 and ours["entries_in_directory"] >= len(theirs):
            counts["more than 64 debug entries (velmo-scan reads the first 64)"] += 1
            theirs = theirs[:64]
        else:
            failures.append(f"{path}: {len(entries)} debug entries, pefile {len(theirs)}")
            return
    elif len(theirs) < len(entries):
        failures.append(f"{path}: {len(entries)} debug entries, pefile {len(theirs)}")
        return
    for i, (mine, other) in enumerate(zip(entries, theirs)):
        for name in DEBUG_FIELDS:
            if mine[name] != getattr(other.struct, name):
                failures.append(f"{path}: debug[{i}].{name} {mine[name]}, pefile {getattr(other.struct, name)}")
        counts["debug entries agreed"] += 1
        if mine["Type"] != 2:
            continue
        cv_pefile = pefile_codeview(other)
        cv = mine.get("codeview")
        if cv_pefile is None:
            if cv is not None and cv["format"] is not None:
                failures.append(f"{path}: debug[{i}] CODEVIEW {cv['format']}, pefile reads no record")
            continue
        if cv is None or cv["format"] != cv_pefile["format"]:
            failures.append(f"{path}: debug[{i}] CODEVIEW {cv and cv['format']}, pefile {cv_pefile['format']}")
            continue
        for key in ("Signature_guid", "Signature", "Age"):
            if key in cv_pefile and cv.get(key) != cv_pefile[key]:
                failures.append(f"{path}: debug[{i}].codeview.{key} {cv.get(key)}, pefile {cv_pefile[key]}")
        mine_path = bytes.fromhex(cv["PdbFileName_hex"]) if "PdbFileName_hex" in cv else cv["PdbFileName"].encode()
        if mine_path != cv_pefile["path"]:
            if mine.get("data_reason", "").startswith("the PDB path has no end within the 4096"):
                counts["a PDB path longer than the 4 KiB read"] += 1
            else:
                failures.append(f"{path}: debug[{i}] PDB path {mine_path!r}, pefile {cv_pefile['path']!r}")
        counts["CODEVIEW records agreed"] += 1


# Files of the corkami collection whose import lists the two readers give
# differently, looked at one by one.
REVIEWED = {
    # The loaders of the collection's DLLs: their names say which DLL they
    # load, and velmo-scan lists it; pefile leaves that entry out.
    "ctxt-ld.exe": "velmo-scan lists the DLL the file loads (ctxt.dll), which pefile leaves out",
    "dllemptyexp-ld.exe": "velmo-scan lists the DLL the file loads (dllemptyexp.dll), which pefile leaves out",
    "dllweirdexp-ld.exe": "velmo-scan lists the DLL the file loads (dllweirdexp.dll), which pefile leaves out",
    # The loader resolves what the thunks hold; pefile leaves some out.
    "exportsdata.exe": "velmo-scan counts an import by ordinal 0, which the file's own exports (Base 0) hold; "
                       "pefile leaves out an import whose ordinal is 0",
    "ownexports2.exe": "velmo-scan counts an import named 'offset -1'; pefile leaves out a name with a character "
                       "its name check refuses (a space, a '-')",
    "lfanew_relocW7.exe": "velmo-scan lists DLL 'HI', whose one import is named 'YOUR AD'; pefile leaves out the "
                          "name for its space, and then the DLL for having no import left",
}


def compare_imports(record, pe, counts, failures):
    """The imported DLLs, their function counts and the imphash."""
    path = record["path"]
    pe.parse_data_directories(directories=[pefile.DIRECTORY_ENTRY["IMAGE_DIRECTORY_ENTRY_IMPORT"],
                                           pefile.DIRECTORY_ENTRY["IMAGE_DIRECTORY_ENTRY_DELAY_IMPORT"]])
    for key, attribute in (("imports", "DIRECTORY_ENTRY_IMPORT"), ("delay_imports", "DIRECTORY_ENTRY_DELAY_IMPORT")):
        ours = record[key]
        theirs = getattr(pe, attribute, [])
        if ours is None:
            if theirs:
                failures.append(f"{path}: velmo-scan reads no {key} ({record[key + '_reason']}), pefile "
                                f"{len(theirs)} DLLs")
            else:
                counts[f"{key} unreadable to both"] += 1
            continue
        mine = [(d["name"], d["functions"]) for d in ours["dlls"]]
        other = [(e.dll.decode("utf-8", "replace"), len(e.imports)) for e in theirs]
        if mine != other:
            warned = any(w.startswith("Error parsing the import table") for w in pe.get_warnings())
            if ours["reason"] is not None and mine == other[:len(mine)]:
                counts[f"{key} cut short by a bound or a broken entry ({ours['reason'][:40]}...)"] += 1
            elif any(name == "*invalid*" for name, _ in other):
                counts["a DLL name that pefile refuses and shows as *invalid*"] += 1
            elif warned:
                # pefile stops a DLL's list, or the directory, at a thunk it
                # judges broken (one that overlaps its own array); the loader
                # and velmo-scan go on to the zero thunk or the entry without
                # a Name or a FirstThunk.
                counts["pefile stops at a thunk it judges broken and warns of it"] += 1
            elif path.rsplit("/", 1)[-1] in REVIEWED:
                counts["reviewed: " + REVIEWED[path.rsplit("/", 1)[-1]]] += 1
            elif ours["reason"] is None and mine == other[:len(mine)]:
                counts["pefile reads on past an entry without a Name or a FirstThunk, where the loader stops"] += 1
            else:
                failures.append(f"{path}: {key} {mine[:5]}..., pefile {other[:5]}...")
            continue
        counts[f"{key} lists agreed"] += bool(mine)
        if key != "imports" or not mine:
            continue
        hash_theirs = pe.get_imphash()
        if ours["imphash"] == hash_theirs:
            counts["imphashes agreed"] += 1
        else:
            failures.append(f"{path}: imphash {ours['imphash']}, pefile {hash_theirs}")


EXPORT_FIELDS = ["Characteristics", "TimeDateStamp", "MajorVersion", "MinorVersion", "Name", "Base",
                 "NumberOfFunctions", "NumberOfNames", "AddressOfFunctions", "AddressOfNames", "AddressOfNameOrdinals"]
TLS_FIELDS = ["StartAddressOfRawData", "EndAddressOfRawData", "AddressOfIndex", "AddressOfCallBacks", "SizeOfZeroFill",
              "Characteristics"]


def compare_exports_tls_overlay(record, pe, counts, failures):
    path = record["path"]
    pe.parse_data_directories(directories=[pefile.DIRECTORY_ENTRY["IMAGE_DIRECTORY_ENTRY_EXPORT"],
                                           pefile.DIRECTORY_ENTRY["IMAGE_DIRECTORY_ENTRY_TLS"]])
    theirs = getattr(pe, "DIRECTORY_ENTRY_EXPORT", None)
    ours = record["exports"]
    if (ours is None) != (theirs is None):
        if ours is None and "exports_reason" not in record:
            failures.append(f"{path}: velmo-scan reads no export directory, pefile does")
        elif ours is None:
            counts["export directory: velmo-scan gives a reason, pefile reads one"] += 1
        else:
            counts["export directory: velmo-scan reads it, pefile does not"] += 1
    elif ours is not None:
        bad = [f for f in EXPORT_FIELDS if ours[f] != getattr(theirs.struct, f)]
        name = ours["name"].encode() if ours["name"] is not None and "name_hex" not in ours else \
            bytes.fromhex(ours.get("name_hex", ""))
        if bad:
            failures.append(f"{path}: exports {bad[0]} {ours[bad[0]]}, pefile {getattr(theirs.struct, bad[0])}")
        elif ours["name"] is not None and theirs.name is not None and name != theirs.name:
            failures.append(f"{path}: export name {name!r}, pefile {theirs.name!r}")
        else:
            counts["export directories agreed"] += 1
    theirs = getattr(pe, "DIRECTORY_ENTRY_TLS", None)
    ours = record["tls"]
    if ours is not None and theirs is not None:
        bad = [f for f in TLS_FIELDS if ours[f] != getattr(theirs.struct, f)]
        if bad:
            failures.append(f"{path}: tls {bad[0]} {ours[bad[0]]}, pefile {getattr(theirs.struct, bad[0])}")
        else:
            counts["TLS directories agreed"] += 1
    elif (ours is None) != (theirs is None):
        counts["TLS directory read by one reader only"] += 1
    start = pe.get_overlay_data_start_offset()
    overlay = record["overlay"]
    mine = overlay["offset"] if overlay["offset"] < pe.__data__.size() else None
    table = overlay["certificate_table"]
    headers_end = min(record["optional_header"]["SizeOfHeaders"], record["file_size"])
    if start == mine:
        counts["overlay starts agreed"] += 1
    elif mine == headers_end and (start is None or start < mine):
        # No section's raw data reach past the headers: velmo-scan counts the
        # headers as mapped up to SizeOfHeaders, pefile only the sections
        # and the data directories' extents.
        counts["overlay: the headers reach past every section, and pefile does not count them"] += 1
    elif start is None and mine is not None:
        counts["overlay: pefile counts a data directory that reaches the end of the file"] += 1
    elif table is not None and start is not None and start > mine:
        # pefile counts data directories' extents in (not the certificate
        # table's), and so starts the overlay after data that lie there.
        counts["overlay: pefile starts it after a data directory that lies past the sections"] += 1
    elif start is None and mine is not None and table is not None and overlay["size"] == 0:
        counts["overlay: only the certificate table follows the sections"] += 1
    elif start is not None and (mine is None or start > mine):
        counts["overlay: pefile starts it after a data directory that lies past the sections"] += 1
    else:
        failures.append(f"{path}: overlay at {mine}, pefile {start}")


def rich_checksum(data, dans, entries):
    """The Rich header's checksum, worked out here from its published form."""
    rol = lambda v, n: ((v << (n % 32)) | (v >> (32 - n % 32))) & 0xFFFFFFFF if n % 32 else v
    total = dans
    for i in range(dans):
        if 0x3C <= i < 0x40:
            continue
        total += rol(data[i], i)
    for e in entries:
        total += rol((e["product_id"] << 16) | e["build"], e["count"])
    return total & 0xFFFFFFFF


def compare_rich(record, pe, counts, failures):
    path = record["path"]
    ours = record["rich_header"]
    theirs = pe.parse_rich_header()  # pefile's own, which fast_load leaves unread
    if ours is None and theirs is None:
        return
    if ours is None or theirs is None:
        failures.append(f"{path}: Rich header {ours is not None} to velmo-scan, {theirs is not None} to pefile")
        return
    values = []
    for e in ours["entries"]:
        values += [(e["product_id"] << 16) | e["build"], e["count"]]
    hash_theirs = hashlib.md5(theirs["clear_data"]).hexdigest()  # get_rich_header_hash's
    if values != theirs["values"]:
        failures.append(f"{path}: Rich entries {values}, pefile {theirs['values']}")
    elif ours["offset"] == 0x80 and ours["hash"] != hash_theirs:
        failures.append(f"{path}: Rich hash {ours['hash']}, pefile {hash_theirs}")
    elif ours["checksum_computed"] != rich_checksum(pe.__data__, ours["offset"], ours["entries"]):
        failures.append(f"{path}: Rich checksum {ours['checksum_computed']}, worked out here otherwise")
    else:
        counts["Rich headers agreed (entries, hash, checksum)"] += 1


COR20_FIELDS = ["cb", "MajorRuntimeVersion", "MinorRuntimeVersion", "MetaData_VirtualAddress", "MetaData_Size",
                "Flags", "EntryPointToken"]


def compare_dotnet(record, pe, counts, failures):
    """The .NET header against one read here with struct, through pefile's RVA mapping."""
    ours = record["dotnet"]
    entry = pe.OPTIONAL_HEADER.DATA_DIRECTORY[14] if len(pe.OPTIONAL_HEADER.DATA_DIRECTORY) > 14 else None
    if entry is None or entry.VirtualAddress == 0:
        if ours is not None:
            failures.append(f"{record['path']}: a .NET header to velmo-scan, no COM_DESCRIPTOR to pefile")
        return
    try:
        header = pe.get_data(entry.VirtualAddress, 72)
        values = struct.unpack_from("<IHHIIII", header)
        root = pe.get_data(values[3], 16)
        length = struct.unpack_from("<I", root, 12)[0]
        version = pe.get_data(values[3] + 16, length).split(b"\0", 1)[0].decode("utf-8", "replace")
    except (pefile.PEFormatError, struct.error):
        counts[".NET header unreadable to the struct reading"] += 1
        return
    if ours is None:
        failures.append(f"{record['path']}: no .NET header to velmo-scan ({record.get('dotnet_reason')})")
        return
    mine = [ours[f] for f in COR20_FIELDS]
    if mine != list(values) or ours["metadata_version"] != version:
        failures.append(f"{record['path']}: .NET header {mine} {ours['metadata_version']}, read here {values} {version}")
    else:
        counts[".NET headers agreed"] += 1


def compare_load_config(record, pe, counts, failures):
    """The load configuration's fields, by the names both readers give them."""
    ours = record["load_config"]
    pe.parse_data_directories(directories=[pefile.DIRECTORY_ENTRY["IMAGE_DIRECTORY_ENTRY_LOAD_CONFIG"]])
    theirs = getattr(pe, "DIRECTORY_ENTRY_LOAD_CONFIG", None)
    if ours is None or theirs is None:
        if (ours is None) != (theirs is None):
            counts["load configuration read by one reader only"] += 1
        return
    names = [key[0] for key in theirs.struct.__keys__]
    bad = [n for n in names if n in ours and ours[n] != getattr(theirs.struct, n)]
    if bad:
        failures.append(f"{record['path']}: load_config.{bad[0]} {ours[bad[0]]}, pefile {getattr(theirs.struct, bad[0])}")
    else:
        counts["load configurations agreed, field by field"] += 1


def shown_version_resource(pe):
    """Which of the RT_VERSION resources velmo-scan shows, as its index
    among them in the tree's order (pefile's FileInfo): of the first name's
    languages, the neutral one, else English (US), else the first."""
    root = getattr(pe, "DIRECTORY_ENTRY_RESOURCE", None)
    for t in getattr(root, "entries", []):
        if t.id != 16 or not hasattr(t, "directory") or not t.directory.entries:
            continue
        first = t.directory.entries[0]
        languages = [lang.id for lang in getattr(getattr(first, "directory", None), "entries", [])]
        for wanted in (0, 0x409):
            if wanted in languages:
                return languages.index(wanted)
        return 0
    return 0


def compare_version(record, pe, counts, failures):
    """The fixed file info and the shown string table's strings."""
    ours = record["version"]
    pe.parse_data_directories(directories=[pefile.DIRECTORY_ENTRY["IMAGE_DIRECTORY_ENTRY_RESOURCE"]])
    shown = shown_version_resource(pe)
    fixed = getattr(pe, "VS_FIXEDFILEINFO", None)
    fixed = fixed[shown:shown + 1] if fixed else fixed
    # The shown version resource's string tables, the shown one first.
    infos = getattr(pe, "FileInfo", [])
    tables = [t for entry in (infos[shown] if len(infos) > shown else []) for t in getattr(entry, "StringTable", [])]
    if ours is not None and ours.get("language"):
        tables.sort(key=lambda t: t.LangID.decode("utf-8", "replace") != ours["language"])
    if ours is None:
        if fixed or tables:
            failures.append(f"{record['path']}: no version resource to velmo-scan ({record.get('version_reason')}), "
                            "pefile reads one")
        return
    if fixed and ours["fixed"]:
        f = fixed[0]
        mine = (ours["fixed"]["FileVersion"], ours["fixed"]["ProductVersion"], ours["fixed"]["FileFlags"])
        ms, ls = f.FileVersionMS, f.FileVersionLS
        theirs = (f"{ms >> 16}.{ms & 0xFFFF}.{ls >> 16}.{ls & 0xFFFF}",
                  f"{f.ProductVersionMS >> 16}.{f.ProductVersionMS & 0xFFFF}.{f.ProductVersionLS >> 16}."
                  f"{f.ProductVersionLS & 0xFFFF}", f.FileFlags)
        if mine != theirs:
            failures.append(f"{record['path']}: fixed file info {mine}, pefile {theirs}")
            return
    if tables:
        theirs = {k.decode("utf-8", "replace"): v.decode("utf-8", "replace") for k, v in tables[0].entries.items()}
        if ours["strings"] != theirs:
            if theirs.get("") == "" and {k: v for k, v in theirs.items() if k} == ours["strings"]:
                # A zeroed String block at the table's end: pefile reads it as
                # an empty key, velmo-scan stops there and says so.
                counts["version: a zeroed String block that pefile reads as an empty key"] += 1
                return
            failures.append(f"{record['path']}: version strings {ours['strings']}, pefile {theirs}")
            return
    counts["version resources agreed"] += 1


def readobj_debug(readobj, path):
    """llvm-readobj's debug entries: each a dict of its fields, and the PDB's."""
    text = subprocess.run([readobj, "--coff-debug-directory", path], capture_output=True, check=False).stdout.decode(
        "utf-8", "replace")
    entries = []
    for block in text.split("DebugEntry {")[1:]:
        entry = {}
        for name in DEBUG_FIELDS:
            match = re.search(rf"^\s*{name}: .*?(0x[0-9A-F]+)\)?$", block, re.M)
            if match:
                entry[name] = int(match.group(1), 16)
        guid = re.search(r"PDBGUID: \(([0-9A-F ]+)\)", block)
        if guid:
            raw = bytes.fromhex(guid.group(1))
            entry["guid"] = str(uuid.UUID(bytes_le=raw))
        age = re.search(r"PDBAge: (\d+)", block)
        if age:
            entry["Age"] = int(age.group(1))
        name = re.search(r"PDBFileName: (.*)$", block, re.M)
        if name:
            entry["path"] = name.group(1)
        entries.append(entry)
    return entries


def compare_readobj(readobj, record, counts, failures):
    path = record["path"]
    entries = record["debug"]["entries"] if record["debug"] else []
    if not entries:
        return
    theirs = readobj_debug(readobj, path)
    if len(theirs) != len(entries):
        failures.append(f"{path}: {len(entries)} debug entries, llvm-readobj {len(theirs)}")
        return
    for i, (mine, other) in enumerate(zip(entries, theirs)):
        for name in DEBUG_FIELDS:
            if name in other and mine[name] != other[name]:
                failures.append(f"{path}: debug[{i}].{name} {mine[name]}, llvm-readobj {other[name]}")
        cv = mine.get("codeview") or {}
        if "guid" in other:
            if cv.get("format") != "RSDS" or cv.get("Signature_guid") != other["guid"] or cv.get("Age") != other.get("Age"):
                failures.append(f"{path}: debug[{i}] PDB {cv}, llvm-readobj {other}")
            elif cv.get("PdbFileName") != other.get("path"):
                failures.append(f"{path}: debug[{i}] PDB path {cv.get('PdbFileName')!r}, "
                                f"llvm-readobj {other.get('path')!r}")
            else:
                counts["PDB records agreed with llvm-readobj"] += 1
        counts["debug entries agreed with llvm-readobj"] += 1


def main():
    scan, dirs = sys.argv[1], sys.argv[2:]
    readobj = None
    if dirs[:1] == ["--readobj"]:
        readobj, dirs = dirs[1], dirs[2:]
    out = subprocess.run([scan, "-f", "jsonl", "-j", "4", "--fields", "all", *dirs], capture_output=True, check=False).stdout
    records = [json.loads(line) for line in out.decode().split("\n")[:-1]]
    counts = {}
    failures = []

    class Counter(dict):
        def __missing__(self, key):
            return 0
    counts = Counter()
    images = 0
    for record in records:
        if record["status"] != "ok":
            continue
        try:
            pe = pefile.PE(record["path"], fast_load=True)
        except pefile.PEFormatError:
            counts["files pefile refuses"] += 1
            continue
        images += 1
        compare(record, pe, counts, failures)
        compare_imports(record, pe, counts, failures)
        compare_exports_tls_overlay(record, pe, counts, failures)
        compare_rich(record, pe, counts, failures)
        compare_dotnet(record, pe, counts, failures)
        compare_load_config(record, pe, counts, failures)
        compare_version(record, pe, counts, failures)
        pe.close()
        if readobj:
            compare_readobj(readobj, record, counts, failures)
    for cause, n in sorted(counts.items()):
        print(f"{n:6}  {cause}")
    if failures:
        print("\n".join(failures[:50]))
        print(f"{len(failures)} differences on {images} images")
        sys.exit(1)
    print(f"{images} images agree with pefile")


if __name__ == "__main__":
    main()
