#!/usr/bin/python3
"""Checks that a PDB belongs to its DLL and names the exports' functions.

  check_pdb.py DLL PDB --exports exports.txt --pdbutil llvm-pdbutil

- the PDB's GUID and age (llvm-pdbutil dump --summary) are those of the
  DLL's CodeView debug entry, which is how a debugger matches the two;
- every export of exports.txt is a public function symbol of the PDB (on
  x86 under its stdcall name, _Name@N), at the very address that the DLL's
  export table gives it.

Prints one line per check and exits 1 on the first failure.
"""
import argparse
import re
import subprocess
import sys
import uuid

import pefile

DEBUG_TYPE_CODEVIEW = 2


def fail(message):
    print("FAIL:", message)
    sys.exit(1)


def ok(message):
    print("ok:", message)


def pdbutil(args, *options):
    result = subprocess.run([args.pdbutil, "dump", *options, args.pdb],
                            stdout=subprocess.PIPE, stderr=subprocess.STDOUT, text=True)
    if result.returncode != 0:
        fail(f"llvm-pdbutil dump {' '.join(options)}: {result.stdout}")
    return result.stdout


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("dll")
    parser.add_argument("pdb")
    parser.add_argument("--exports", required=True)
    parser.add_argument("--pdbutil", required=True)
    args = parser.parse_args()

    pe = pefile.PE(args.dll)
    codeview = [pe.get_data(d.struct.AddressOfRawData, d.struct.SizeOfData)
                for d in getattr(pe, "DIRECTORY_ENTRY_DEBUG", []) if d.struct.Type == DEBUG_TYPE_CODEVIEW]
    if len(codeview) != 1 or not codeview[0].startswith(b"RSDS") or len(codeview[0]) < 24:
        fail(f"{args.dll} has no CodeView (RSDS) entry")
    dll_guid = uuid.UUID(bytes_le=codeview[0][4:20])
    dll_age = int.from_bytes(codeview[0][20:24], "little")

    summary = pdbutil(args, "--summary")
    guid = re.search(r"GUID: \{([0-9A-Fa-f-]+)\}", summary)
    age = re.search(r"Age: (\d+)", summary)
    if not guid or not age:
        fail(f"no GUID or age in the PDB's summary:\n{summary}")
    pdb_guid = uuid.UUID(guid.group(1))
    if pdb_guid != dll_guid or int(age.group(1)) != dll_age:
        fail(f"PDB GUID {pdb_guid} age {age.group(1)}, DLL's CodeView entry GUID {dll_guid} age {dll_age}")
    ok(f"GUID {{{str(pdb_guid).upper()}}} and age {dll_age} match the DLL's CodeView entry")

    # Section starts, to turn the PDB's section:offset into an RVA.
    sections = [s.VirtualAddress for s in pe.sections]
    publics = {}
    for name, flags, section, offset in re.findall(
            r"S_PUB32 \[size = \d+\] `([^`]+)`\s+flags = ([^,]+), addr = (\d+):(\d+)",
            pdbutil(args, "--publics")):
        publics[name] = ("function" in flags, sections[int(section) - 1] + int(offset))
    exported = {s.name.decode(): s.address for s in pe.DIRECTORY_ENTRY_EXPORT.symbols}
    x86 = pe.FILE_HEADER.Machine == 0x14C
    with open(args.exports) as f:
        entries = [line.split() for line in f if line.strip()]
    for name, argument_bytes in entries:
        symbol = f"_{name}@{argument_bytes}" if x86 else name
        if symbol not in publics:
            fail(f"the PDB has no public symbol {symbol}")
        is_function, rva = publics[symbol]
        if not is_function:
            fail(f"{symbol} is not marked as a function in the PDB")
        if rva != exported.get(name):
            fail(f"{symbol} is at {rva:#x} in the PDB, but the DLL exports {name} at "
                 f"{exported.get(name, 0):#x}")
    ok(f"the {len(entries)} exports are public functions of the PDB at their exported addresses")


if __name__ == "__main__":
    main()
