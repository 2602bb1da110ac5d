#!/usr/bin/python3
"""Checks the hardening of a shipped ELF file with readelf.

  check_elf.py FILE --kind library|program [--readelf READELF]
               [--objects DIR...] [--crti CRTI.o]

Each of these fails the check when it is lost:
  - full RELRO: a GNU_RELRO segment and immediate binding (BIND_NOW, or NOW
    among FLAGS_1), so the relocated data is read-only before the program runs;
  - the stack protector: the file calls __stack_chk_fail;
  - a program is a position-independent executable (PIE among FLAGS_1);
  - a program calls the C library's checked functions (__printf_chk ...):
    _FORTIFY_SOURCE is in effect where the compiler knows a destination's
    size.  The library has no such call (it writes only into its callers'
    buffers, whose size it cannot know): its fortifiable calls are listed;
  - x86 control-flow protection (-fcf-protection): the linked file carries
    the IBT and SHSTK property when the C library's start files (CRTI)
    carry it too, for the linker keeps the property only where every input
    has it.  Where they do not (Debian bookworm's glibc 2.36), every object
    file of the library's or program's own code (the OBJECTS folders) must
    carry it instead.

Prints one line per check and exits 1 on the first failure.
"""
import argparse
import os
import re
import subprocess
import sys

FORTIFIABLE = {"memcpy", "memmove", "memset", "strcpy", "strncpy", "strcat", "strncat", "sprintf",
               "snprintf", "vsprintf", "vsnprintf", "printf", "fprintf", "vprintf", "vfprintf",
               "fgets", "read", "open", "open64", "stpcpy", "wcscpy", "realpath", "getcwd"}


def fail(message):
    print("FAIL:", message)
    sys.exit(1)


def ok(message):
    print("ok:", message)


def readelf(args, path, *options):
    return subprocess.run([args.readelf, "-W", *options, path], check=True,
                          stdout=subprocess.PIPE, text=True, env=dict(os.environ, LC_ALL="C")).stdout


def has_cet(args, path):
    notes = readelf(args, path, "-n")
    features = re.search(r"x86 feature: (.*)", notes)
    return bool(features) and "IBT" in features.group(1) and "SHSTK" in features.group(1)


def x86(args, path):
    machine = re.search(r"Machine:\s+(.*)", readelf(args, path, "-h")).group(1)
    return "X86-64" in machine or "80386" in machine


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("file")
    parser.add_argument("--kind", choices=["library", "program"], required=True)
    parser.add_argument("--readelf", default="readelf")
    parser.add_argument("--objects", nargs="*", default=[])
    parser.add_argument("--crti")
    args = parser.parse_args()

    segments = readelf(args, args.file, "-l")
    dynamic = readelf(args, args.file, "-d")
    flags = " ".join(re.findall(r"\((?:FLAGS|FLAGS_1)\)\s+(?:Flags:\s*)?(.*)", dynamic))
    if "GNU_RELRO" not in segments:
        fail("no GNU_RELRO segment")
    if "BIND_NOW" not in flags.split() and "NOW" not in flags.split():
        fail(f"no immediate binding (BIND_NOW): only partial RELRO; dynamic flags: {flags or 'none'}")
    ok("full RELRO: GNU_RELRO segment and BIND_NOW")

    undefined = set()
    for line in readelf(args, args.file, "--dyn-syms").splitlines():
        fields = line.split()
        if len(fields) >= 8 and fields[6] == "UND":
            undefined.add(fields[7].split("@")[0])
    if "__stack_chk_fail" not in undefined:
        fail("no stack protector: __stack_chk_fail is never called")
    ok("stack protector: calls __stack_chk_fail")

    checked = sorted(name for name in undefined if re.match(r"^__\w+_chk$", name) and name != "__stack_chk_fail")
    if args.kind == "program":
        if "PIE" not in flags.split():
            fail(f"not a position-independent executable; dynamic flags: {flags or 'none'}")
        ok("position-independent executable")
        if not checked:
            fail("no fortified call (__*_chk): _FORTIFY_SOURCE was not in effect")
        ok("fortified calls: " + ", ".join(checked))
    else:
        plain = sorted(undefined & FORTIFIABLE)
        print("info: fortified calls: " + (", ".join(checked) or "none") +
              "; calls whose destination size only the caller knows: " + (", ".join(plain) or "none"))

    if x86(args, args.file):
        if args.crti and has_cet(args, args.crti):
            if not has_cet(args, args.file):
                fail("no IBT and SHSTK property, though the C library's start files carry it")
            ok("IBT and SHSTK property (-fcf-protection)")
        else:
            objects = [os.path.join(root, name) for folder in args.objects
                       for root, _dirs, names in os.walk(folder) for name in names if name.endswith(".o")]
            if not objects:
                fail("no object files to check for the IBT and SHSTK property")
            unmarked = [o for o in objects if not has_cet(args, o)]
            if unmarked:
                fail(f"objects without the IBT and SHSTK property (-fcf-protection): {unmarked}")
            print(f"info: the C library's start files ({args.crti}) lack the IBT and SHSTK property, "
                  "so no linked file keeps it")
            ok(f"IBT and SHSTK property on all {len(objects)} object files (-fcf-protection)")


if __name__ == "__main__":
    main()
