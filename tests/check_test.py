#!/usr/bin/env python3
"""brisalun check, as a site runs it, in four parts (each a ctest test of its
own, each in a scratch folder of its own):

  basics   the library of this build (its record: numbers as numbers, every
           row with its result, the tool's own hash, --operator, --summary as
           text and HTML, NOT VERIFIED without a list, --require-hash); a
           wrong library (two behaviours changed); --seed/--case; bad
           arguments
  compare  --compare with the older DLL of the tests (tests/older_library):
           exactly the labelled differences of the table below, exit 0, the
           random comparison for its whole --seconds with its kinds; each
           faulty variant: exit 1, the fault named, the expected value shown;
           this library itself: no difference; --files as a host uses them,
           each difference with a line that replays it
  install  release layouts and lists of hashes: verified, a changed library,
           the library and brisalun copied into a host's folder (--sums), a
           changed brisalun, lists as tools write them, a list that names the
           library twice; the library's Authenticode state (Windows)
  paths    bad paths, each with the system's reason: an unwritable --report
           or --summary (status 2 before the run), a missing, a directory, an
           unreadable and (Windows) a locked --files file, a library that
           cannot be loaded, one of the other width

  check_test.py PART BRISALUN LIBRARY WRONG_LIBRARY EXAMPLES_DIR --flavour NAME
                --older DIR --docs DIR [--holder PROGRAM] [--foreign-library FILE]
                [--beside FILE...] [--emulator PROGRAM [ARG...]]

--older names the folder of the older DLLs (older/classic, older/naive-seek,
older/cdecl-count, older/x87); --beside the files a copy of the host and
library needs beside it (the stand-in run-time engine of the engine flavour);
--holder the program that holds a file open without sharing it (Windows).
"""
import argparse
import hashlib
import json
import os
import re
import shutil
import stat
import subprocess
import sys
import tempfile
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import check_docs  # noqa: E402  (the docs' own anchors)

failures = 0
DEPARTS = "departs on purpose"
OTHER_BREAKS = "other library breaks its contract"
THIS_BREAKS = "this library breaks its contract"


def report(ok, what, why=""):
    global failures
    if ok:
        print(f"ok   {what}")
    else:
        failures += 1
        print(f"FAIL {what}: {why}")


def run(emulator, command, timeout=600, stdin=None):
    done = subprocess.run((emulator or []) + command, capture_output=True, timeout=timeout, stdin=stdin)
    out = done.stdout.decode("latin-1").replace("\r\n", "\n")
    err = done.stderr.decode("latin-1").replace("\r\n", "\n")
    return done.returncode, out, err


class site:
    """The command under test, and a scratch folder of its own."""

    def __init__(self, args, scratch):
        self.args = args
        self.scratch = scratch
        self.windows = args.brisalun.lower().endswith(".exe")

    def check(self, name, arguments, host=None, library=None, seconds="1", timeout=600):
        """Runs brisalun check with a JSON report; returns (status, stdout, stderr, record, took)."""
        record_file = os.path.join(self.scratch, name + ".json")
        if os.path.exists(record_file):
            os.remove(record_file)
        command = [host or self.args.brisalun]
        if library:
            command += ["--library", library]
        # One seed for every run, so that a run is the same wherever it runs
        # (but for how many cases its seconds hold).
        seed = [] if "--seed" in arguments or "--case" in arguments else ["--seed", "20270103"]
        command += ["check", "--seconds", seconds, "--report", record_file] + seed + arguments
        began = time.monotonic()
        status, out, err = run(self.args.emulator, command, timeout)
        took = time.monotonic() - began
        record = None
        if os.path.exists(record_file) and os.path.getsize(record_file) > 0:
            with open(record_file, encoding="utf-8") as f:
                try:
                    record = json.load(f)
                except ValueError as e:
                    report(False, f"{name}: the report parses", str(e))
        return status, out, err, record, took

    def older(self, variant):
        name = "brisalun_dll.dll" if self.windows else "libbrisalun_dll.so"
        return os.path.join(self.args.older, variant, name)


def entry(record, name):
    found = [c for c in record["checks"] if c["name"] == name]
    return found[0] if found else None


def file_name(path):
    """The last component of a path of either system."""
    return path.replace("\\", "/").rsplit("/", 1)[-1]


def last_line(out):
    lines = [line for line in out.split("\n") if line.strip()]
    return lines[-1] if lines else ""


def flip_byte(source, target, markers=(b"DOS mode", b"GCC: (")):
    """A copy with one byte changed where the loader never looks: a letter
    of the DOS stub's message (PE) or of the compiler's note in .comment
    (ELF)."""
    with open(source, "rb") as f:
        data = bytearray(f.read())
    for marker in markers:
        at = data.find(marker)
        if at >= 0:
            data[at] ^= 0x20
            break
    else:
        raise RuntimeError("no harmless byte to change in " + source)
    with open(target, "wb") as f:
        f.write(data)
    shutil.copymode(source, target)


def other_width_copy(source, target):
    """A copy whose header says it is of the other width (the PE machine,
    or the ELF class), which no loader of this width takes."""
    with open(source, "rb") as f:
        data = bytearray(f.read())
    if data[:4] == b"\x7fELF":
        data[4] = 3 - data[4]
    else:
        pe = int.from_bytes(data[0x3C:0x40], "little")
        machine = int.from_bytes(data[pe + 4:pe + 6], "little")
        data[pe + 4:pe + 6] = (0x8664 if machine == 0x014C else 0x014C).to_bytes(2, "little")
    with open(target, "wb") as f:
        f.write(data)


def sha256_of(path):
    with open(path, "rb") as f:
        return hashlib.sha256(f.read()).hexdigest()


# ---- basics ----------------------------------------------------------------------

def part_basics(s):
    args = s.args
    summary_file = os.path.join(s.scratch, "summary.txt")
    status, out, err, record, _ = s.check("good", ["--operator", "A. Tester", "--summary", summary_file])
    report(status == 0, "check passes on the built library", f"status {status}\n{out}\n{err}")
    if record is None:
        report(False, "check writes its report", err)
        return
    names = {c["name"] for c in record["checks"]}
    want = {"release hash", "brisalun itself", "exports", "runtime", "stack frames", "known answers",
            "random stream operations against the model"}
    report(want <= names, "the record names each check", f"it names {sorted(names)}")
    library = record["library"]
    report(file_name(library["path"]).lower() == os.path.basename(args.library).lower()
           and len(library["sha256"]) == 64, "the record names the library file and its hash", library)
    report(isinstance(library["size"], int) and isinstance(library["bits"], int)
           and isinstance(record["seed"], int) and isinstance(record["seconds"], float)
           and isinstance(record["exit_status"], int),
           "numbers are JSON numbers (size, bits, seed, seconds, exit status)", library)
    report(record["runtime"]["name"] == args.flavour and library["flavour"] == args.flavour,
           f"the record names the runtime {args.flavour}", record["runtime"])
    tool = record["tool"]
    report(tool["version"] and len(tool["file"]["sha256"] or "") == 64
           and file_name(tool["file"]["path"]).lower() == os.path.basename(args.brisalun).lower(),
           "the record gives the tool's own version, path and SHA-256", tool)
    report(record["operator"] == "A. Tester", "--operator is in the record", record["operator"])
    x86 = library["bits"] == 32 and (s.windows or args.emulator)
    word = record["x87_control_word"]
    report(isinstance(word, int) if x86 else word is None,
           "the x87 control word is recorded on 32-bit x86 only", word)
    rows = record["known_answers"]
    report(len(rows) > 100 and all(r["result"] in ("passed", "not run") for r in rows)
           and all(r["export"] and r["row"] and r["kind"] in ("contract", "departure", "open") for r in rows),
           "every known-answer row is in the record with its result and kind",
           [r for r in rows if r["result"] not in ("passed", "not run")][:3])
    report(record["result"] == "passed" and record["exit_status"] == 0, "the record says passed")
    frames = entry(record, "stack frames")
    report(frames is not None and frames["result"] == ("passed" if x86 else "not checked"),
           "the stack frames are checked on 32-bit x86 only", frames)
    random = entry(record, "random stream operations against the model")
    report(random is not None and "seed" in random["summary"], "the random run gives its seed", random)
    report(last_line(out).startswith("NOT VERIFIED: ") and "no list of the release's hashes" in last_line(out),
           "without a list, the summary's last line says NOT VERIFIED", last_line(out))
    report(record["verification"].startswith("NOT VERIFIED"), "the record says NOT VERIFIED too")
    if s.windows:
        report(library["signature"]["state"] == "unsigned", "an unsigned library is recorded as unsigned",
               library["signature"])
    with open(summary_file, encoding="utf-8") as f:
        summary = f.read()
    report(record["machine"]["checked_at"] in summary and "A. Tester" in summary and library["sha256"] in summary
           and "Signature:" in summary and "Checked by" in summary and "known answers" in summary,
           "--summary writes the date, the operator, the library, the checks and a signature block", summary[:300])

    html_file = os.path.join(s.scratch, "summary.html")
    status, out, err, record, _ = s.check("html", ["--summary", html_file], seconds="0")
    with open(html_file, encoding="utf-8") as f:
        html = f.read()
    report(status == 0 and html.startswith("<!DOCTYPE html>") and "Signature:" in html and "</html>" in html,
           "--summary FILE.html writes HTML with its signature block", html[:200])

    status, out, err, record, _ = s.check("require-hash", ["--require-hash"], seconds="0")
    verdict = entry(record, "release hash") if record else None
    report(status == 1 and verdict is not None and verdict["result"] == "failed"
           and last_line(out).startswith("NOT VERIFIED"),
           "--require-hash makes a library without a list a failure", f"{status} {verdict}")

    # A library with two behaviours changed fails, naming both exports.
    status, out, err, record, _ = s.check("wrong", [], library=args.wrong_library)
    report(status == 1, "check fails on the wrong library", f"status {status}\n{err}")
    if record:
        failed = {r["export"] for r in record["known_answers"] if r["result"] == "failed"}
        report(failed == {"VQL_RTrim", "GetStringItem_mode"},
               "its known answers fail for exactly VQL_RTrim and GetStringItem_mode", failed)
        random = entry(record, "random stream operations against the model")
        report(random is not None and random["result"] == "failed"
               and "GetStringItem_mode(" in "".join(random["details"])
               and "brisalun check --seed" in "".join(random["details"]),
               "its random run fails with a GetStringItem_mode step and how to replay it", random)
    # Side by side with the wrong library: its two faults, each a contract
    # the other library breaks.
    status, out, err, record, _ = s.check("compare-wrong", ["--compare", args.wrong_library])
    report(status == 1, "--compare with the wrong library finds differences", f"status {status}\n{err}")
    if record:
        broken = {(d["export"], d["label"]) for d in record["differences"] if d["label"] != DEPARTS}
        report({e for e, _ in broken} == {"VQL_RTrim", "GetStringItem_mode"}
               and all(label == OTHER_BREAKS for _, label in broken),
               "--compare labels exactly VQL_RTrim and GetStringItem_mode as the other's broken contracts", broken)
        report(all(e["result"] == "passed" for e in record["checks"] if e["section"] == "operation"),
               "the checked library itself still passes")

    # A case replayed by its seed and number.
    status, out, err = run(args.emulator, [args.brisalun, "check", "--seed", "7", "--case", "11"])
    report(status == 0 and "case 11 of seed 7" in out, "--seed and --case replay one case", f"{status}\n{out}")

    # A library that lacks the exports: status 3, naming one.
    if args.foreign_library:
        status, out, err = run(args.emulator, [args.brisalun, "--library", args.foreign_library,
                                               "check", "--seconds", "0"])
        report(status == 3 and "has no export named GetStringItem" in err,
               "a library without the exports gives status 3 with the name", f"{status} {err!r}")
        status, out, err = run(args.emulator, [args.brisalun, "check", "--seconds", "0",
                                               "--compare", args.foreign_library])
        report(status == 3 and "has no export named" in err,
               "--compare with a library without the exports gives status 3", f"{status} {err!r}")

    # Bad arguments: status 2, one line.
    for bad in (["--seconds", "-1"], ["--compare-runtime", "ucrt"], ["--case", "3"], ["--seed", "x"],
                ["--file-call", "rb:0:GetStringItem:0:41"],
                ["--files", args.library, "--file-call", "rb:x:GetStringItem:0:41"]):
        status, out, err = run(args.emulator, [args.brisalun, "check"] + bad)
        report(status == 2 and err.count("\n") == 1 and err.startswith("brisalun: "),
               f"check {' '.join(bad)}: status 2 with one line", f"{status} {err!r}")


# ---- compare ---------------------------------------------------------------------

# Every difference that the known answers find between this library and the
# older DLL of the tests, each a departure on purpose: export, row, and on
# which builds (every one, or where `when` holds).
ALL = lambda leg: True  # noqa: E731
EXPECTED = [
    ("GetStringItem_mode", "a byte order mark before the first line's key", ALL),
    ("GetStringItem", "a byte order mark before the first line's key, the stream elsewhere", ALL),
    ("GetStringItem_mode", "a byte order mark before the first line's key, start mode 1 at offset 0", ALL),
    ("GetStringItem", "a key that holds the byte order mark does not match the first line", ALL),
    ("GetStringItem_mode", "a byte order mark and a line of 254 characters: the first piece holds 252 of them", ALL),
    ("Move_File_Pointer_next_string", "a pattern of 300 characters is refused", ALL),
    ("Find_Max_Min_value", "an unknown type code changes nothing", ALL),
    ("VQL_All_Trim", "300 characters, none of them a space", ALL),
    ("VQL_LTrim", "2 spaces and 300 other characters", ALL),
    ("VQL_Trim", "2 spaces, 300 other characters and 2 spaces", ALL),
    ("Extract_Filename_only", "a file name of 300 characters gives the empty string", ALL),
    ("ZT_Get_FileExtension", "a path that ends with a backslash keeps it", ALL),
    ("ZT_change_extension", "a path that ends with a backslash keeps it", ALL),
    ("ZT_change_extension", "a path that ends with a backslash, without an extension", ALL),
    ("ZT_Get_FileExtension", "a path of 87 characters whose dot is in an earlier component", ALL),
    ("ZT_change_extension", "a path of 87 characters whose dot is in an earlier component", ALL),
    ("ZT_Get_FileExtension", "the host's own strtok sequence goes on after a call", ALL),
    ("ZT_change_extension", "the host's own strtok sequence goes on after a call", ALL),
    ("ZT_GetFileSize", "the null device is no regular file", ALL),
    ("ZT_GetFileSize", "a file of 2 GiB and more", ALL),
    # Linux opens a directory as a stream; Windows' runtimes and the engine do not.
    ("ZT_GetFileSize", "a directory is no regular file", lambda leg: not leg["windows"]),
    # The older DLL's positions are longs: 32 bits on Windows and on 32-bit
    # Linux; the engine's streams have no others.
    ("GetStringItem_mode", "a miss beyond 2 GiB goes back to the entry position",
     lambda leg: not leg["engine"] and (leg["windows"] or leg["bits"] == 32)),
    ("Move_File_Pointer_next_string", "a miss beyond 2 GiB goes back to the entry position",
     lambda leg: not leg["engine"] and (leg["windows"] or leg["bits"] == 32)),
] + [("Extract_HMS_from_Htime", f"the hours {h}, beyond the 32-bit range", ALL)
     for h in ("2147483648.5", "-2147483649.5", "1e10", "4294967296.25", "2^63", "1e300", "infinity",
               "minus infinity", "NaN")]

# Where random stream operations may differ on purpose: the byte order mark
# and the patterns of more than 256 characters.
RANDOM_DEPARTURES = {"a-byte-order-mark-before-the-first-line", "pattern-seek"}


def behaviour_anchors(docs):
    with open(os.path.join(docs, "behaviours.md"), encoding="utf-8") as f:
        return check_docs.anchors(f.read())


def part_compare(s):
    args = s.args
    anchors = behaviour_anchors(args.docs)
    status, out, err, record, _ = s.check("older", ["--compare", s.older("classic")], seconds="0")
    if record is None:
        report(False, "--compare with the older DLL writes its report", f"{status}\n{err}")
        return
    leg = {"windows": s.windows, "bits": record["library"]["bits"], "engine": args.flavour == "engine"}
    report(status == 0, "--compare with the older DLL exits 0: every difference a departure on purpose",
           f"status {status}\n{out[-3000:]}\n{err}")
    known = [d for d in record["differences"] if d["source"] == "known answers"]
    got = sorted((d["export"], d["what"], d["label"]) for d in known)
    # A row that cannot run on this machine (no sparse files where the
    # temporary folder is) is in the record as not run, with its reason.
    not_run = {(r["export"], r["row"]) for r in record["known_answers"] if r["result"] == "not run"}
    for export, row in sorted(not_run):
        print(f"note: not run here: {export}: {row}")
    want = sorted((export, row, DEPARTS) for export, row, when in EXPECTED
                  if when(leg) and (export, row) not in not_run)
    report(got == want, "--compare lists exactly the table's labelled differences",
           f"\n  not listed: {sorted(set(want) - set(got))}\n  not in the table: {sorted(set(got) - set(want))}")
    report(all(d["docs"] and d["docs"]["anchor"].split("#", 1)[1] in anchors and d["this_library"]
               and d["other_library"] and d["expected"] is None for d in record["differences"]),
           "each departure names a section of docs/behaviours.md and both outcomes",
           [d for d in record["differences"] if not d["docs"] or d["docs"]["anchor"].split("#", 1)[1] not in anchors][:2])
    report(all(f"{i + 1}. {DEPARTS}: " in out for i in range(len(record["differences"])))
           and "Not compared, as C or the runtime leaves them open" in out
           and record["not_compared"].startswith("Not compared"),
           "the summary lists each difference with its label, and says once what is not compared")
    report(record["compared_with"]["bits"] == record["library"]["bits"]
           and isinstance(record["compared_with"]["bits"], int), "the record gives both libraries' widths")
    x86 = record["library"]["bits"] == 32
    frames = entry(record, "stack frames of the other library")
    report(frames is not None and frames["result"] == ("passed" if x86 else "not checked"),
           "the other library's stack frames are checked on 32-bit x86", frames)

    # The random comparison runs for its whole time, and groups what it finds.
    status, out, err, record, took = s.check("older-random", ["--compare", s.older("classic"), "--seed", "20270103"],
                                             seconds="4")
    random = entry(record, "random stream operations on both libraries") if record else None
    spent = re.search(r" in ([0-9.]+) s;", random["summary"]) if random else None
    report(status == 0 and spent is not None and float(spent.group(1)) >= 4.0,
           "the random comparison runs for its whole --seconds", random)
    kinds = [d for d in (record["differences"] if record else []) if d["source"] == "random stream operations"]
    report(all(d["label"] == DEPARTS and d["docs"]["anchor"].split("#", 1)[1] in RANDOM_DEPARTURES
               and d["count"] >= 1 and "--seed 20270103 --case " in d["replay"] and d["steps"]
               and {"position", "next byte"} <= set(d["this_library"]) and set(d["this_library"]) == set(d["other_library"])
               for d in kinds),
           "each kind of random difference is a departure on purpose, counted, with every field of both "
           "sides, its steps as run and a replay line", kinds[:1])
    pushed = [step for d in kinds for step in d["steps"] if step.startswith("ungetc(")]
    report(all("-1" not in step for step in pushed), "steps show the byte pushed back, not -1", pushed[:3])
    if kinds:
        replay = kinds[0]["replay"].split()
        status, out, err = run(args.emulator, [args.brisalun] + replay[1:] + ["--seconds", "0"])
        report(status == 0 and kinds[0]["what"] in out and DEPARTS in out,
               "a kind's replay line runs its case again, with the same label", f"{status}\n{out[-1500:]}")

    # The faulty variants: the fault named, the expected value shown.
    status, out, err, record, _ = s.check("naive-seek", ["--compare", s.older("naive-seek")], seconds="1")
    broken = [d for d in (record["differences"] if record else []) if d["label"] != DEPARTS]
    aab = [d for d in broken if d["what"].startswith("the occurrence that begins inside a broken partial match")]
    report(status == 1 and aab and aab[0]["label"] == OTHER_BREAKS and aab[0]["export"] == "Move_File_Pointer_next_string"
           and aab[0]["expected"]["result"] == 1 and aab[0]["expected"]["position"] == 4
           and aab[0]["other_library"]["result"] == 0,
           "a pattern seek that drops a broken partial match: exit 1, the other library's broken contract, "
           "the expected 1 at position 4", f"{status} {aab}")
    report(all(d["export"] == "Move_File_Pointer_next_string" and d["label"] == OTHER_BREAKS and d["expected"]
               for d in broken) and "expected:      result 1, position 4" in out,
           "every broken contract is the pattern seek's, with its expected value in the summary", broken[:2])

    status, out, err, record, _ = s.check("cdecl-count", ["--compare", s.older("cdecl-count")], seconds="1")
    if x86 and (s.windows or args.emulator):
        frames = entry(record, "stack frames of the other library") if record else None
        broken = [d for d in (record["differences"] if record else []) if d["label"] != DEPARTS]
        report(status == 1 and frames is not None and frames["result"] == "failed"
               and [(d["export"], d["expected"], d["other_library"]) for d in broken]
               == [("Count_item_in_string", {"argument bytes removed": 4}, {"argument bytes removed": 0})],
               "Count_item_in_string cdecl: exit 1, its 0 argument bytes removed against the expected 4",
               f"{status} {frames} {broken}")
        skipped = [r for r in record["known_answers"] if r["export"] == "Count_item_in_string"]
        report(skipped and all(r["compared"] == "not run on the other" for r in skipped),
               "its known answers are not called through the wrong frame", skipped[:2])
    else:
        report(status == 0, "Count_item_in_string cdecl changes nothing on a 64-bit build", f"{status}")

    if x86:
        status, out, err, record, _ = s.check("x87", ["--compare", s.older("x87")], seconds="0")
        broken = [d for d in (record["differences"] if record else []) if d["label"] != DEPARTS]
        report(status == 1 and broken and all(d["export"] == "Extract_HMS_from_Htime"
                                              and "extended precision" in d["what"] for d in broken)
               and any(d["other_library"]["seconds"] == d["expected"]["seconds"] - 1 for d in broken),
               "x87 arithmetic at the host's extended precision: exit 1, a second short of the contract's "
               "(286/3600 h: 45 s where it gives 46)", f"{status} {broken}")

    # This library beside itself, a copy in a folder of its own.
    copy_dir = os.path.join(s.scratch, "copy")
    os.makedirs(copy_dir)
    copy = os.path.join(copy_dir, os.path.basename(args.library))
    shutil.copy2(args.library, copy)
    for extra in args.beside:
        shutil.copy2(extra, copy_dir)
    crlf = os.path.join(s.scratch, "crlf.cfg")
    with open(crlf, "wb") as f:
        f.write(b"STATION=North Ridge\r\nSENSOR=temp\r\n[CALIBRATION]\r\nSENSOR=wind\r\nEND=1")
    marked = os.path.join(s.scratch, "marked.cfg")
    with open(marked, "wb") as f:
        f.write(b"\xef\xbb\xbfSTATION=North Ridge\nSENSOR=temp\n[CALIBRATION]\nSENSOR=wind\n")
    station = os.path.join(args.examples, "station.cfg")
    files = (station, crlf, marked)
    before = {p: (os.stat(p).st_mtime_ns, sha256_of(p)) for p in files}
    status, out, err, record, _ = s.check("self", ["--compare", copy, "--files"] + list(files), seconds="1")
    report(status == 0 and record is not None and record["differences"] == [],
           "this library beside itself, with --files: no difference", f"status {status}\n{out[-2000:]}\n{err}")

    # The older DLL on the site's files: the keys a host passes.
    status, out, err, record, _ = s.check("older-files", ["--compare", s.older("classic"), "--files"] + list(files),
                                          seconds="0")
    on_files = [d for d in (record["differences"] if record else []) if d["source"].startswith("file ")]
    report(status == 0 and on_files and all(d["source"] == "file " + marked for d in on_files),
           "on the site's files only the one with a byte order mark differs", [d["source"] for d in on_files])
    station_key = [d for d in on_files if d["export"] == "GetStringItem" and '"STATION="' in d["inputs"]]
    report(station_key and station_key[0]["label"] == DEPARTS
           and station_key[0]["this_library"]["value"].startswith('"North Ridge"')
           and station_key[0]["other_library"]["value"].startswith('"" ')
           and not any("\\xEF\\xBB\\xBFSTATION=" in d["inputs"] for d in on_files),
           "the first line's key goes without the byte order mark, as the host passes it, and is found",
           station_key[:1])
    report(all({"end-of-file indicator", "next byte", "position"} <= set(d["this_library"]) for d in on_files)
           if args.flavour != "engine" else all("next byte" in d["this_library"] for d in on_files),
           "every indicator is compared on the files", on_files[:1])
    records = {f["path"]: f for f in (record["files"] if record else [])}
    report(all(p in records and records[p]["sha256_before"] == records[p]["sha256_after"] == sha256_of(p)
               and records[p]["unchanged"] for p in files),
           "each file's SHA-256 before and after is in the record", records)
    after = {p: (os.stat(p).st_mtime_ns, sha256_of(p)) for p in files}
    report(before == after, "--files leaves the files as they were")
    if station_key:
        replay = station_key[0]["replay"].split()
        status, out, err = run(args.emulator, [args.brisalun] + replay[1:])
        report(status == 0 and DEPARTS in out and "North Ridge" in out,
               "a file difference's replay line runs that call again", f"{status} {replay}\n{out[-1500:]}\n{err}")


# ---- install ---------------------------------------------------------------------

def write_sums(path, lines, newline="\n"):
    with open(path, "w", newline="") as f:
        f.write("".join(line + newline for line in lines))


def part_install(s):
    args = s.args
    # A release layout whose list of hashes names the library and brisalun.
    release = os.path.join(s.scratch, "release")
    folder = os.path.join(release, "bin" if s.windows else "lib")
    os.makedirs(folder)
    for f in [args.brisalun, args.library] + args.beside:
        shutil.copy2(f, folder)
    placed = os.path.join(folder, os.path.basename(args.library))
    host = os.path.join(folder, os.path.basename(args.brisalun))
    entries = {os.path.relpath(p, release).replace(os.sep, "/"): sha256_of(p) for p in (placed, host)}
    sums = os.path.join(release, "SHA256SUMS")
    write_sums(sums, [f"{digest}  {name}" for name, digest in sorted(entries.items())])
    status, out, err, record, _ = s.check("release", [], host=host, library=placed, seconds="0")
    verdict = entry(record, "release hash") if record else None
    self_verdict = entry(record, "brisalun itself") if record else None
    report(status == 0 and verdict and verdict["result"] == "passed" and self_verdict
           and self_verdict["result"] == "passed" and last_line(out).startswith("VERIFIED: "),
           "the release's list verifies the library and brisalun beside it", f"status {status}: {verdict} {self_verdict}\n{last_line(out)}")

    # Installed into a host's folder, away from the list: verified with --sums.
    host_dir = os.path.join(s.scratch, "host folder")
    os.makedirs(host_dir)
    for f in [placed, host] + args.beside:
        shutil.copy2(f, host_dir)
    installed = os.path.join(host_dir, os.path.basename(args.library))
    host_copy = os.path.join(host_dir, os.path.basename(args.brisalun))
    status, out, err, record, _ = s.check("host", [], host=host_copy, library=installed, seconds="0")
    report(status == 0 and last_line(out).startswith("NOT VERIFIED"),
           "a library copied into a host's folder, without --sums: passes, NOT VERIFIED", last_line(out))
    status, out, err, record, _ = s.check("host-sums", ["--sums", sums, "--require-hash"], host=host_copy,
                                          library=installed, seconds="0")
    hashes = record["library"]["release_hash"] if record else None
    report(status == 0 and hashes and hashes["verdict"] == "verified" and hashes["whole_path_matches"] is False
           and record["tool"]["file"]["release_hash"]["verdict"] == "verified"
           and last_line(out).startswith("VERIFIED: "),
           "--sums verifies the library in the host's folder, and brisalun itself", f"{status} {hashes}\n{last_line(out)}")

    # A changed brisalun fails; a changed library fails.
    flip_byte(host_copy, host_copy + ".new")
    os.replace(host_copy + ".new", host_copy)
    status, out, err, record, _ = s.check("host-changed", ["--sums", sums], host=host_copy, library=installed,
                                          seconds="0")
    self_verdict = entry(record, "brisalun itself") if record else None
    report(status == 1 and self_verdict and self_verdict["result"] == "failed"
           and last_line(out).startswith("NOT VERIFIED"),
           "a brisalun with one byte changed fails its own hash check", f"{status} {self_verdict}")
    flip_byte(placed, placed + ".new")
    os.replace(placed + ".new", placed)
    status, out, err, record, _ = s.check("release-changed", [], host=host, library=placed, seconds="0")
    verdict = entry(record, "release hash") if record else None
    report(status == 1 and verdict and verdict["result"] == "failed",
           "a library with one byte changed fails the hash check", f"status {status}: {verdict}\n{err}")

    # Lists as tools write them: CR LF lines, the binary marker, ./, and a
    # line for another file whose path ends the same way.
    digest = sha256_of(installed)
    name = os.path.basename(args.library)
    tooled = os.path.join(s.scratch, "tooled.sums")
    write_sums(tooled, ["0" * 64 + f" *./other-bin/{name}".replace("other-bin", "xhost folder"),
                        f"{digest.upper()} *./host folder/{name}"], newline="\r\n")
    status, out, err, record, _ = s.check("tooled", ["--sums", tooled], host=host_copy, library=installed,
                                          seconds="0")
    hashes = record["library"]["release_hash"] if record else None
    report(hashes and hashes["verdict"] == "verified" and hashes["entry"] == f"host folder/{name}"
           and hashes["whole_path_matches"],
           "CR LF, *, ./ and upper-case digits are read, and the path is matched by whole components", hashes)
    twice = os.path.join(s.scratch, "twice.sums")
    write_sums(twice, [f"{digest}  win-a/{name}", "1" * 64 + f"  win-b/{name}"])
    status, out, err, record, _ = s.check("twice", ["--sums", twice], host=host_copy, library=installed, seconds="0")
    verdict = entry(record, "release hash") if record else None
    report(status == 1 and verdict and verdict["result"] == "failed" and "twice" in verdict["summary"],
           "a list that names the library twice with different hashes fails", verdict)


# ---- paths -----------------------------------------------------------------------

def unreadable_file(s):
    """A file that this user cannot read, or None."""
    if hasattr(os, "geteuid") and os.geteuid() != 0:
        path = os.path.join(s.scratch, "unreadable.cfg")
        with open(path, "w") as f:
            f.write("A=1\n")
        os.chmod(path, 0)
        return path
    # Root reads every file, but not what the kernel makes write-only.
    for candidate in ("/proc/sys/vm/compact_memory", "/proc/sysrq-trigger"):
        if os.path.exists(candidate):
            try:
                open(candidate, "rb").close()
            except PermissionError:
                return candidate
    return None


def part_paths(s):
    args = s.args
    missing_dir = os.path.join(s.scratch, "no such folder")
    a_dir = os.path.join(s.scratch, "a folder")
    os.makedirs(a_dir)
    for option in ("--report", "--summary"):
        for bad, why in ((os.path.join(missing_dir, "record"), "missing folder"), (a_dir, "directory")):
            began = time.monotonic()
            status, out, err = run(args.emulator, [args.brisalun, "check", "--seconds", "30", option, bad])
            took = time.monotonic() - began
            report(status == 2 and err.startswith("brisalun: cannot write the ") and ": " in err[20:]
                   and "Installation" not in out and took < 25,
                   f"{option} into a {why}: status 2 with the reason, before the run", f"{status} {err!r} {took:.1f} s")
    cases = [("missing", os.path.join(s.scratch, "missing.cfg"), ("No such file", "not found", "cannot find")),
             ("a directory", a_dir, ("directory",))]
    unreadable = unreadable_file(s)
    if unreadable:
        cases.append(("unreadable", unreadable, ("Permission denied", "Access denied", "access is denied")))
    else:
        print("note: no unreadable file on this machine for this user; that case is not run")
    for what, path, reasons in cases:
        status, out, err = run(args.emulator, [args.brisalun, "check", "--seconds", "0", "--files", path])
        report(status == 2 and err.startswith("brisalun: cannot read ") and any(r.lower() in err.lower() for r in reasons),
               f"--files with a file that is {what}: status 2 with the system's reason", f"{status} {err!r}")
    if s.windows and args.holder:
        held = os.path.join(s.scratch, "held.cfg")
        with open(held, "w") as f:
            f.write("A=1\n")
        holder = subprocess.Popen((args.emulator or []) + [args.holder, held], stdin=subprocess.PIPE,
                                  stdout=subprocess.PIPE)
        try:
            line = holder.stdout.readline().decode("latin-1").strip()
            status, out, err = run(args.emulator, [args.brisalun, "check", "--seconds", "0", "--files", held])
            report(line == "held" and status == 2
                   and ("another process" in err.lower() or "sharing" in err.lower()),
                   "--files with a file held open without sharing: status 2 with the system's reason",
                   f"{line!r} {status} {err!r}")
        finally:
            holder.stdin.close()
            holder.wait(timeout=120)
    # Libraries that cannot be loaded: the system's reason, or which build
    # loads one of the other width.
    status, out, err = run(args.emulator, [args.brisalun, "check", "--seconds", "0", "--compare",
                                           os.path.join(s.scratch, "missing", os.path.basename(args.library))])
    report(status == 3 and ("No such file" in err or "not found" in err.lower()),
           "--compare with a missing library: status 3 with the reason", err)
    status, out, err = run(args.emulator, [args.brisalun, "check", "--seconds", "0", "--compare", a_dir])
    report(status == 3 and "directory" in err, "--compare with a directory: status 3 with the reason", err)
    other_width = os.path.join(s.scratch, "other-width", os.path.basename(args.library))
    os.makedirs(os.path.dirname(other_width))
    other_width_copy(args.library, other_width)
    status, out, err = run(args.emulator, [args.brisalun, "check", "--seconds", "0", "--compare", other_width])
    wanted = (r"it is a \d\d-bit DLL, and this brisalun\.exe is \d\d-bit; check it with the brisalun\.exe of "
              r"brisalun_dll-[0-9.]+-win(32|64)-" + args.flavour + r"\.zip") if s.windows else r"it is a \d\d-bit library"
    report(status == 3 and re.search(wanted, err) is not None,
           "a library of the other width: status 3, naming the build that loads it", err)
    status, out, err = run(args.emulator, [args.brisalun, "check", "--seconds", "0", "--sums",
                                           os.path.join(s.scratch, "SHA256SUMS")])
    report(status == 2 and "cannot read the list of hashes" in err, "--sums with a missing list: status 2", err)


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("part", choices=["basics", "compare", "install", "paths"])
    parser.add_argument("brisalun")
    parser.add_argument("library")
    parser.add_argument("wrong_library")
    parser.add_argument("examples")
    parser.add_argument("--flavour", required=True)
    parser.add_argument("--older", required=True)
    parser.add_argument("--docs", required=True)
    parser.add_argument("--holder")
    parser.add_argument("--foreign-library")
    parser.add_argument("--beside", nargs="*", default=[])
    parser.add_argument("--emulator", nargs="+")
    args = parser.parse_args()

    with tempfile.TemporaryDirectory(prefix=f"brisalun-check-{args.part}-") as scratch:
        s = site(args, scratch)
        {"basics": part_basics, "compare": part_compare, "install": part_install, "paths": part_paths}[args.part](s)
        # Leave the scratch folder removable (the unreadable file's mode).
        for root, _dirs, names in os.walk(scratch):
            for n in names:
                try:
                    os.chmod(os.path.join(root, n), stat.S_IRUSR | stat.S_IWUSR)
                except OSError:
                    pass
    print(f"{failures} failures")
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
