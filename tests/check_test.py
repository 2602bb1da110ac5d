#!/usr/bin/env python3
"""brisalun check, as a site runs it: on the library of this build, on a
wrong library (two behaviours changed), side by side with either, on the
shipped examples and a file of CR LF lines, on a release layout whose list
of hashes names the library, and on a copy with one byte changed.

  check_test.py BRISALUN LIBRARY WRONG_LIBRARY EXAMPLES_DIR --flavour NAME
                [--foreign-library FILE] [--beside FILE...] [--emulator PROGRAM [ARG...]]

--beside names files a copy of the host and library needs beside it (the
stand-in run-time engine of the engine flavour).
"""
import argparse
import hashlib
import json
import os
import shutil
import subprocess
import sys
import tempfile

failures = 0


def report(ok, what, why=""):
    global failures
    if ok:
        print(f"ok   {what}")
    else:
        failures += 1
        print(f"FAIL {what}: {why}")


def run(emulator, command, timeout=300):
    done = subprocess.run((emulator or []) + command, capture_output=True, timeout=timeout)
    out = done.stdout.decode("latin-1").replace("\r\n", "\n")
    err = done.stderr.decode("latin-1").replace("\r\n", "\n")
    return done.returncode, out, err


def check(args, scratch, name, arguments, host=None, library=None):
    """Runs brisalun check with a JSON report; returns (status, stdout, stderr, record)."""
    record_file = os.path.join(scratch, name + ".json")
    if os.path.exists(record_file):
        os.remove(record_file)
    command = [host or args.brisalun]
    if library:
        command += ["--library", library]
    command += ["check", "--seconds", "2", "--report", record_file] + arguments
    status, out, err = run(args.emulator, command)
    record = None
    if os.path.exists(record_file):
        with open(record_file, encoding="utf-8") as f:
            try:
                record = json.load(f)
            except ValueError as e:
                report(False, f"{name}: the report parses", str(e))
    return status, out, err, record


def entries(record, section=None):
    return [c for c in record["checks"] if section is None or c["section"] == section]


def entry(record, name):
    found = [c for c in record["checks"] if c["name"] == name]
    return found[0] if found else None


def file_name(path):
    """The last component of a path of either system."""
    return path.replace("\\", "/").rsplit("/", 1)[-1]


def functions_named(details):
    """The export each detail of the known answers is about ("NAME: ...")."""
    return {d.split(":", 1)[0] for d in details}


def flipped_copy(source, target):
    """A copy of a library with one byte changed where the loader never
    looks: a letter of the DOS stub's message (PE) or of the compiler's
    note in .comment (ELF)."""
    with open(source, "rb") as f:
        data = bytearray(f.read())
    for marker in (b"DOS mode", b"GCC: ("):
        at = data.find(marker)
        if at >= 0:
            data[at] ^= 0x20
            break
    else:
        raise RuntimeError("no harmless byte to change in " + source)
    with open(target, "wb") as f:
        f.write(data)


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("brisalun")
    parser.add_argument("library")
    parser.add_argument("wrong_library")
    parser.add_argument("examples")
    parser.add_argument("--flavour", required=True)
    parser.add_argument("--foreign-library")
    parser.add_argument("--beside", nargs="*", default=[])
    parser.add_argument("--emulator", nargs="+")
    args = parser.parse_args()
    windows = args.brisalun.lower().endswith(".exe")

    with tempfile.TemporaryDirectory() as scratch:
        # The built library passes, and its record names the library, the
        # runtime and each check.
        status, out, err, record = check(args, scratch, "good", [])
        report(status == 0, "check passes on the built library", f"status {status}\n{out}\n{err}")
        if record:
            names = {c["name"] for c in record["checks"]}
            want = {"release hash", "exports", "runtime", "stack frames", "known answers",
                    "random stream operations against the model"}
            report(want <= names, "the record names each check", f"it names {sorted(names)}")
            report(file_name(record["library"]["path"]).lower() == os.path.basename(args.library).lower()
                   and len(record["library"]["sha256"]) == 64,
                   "the record names the library file and its hash", record["library"])
            report(record["runtime"]["name"] == args.flavour and record["library"]["flavour"] == args.flavour,
                   f"the record names the runtime {args.flavour}", record["runtime"])
            report(record["result"] == "passed" and record["exit_status"] == 0, "the record says passed")
            frames = entry(record, "stack frames")
            x86 = record["library"]["bits"] == "32" and (windows or args.emulator)
            report(frames is not None and frames["result"] == ("passed" if x86 else "not checked"),
                   "the stack frames are checked on 32-bit x86 only", frames)
            random = entry(record, "random stream operations against the model")
            report(random is not None and "seed" in random["summary"] and record["seed"] is not None,
                   "the random run gives its seed", random)
        else:
            report(False, "check writes its report", err)

        # A library with two behaviours changed fails, naming both exports
        # and their cases.
        status, out, err, record = check(args, scratch, "wrong", [], library=args.wrong_library)
        report(status == 1, "check fails on the wrong library", f"status {status}\n{err}")
        if record:
            known = entry(record, "known answers")
            named = functions_named(known["details"]) if known else set()
            report(known is not None and known["result"] == "failed"
                   and named == {"VQL_RTrim", "GetStringItem_mode"},
                   "its known answers fail for exactly VQL_RTrim and GetStringItem_mode", named)
            report("VQL_RTrim: " in out and "GetStringItem_mode: " in out,
                   "the summary names the exports and their cases")
            random = entry(record, "random stream operations against the model")
            report(random is not None and random["result"] == "failed"
                   and "GetStringItem_mode(" in "".join(random["details"])
                   and "brisalun check --seed" in "".join(random["details"]),
                   "its random run fails with a GetStringItem_mode step and how to replay it", random)

        # Side by side with the wrong library: exactly those differences.
        status, out, err, record = check(args, scratch, "compare-wrong",
                                         ["--compare", args.wrong_library])
        report(status == 1, "--compare with the wrong library finds differences", f"status {status}\n{err}")
        if record:
            compared = entry(record, "known answers on both libraries")
            named = functions_named(compared["details"]) if compared else set()
            report(named == {"VQL_RTrim", "GetStringItem_mode"},
                   "--compare lists differences of exactly VQL_RTrim and GetStringItem_mode", named)
            report(all(e["result"] == "passed" for e in entries(record, "operation")),
                   "the checked library itself still passes")

        # Two good builds: a copy of the library in a folder of its own.
        copy_dir = os.path.join(scratch, "copy")
        os.makedirs(copy_dir)
        copy = os.path.join(copy_dir, os.path.basename(args.library))
        shutil.copy2(args.library, copy)
        for extra in args.beside:
            shutil.copy2(extra, copy_dir)
        crlf = os.path.join(scratch, "crlf.cfg")
        with open(crlf, "wb") as f:
            f.write(b"STATION=North Ridge\r\nSENSOR=temp\r\n[CALIBRATION]\r\nSENSOR=wind\r\nEND=1")
        station = os.path.join(args.examples, "station.cfg")
        before = {p: (os.stat(p).st_mtime_ns, open(p, "rb").read()) for p in (station, crlf)}
        status, out, err, record = check(args, scratch, "compare-good",
                                         ["--compare", copy, "--files", station, crlf])
        report(status == 0, "--compare of two good builds, with --files, finds no difference",
               f"status {status}\n{out}\n{err}")
        if record:
            files = [e for e in entries(record, "comparison") if e["name"].startswith("file ")]
            report(len(files) == 2 and all(e["result"] == "passed" and " 0 differences" in e["summary"]
                                           for e in files),
                   "--files compares the shipped example and the CR LF file", files)
        after = {p: (os.stat(p).st_mtime_ns, open(p, "rb").read()) for p in (station, crlf)}
        report(before == after, "--files leaves the files as they were")

        # A release layout whose list of hashes names the library: verified;
        # with one byte of the library changed: the check fails.
        release = os.path.join(scratch, "release")
        folder = os.path.join(release, "bin" if windows else "lib")
        os.makedirs(folder)
        for f in [args.brisalun, args.library] + args.beside:
            shutil.copy2(f, folder)
        placed = os.path.join(folder, os.path.basename(args.library))
        with open(placed, "rb") as f:
            digest = hashlib.sha256(f.read()).hexdigest()
        entry_path = os.path.relpath(placed, release).replace(os.sep, "/")
        with open(os.path.join(release, "SHA256SUMS"), "w", newline="\n") as f:
            f.write(f"{digest}  {entry_path}\n")
        host = os.path.join(folder, os.path.basename(args.brisalun))
        status, out, err, record = check(args, scratch, "release", [], host=host, library=placed)
        verdict = entry(record, "release hash") if record else None
        report(status == 0 and verdict is not None and verdict["result"] == "passed",
               "the release's list of hashes verifies the library", f"status {status}: {verdict}")
        flipped_copy(placed, placed + ".new")
        os.replace(placed + ".new", placed)
        status, out, err, record = check(args, scratch, "release-changed", [], host=host, library=placed)
        verdict = entry(record, "release hash") if record else None
        report(status == 1 and verdict is not None and verdict["result"] == "failed",
               "a library with one byte changed fails the hash check", f"status {status}: {verdict}\n{err}")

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
        for bad in (["--seconds", "-1"], ["--compare-runtime", "ucrt"], ["--case", "3"],
                    ["--seed", "x"]):
            status, out, err = run(args.emulator, [args.brisalun, "check"] + bad)
            report(status == 2 and err.count("\n") == 1 and err.startswith("brisalun: "),
                   f"check {' '.join(bad)}: status 2 with one line", f"{status} {err!r}")

        # A case replayed by its seed and number.
        status, out, err = run(args.emulator, [args.brisalun, "check", "--seed", "7", "--case", "11"])
        report(status == 0 and "case 11 of seed 7" in out, "--seed and --case replay one case",
               f"{status}\n{out}")

    print(f"{failures} failures")
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
