#!/usr/bin/env python3
"""The lists of velmo-scan's records against pefile (Debian's python3-pefile)
and YARA's pe module (Debian's python3-yara), on the same files.

For every PE file given (directories are walked; those after `--sample N`
give every Nth file of their sorted list), velmo-scan's record and
what the two others read of the same file must agree:

- the imports and delay-load imports: each DLL's name and its functions
  in order (name or ordinal, hint, IAT slot), against pefile; the names
  and ordinals against YARA;
- the bound imports (names, time stamps, forwarder references), against
  pefile;
- the exports (ordinal, RVA, names, forwarder string), against pefile and
  YARA;
- the TLS callbacks' addresses, against the array as pefile maps it;
- the entry point's file offset, against YARA's entry_point and pefile's
  get_offset_from_rva;
- the sections' long names, against YARA's full_name.

Where the readers part on purpose, the difference is counted under a
named cause (docs/velmo-scan.md says who is right and why) and reported,
never silently passed over; any other difference fails.

    check_lists_against_peers.py VELMO_SCAN PATH... [--sample N PATH...]

Exits 77 (skipped) when pefile or yara is missing.
"""

import collections
import json
import os
import subprocess
import sys

try:
    import pefile
except ImportError:
    print("pefile is missing (python3-pefile)")
    sys.exit(77)
try:
    import yara
except ImportError:
    print("yara is missing (python3-yara)")
    sys.exit(77)

DIRS = [pefile.DIRECTORY_ENTRY[name] for name in (
    "IMAGE_DIRECTORY_ENTRY_IMPORT", "IMAGE_DIRECTORY_ENTRY_DELAY_IMPORT", "IMAGE_DIRECTORY_ENTRY_EXPORT",
    "IMAGE_DIRECTORY_ENTRY_TLS", "IMAGE_DIRECTORY_ENTRY_BOUND_IMPORT")]
RULE = yara.compile(source='import "pe" rule r { condition: true }')

compared = collections.Counter()   # values that agreed, by list
explained = collections.Counter()  # differences by their named cause
failures = []


def files_of(paths):
    """The files of `paths`; a directory after "--sample N" gives every Nth of its files."""
    out = []
    sample = 1
    paths = list(paths)
    while paths:
        p = paths.pop(0)
        if p == "--sample":
            sample = int(paths.pop(0))
        elif os.path.isdir(p):
            names = sorted(os.path.join(d, f) for d, _, fs in os.walk(p) for f in fs)
            names = [n for n in names if os.path.isfile(n) and not os.path.islink(n)]
            out += names[::sample]
        elif os.path.isfile(p):
            out.append(p)
    return out


def text(value):
    """A name as velmo-scan writes it: UTF-8, U+FFFD for bytes that are not."""
    if value is None:
        return None
    if isinstance(value, str):
        value = value.encode("latin-1")
    return value.decode("utf-8", "replace")


def yara_text(value):
    if isinstance(value, bytes):
        return value.decode("utf-8", "replace")
    return value


def differ(list_name, path, ours, theirs, cause=None):
    if cause is not None:
        explained[cause] += 1
        return
    failures.append(f"{path}: {list_name}: velmo-scan {ours!r}, the other {theirs!r}")


def same(list_name, path, ours, theirs, cause=None):
    if ours == theirs:
        compared[list_name] += 1
        return True
    differ(list_name, path, ours, theirs, cause)
    return False


def velmo_functions(dll):
    return [(e.get("name"), e.get("ordinal"), e.get("hint"), e["iat_rva"]) for e in dll["entries"]]


def pefile_functions(pe, entry):
    base = pe.OPTIONAL_HEADER.ImageBase
    out = []
    for imp in entry.imports:
        # pefile's `address` is the IAT slot's VA.
        if imp.import_by_ordinal:
            out.append((None, imp.ordinal, None, imp.address - base))
        else:
            out.append((text(imp.name), None, imp.hint, imp.address - base))
    return out


PEFILE_DROPS = ("pefile leaves out imports by ordinal 0 and names it deems invalid (empty, with spaces, ...), "
                "and then a DLL left with none: the loader imports them")
STOPS_EARLY = "velmo-scan stops the list at a broken entry, with its reason"


def pefile_keeps(entry):
    """Whether pefile lists an imported function: its parser skips ordinal 0 and names it finds invalid."""
    if "ordinal" in entry:
        return entry["ordinal"] != 0
    return entry["name"] != "" and pefile.is_valid_function_name(entry["name"].encode("utf-8"))


def check_imports(path, rec, pe, yr):
    for key, attr, ykey in (("imports", "DIRECTORY_ENTRY_IMPORT", "import_details"),
                            ("delay_imports", "DIRECTORY_ENTRY_DELAY_IMPORT", "delay_import_details")):
        ours = rec.get(key)
        theirs = getattr(pe, attr, [])
        if ours is None:
            if theirs:
                differ(key, path, rec.get(key + "_reason"), len(theirs),
                       "a directory velmo-scan cannot read where pefile reads one")
            continue
        cut = ours["reason"] is not None
        # What pefile would list of velmo-scan's list.
        kept = []
        for dll in ours["dlls"]:
            entries = [e for e in dll["entries"] if pefile_keeps(e)]
            if len(entries) < len(dll["entries"]):
                explained[PEFILE_DROPS] += len(dll["entries"]) - len(entries)
            if entries:
                kept.append((dll, entries))
            else:
                explained[PEFILE_DROPS] += 1
        if len(kept) != len(theirs):
            cause = None
            if cut:
                cause = STOPS_EARLY
            elif len(kept) < len(theirs):
                cause = "the loader stops at the first descriptor without Name or FirstThunk; pefile reads on"
            differ(key, path, len(kept), len(theirs), cause)
        for (dll, entries), entry in zip(kept, theirs):
            name = text(entry.dll)
            if name == "*invalid*" and not pefile.is_valid_dos_filename(dll["name"].encode("utf-8")):
                explained["pefile replaces a DLL name it deems invalid with *invalid*"] += 1
            elif not same(key + " DLL names", path, dll["name"], name):
                break
            mine = [(e.get("name"), e.get("ordinal"), e.get("hint"), e["iat_rva"]) for e in entries]
            other = pefile_functions(pe, entry)
            if len(mine) != len(other) and cut and dll is ours["dlls"][-1]:
                explained[STOPS_EARLY] += 1
                n = min(len(mine), len(other))
                mine, other = mine[:n], other[:n]
            for m, o in zip(mine, other):
                same(key + " functions", path, m, o)
            if len(mine) != len(other):
                differ(key + " functions", path, len(mine), len(other))
        # YARA: the names and ordinals, DLL by DLL (YARA names an import by
        # ordinal itself, "ordN" or a name of its own table: only the ordinal
        # is the file's).
        ylist = yr.get(ykey) or []
        dlls = [d for d in ours["dlls"] if d["entries"]]
        if not cut and len(ylist) == len(dlls):
            for dll, ydll in zip(dlls, ylist):
                same(key + " DLL names (YARA)", path, dll["name"].lower(), yara_text(ydll["library_name"]).lower())
                mine = [e.get("ordinal") if "ordinal" in e else e["name"] for e in dll["entries"]]
                other = [f["ordinal"] if f.get("ordinal") is not None else yara_text(f.get("name"))
                         for f in ydll["functions"]]
                same(key + " functions (YARA)", path, mine, other)
        elif not cut and dlls and len(ylist) != len(dlls):
            differ(key + " (YARA)", path, len(dlls), len(ylist),
                   "YARA leaves out DLLs whose name it finds invalid")


def check_bound(path, rec, pe):
    ours = rec.get("bound_imports")
    theirs = getattr(pe, "DIRECTORY_ENTRY_BOUND_IMPORT", None)
    if ours is None and theirs is None:
        return
    if ours is not None and theirs is None and any("Bound Imports" in w for w in pe.get_warnings()):
        explained["pefile reads the bound import directory at its RVA taken as a file offset "
                  "(the two are one only in the headers)"] += 1
        return
    if ours is None or theirs is None:
        differ("bound_imports", path, ours is None, theirs is None)
        return
    mine = [(d["name"], d["TimeDateStamp"], [(f["name"], f["TimeDateStamp"]) for f in d["forwarders"]])
            for d in ours["dlls"]]
    other = [(text(e.name), e.struct.TimeDateStamp, [(text(f.name), f.struct.TimeDateStamp) for f in e.entries])
             for e in theirs]
    same("bound_imports", path, mine, other,
         "velmo-scan stops the list at a broken entry, with its reason" if ours["reason"] else None)


def check_exports(path, rec, pe, yr):
    ours = rec.get("exports")
    theirs = getattr(pe, "DIRECTORY_ENTRY_EXPORT", None)
    if ours is None:
        if theirs is not None and theirs.symbols:
            differ("exports", path, rec.get("exports_reason"), len(theirs.symbols),
                   "an export directory velmo-scan cannot read where pefile reads one")
        return
    if theirs is None:
        if ours["entries"]:
            differ("exports", path, len(ours["entries"]), None,
                   "pefile gives up on an export directory whose counts it finds absurd; the loader finds "
                   "the slots by ordinal" if any("Error parsing export directory" in w for w in pe.get_warnings())
                   else None)
        return
    mine = set()
    for e in ours["entries"]:
        for name in e["names"] or [None]:
            mine.add((e["ordinal"], e["rva"], name, e.get("forwarder")))
    other = set()
    for s in theirs.symbols:
        other.add((s.ordinal, s.address, text(s.name), text(s.forwarder)))
    # pefile stops reading the name table at the first name it deems
    # invalid: the exports after it keep their slots, without their names.
    seen = mine
    if mine != other and any(n is not None and not pefile.is_valid_function_name(n.encode("utf-8"), True)
                             for _, _, n, _ in mine):
        seen = set()
        for o, rva, name, forwarder in mine:
            if name is not None and (o, rva, name, forwarder) not in other and (o, rva, None, forwarder) in other:
                name = None
                explained["pefile stops reading the export names at the first it deems invalid (with spaces, ...)"] += 1
            seen.add((o, rva, name, forwarder))
    cut = ours["entries_reason"] is not None
    same("exports", path, sorted(seen, key=repr), sorted(other, key=repr),
         "velmo-scan stops the entries at a table it cannot read, with its reason" if cut else None)
    ylist = yr.get("export_details") or []
    if not cut:
        ymine = {(o, n, f) for o, _, n, f in mine}
        yother = set()
        slots = {o for o, _, _, _ in mine}
        for e in ylist:
            if e.get("name") is None and e.get("forward_name") is None and e.get("ordinal") not in slots:
                # A slot of RVA 0 without a name: GetProcAddress finds nothing there.
                explained["YARA lists export address table slots of RVA 0, which export nothing"] += 1
                continue
            yother.add((e.get("ordinal"), yara_text(e.get("name")), yara_text(e.get("forward_name"))))
        same("exports (YARA)", path, sorted(ymine, key=repr), sorted(yother, key=repr))


def check_tls(path, rec, pe):
    ours = rec.get("tls")
    theirs = getattr(pe, "DIRECTORY_ENTRY_TLS", None)
    if ours is None or theirs is None:
        return
    base = pe.OPTIONAL_HEADER.ImageBase
    wide = pe.OPTIONAL_HEADER.Magic == 0x20B
    array = theirs.struct.AddressOfCallBacks
    other = []
    if array >= base and array != 0:
        at = array - base
        while len(other) < 1024:
            value = pe.get_qword_at_rva(at) if wide else pe.get_dword_at_rva(at)
            if not value:
                break
            other.append(value)
            at += 8 if wide else 4
    mine = [c["address"] for c in ours["callback_list"]]
    same("tls callbacks", path, mine, other,
         "velmo-scan reads no callback from a loader's zeros past the raw data, pefile maps file bytes there"
         if ours["callbacks_reason"] else None)
    for c in ours["callback_list"]:
        same("tls callback rvas", path, c["rva"], c["address"] - base if c["address"] >= base else None)


def check_entry_point(path, rec, pe, yr):
    ep = rec["entry_point"]
    same("entry point rva", path, ep["rva"], pe.OPTIONAL_HEADER.AddressOfEntryPoint)
    y = yr.get("entry_point")
    y = None if y == -1 else y  # YARA's undefined offset
    try:
        p = pe.get_offset_from_rva(ep["rva"])
    except Exception:
        p = None
    if ep["rva"] == 0:
        # A DLL without an entry point: no offset, where the others give the headers' first byte.
        explained["AddressOfEntryPoint 0: velmo-scan gives no offset, YARA and pefile that of the headers"] += 1
        return
    same("entry point offset (pefile)", path, ep["offset"], p,
         "pefile maps an RVA past a section's raw data to the file's bytes there; the loader fills zeros"
         if ep["offset"] is None and "uninitialised" in ep.get("offset_reason", "") else None)
    same("entry point offset (YARA)", path, ep["offset"], y,
         "YARA maps no entry point in the headers, nor in a section of VirtualSize 0; the loader does"
         if y is None and ep["offset"] == p else None)


def check_long_names(path, rec, yr):
    ysections = yr.get("sections") or []
    if len(ysections) != len(rec["sections"]):
        return
    for s, y in zip(rec["sections"], ysections):
        if "long_name" not in s:
            continue
        full = yara_text(y.get("full_name"))
        if s["long_name"] is None:
            differ("long names", path, s.get("long_name_reason"), full,
                   "a long name velmo-scan cannot read, with its reason")
            continue
        same("long names", path, s["long_name"], full)


def main():
    args = sys.argv[1:]
    scan = args.pop(0)
    paths = files_of(args)
    out = subprocess.run([scan, "--format", "jsonl", "--fields", "headers,imports,exports,tls,entry_point,section_names", "--"] + paths,
                         stdout=subprocess.PIPE, check=False).stdout
    records = {}
    for line in out.decode("utf-8").split("\n"):
        if not line:
            continue
        r = json.loads(line)
        records[r["path"]] = r
    checked = 0
    for path in paths:
        rec = records.get(path)
        if rec is None or rec["status"] != "ok":
            continue
        try:
            pe = pefile.PE(path, fast_load=True)
            pe.parse_data_directories(directories=DIRS)
        except Exception:  # pefile refuses some files velmo-scan reads
            explained["a file pefile refuses"] += 1
            continue
        yr = {}

        def keep(data):
            yr.update(data)
            return yara.CALLBACK_CONTINUE

        RULE.match(path, modules_callback=keep)
        checked += 1
        check_imports(path, rec, pe, yr)
        check_bound(path, rec, pe)
        check_exports(path, rec, pe, yr)
        check_tls(path, rec, pe)
        check_entry_point(path, rec, pe, yr)
        check_long_names(path, rec, yr)
    print(f"{checked} images compared with pefile and YARA; agreed: " +
          ", ".join(f"{k} {v}" for k, v in sorted(compared.items())))
    for cause, n in sorted(explained.items()):
        print(f"  {n} x {cause}")
    for f in failures[:50]:
        print(f)
    if failures:
        print(f"{len(failures)} differences without a named cause")
        return 1
    if not compared:
        print("nothing was compared")
        return 1
    return 0


if __name__ == "__main__":
    sys.exit(main())
