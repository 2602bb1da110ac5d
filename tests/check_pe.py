#!/usr/bin/python3
"""Checks the Windows files of a build with pefile.

  check_pe.py dll DLL --machine i386|amd64 --crt msvcrt|ucrt|engine --exports exports.txt
      PE32 (i386) or PE32+ (amd64) DLL; the export table names the library
      brisalun_dll.dll and holds exactly the plain names of exports.txt, no
      decorated names, no data; the version resource; imports only from
      KERNEL32, USER32 and the one C runtime of its flavour: msvcrt.dll, or
      the Universal C Runtime's api-ms-win-crt-*.dll (nothing of msvcrt.dll
      left in it).  The msvcrt flavour promises Windows XP: every KERNEL32
      function it imports must be one that Windows XP's KERNEL32 has.
      The engine flavour imports from the run-time engine (cvirte.dll)
      exactly its attach, detach and popup and the four stream functions it
      reads with, under their plain names; from msvcrt.dll no function of a
      stream or a lock; nothing from USER32; from KERNEL32 only what Windows
      XP has.

      Every DLL also carries the protections below.

  check_pe.py image EXE --machine i386|amd64 [--objdump OBJDUMP]
      A shipped program (brisalun.exe) carries the protections below.

  The protections of a shipped image, each of which fails the check when
  it is lost: no link time in the header (the image is reproducible);
  relocatable (DYNAMIC_BASE, relocations not stripped, and a base
  relocation table that holds at least one block, so the loader can place
  it at any base); DEP (NX_COMPAT); on x64 high-entropy ASLR
  (HIGH_ENTROPY_VA); on x86 NO_SEH, and with --objdump no instruction that
  installs an SEH handler (a store to fs:[0]); no section both writable and
  executable, no shared writable section; no COFF symbol table (stripped);
  and, with --pdb-name, a CodeView (RSDS) debug entry that names that PDB
  by its file name alone.  Control Flow Guard is reported, not required:
  GCC 12 and GNU ld 2.40 cannot build it.

  check_pe.py host EXE --exports exports.txt [--names N1,N2,...]
      A program linked against the import library imports the plain names
      (not decorated ones) from brisalun_dll.dll.

Prints one line per check and exits 1 on the first failure.
"""
import argparse
import re
import subprocess
import sys

import pefile

MACHINES = {"i386": (0x14C, 0x10B), "amd64": (0x8664, 0x20B)}  # machine, optional-header magic
SYSTEM_DLLS = {"kernel32.dll", "user32.dll"}
# What the engine flavour imports from the run-time engine: exactly these.
ENGINE_IMPORTS = {"InitCVIRTEEx", "CloseCVIRTE", "MessagePopup", "fgets", "fgetc", "fseek", "ftell"}
# Functions of a C runtime's streams: opening, reading, writing, moving,
# buffering, their indicators and the runtime's own streams.
RUNTIME_STREAM_FUNCTIONS = {
    "fopen", "_fsopen", "_wfopen", "_fdopen", "freopen", "fclose", "_fcloseall", "fgets", "fgetc",
    "getc", "_getc_nolock", "_fgetc_nolock", "fread", "_fread_nolock", "ungetc", "_ungetc_nolock",
    "fseek", "ftell", "_fseeki64", "_ftelli64", "_fseek_nolock", "_ftell_nolock",
    "_fseeki64_nolock", "_ftelli64_nolock", "fgetpos", "fsetpos", "rewind", "feof", "ferror",
    "clearerr", "setvbuf", "setbuf", "fflush", "_fflush_nolock", "_flushall", "_filbuf", "_flsbuf",
    "_fileno", "fputc", "putc", "_fputc_nolock", "fputs", "fwrite", "_fwrite_nolock", "fprintf",
    "vfprintf", "fscanf", "puts", "printf", "vprintf", "putchar", "getchar", "tmpfile", "_getw",
    "_putw", "_iob", "__iob_func", "__acrt_iob_func", "__p__iob",
}
# KERNEL32 functions that Windows XP of the same architecture exports (the
# Rtl* unwinding functions are x64 only), as far as this
# library and the MinGW-w64 runtime parts linked into it use them.  A new
# import must be checked against Windows XP before it joins this list: the
# msvcrt flavour promises to run there.
WINDOWS_XP_KERNEL32 = {
    "CloseHandle", "CreateEventA", "CreateFileA", "CreateSemaphoreA", "DeleteCriticalSection",
    "DuplicateHandle", "EnterCriticalSection", "ExitProcess", "FreeLibrary", "GetCurrentProcess",
    "GetCurrentProcessId", "GetCurrentThread", "GetCurrentThreadId", "GetFileSize",
    "GetFileSizeEx", "GetFileType", "GetLastError", "GetModuleHandleA", "GetModuleHandleW",
    "GetProcAddress", "GetStartupInfoA", "GetSystemTimeAsFileTime", "GetTickCount",
    "InitializeCriticalSection", "InitializeCriticalSectionAndSpinCount", "IsDBCSLeadByteEx",
    "LeaveCriticalSection", "LoadLibraryA", "MultiByteToWideChar", "QueryPerformanceCounter",
    "RaiseException", "ReleaseSemaphore", "ResetEvent", "RtlAddFunctionTable",
    "RtlCaptureContext", "RtlLookupFunctionEntry", "RtlUnwindEx", "RtlVirtualUnwind", "SetEvent",
    "SetLastError", "SetUnhandledExceptionFilter", "Sleep", "TerminateProcess", "TlsAlloc",
    "TlsFree", "TlsGetValue", "TlsSetValue", "UnhandledExceptionFilter", "VirtualProtect",
    "VirtualQuery", "WaitForSingleObject", "WideCharToMultiByte",
}
VERSION_STRINGS = {
    "FileDescription": "brisalun_dll",
    "InternalName": "brisalun_dll",
    "OriginalFilename": "brisalun_dll.dll",
    "FileVersion": "1.0",
    "ProductVersion": "1.0",
}
VFT_DLL = 2
# DllCharacteristics
HIGH_ENTROPY_VA = 0x0020
DYNAMIC_BASE = 0x0040
NX_COMPAT = 0x0100
NO_SEH = 0x0400
GUARD_CF = 0x4000
# Characteristics of the file header and of sections
RELOCS_STRIPPED = 0x0001
SCN_MEM_SHARED = 0x10000000
SCN_MEM_EXECUTE = 0x20000000
SCN_MEM_WRITE = 0x80000000
DEBUG_TYPE_CODEVIEW = 2
DIRECTORY_BASERELOC = 5
# A store to fs:[0], the head of the thread's SEH handler chain, as
# objdump writes it in AT&T syntax: "mov %esp,%fs:0x0".
SEH_INSTALL = re.compile(r"\bmov[l]?\s+%\w+,%fs:0x0\s*$")


def fail(message):
    print("FAIL:", message)
    sys.exit(1)


def ok(message):
    print("ok:", message)


def expected_names(path):
    with open(path) as f:
        return sorted(line.split()[0] for line in f if line.strip())


def decoded(value):
    return value.decode("latin-1") if isinstance(value, bytes) else value


def check_dll(args):
    pe = pefile.PE(args.file)
    machine, magic = MACHINES[args.machine]
    if pe.FILE_HEADER.Machine != machine or pe.OPTIONAL_HEADER.Magic != magic:
        fail(f"machine {pe.FILE_HEADER.Machine:#x} magic {pe.OPTIONAL_HEADER.Magic:#x}, "
             f"expected {machine:#x} {magic:#x}")
    if not pe.is_dll():
        fail("not a DLL")
    ok(f"{args.machine} DLL ({'PE32' if magic == 0x10B else 'PE32+'})")

    exports = pe.DIRECTORY_ENTRY_EXPORT
    library_name = decoded(pe.get_string_at_rva(exports.struct.Name))
    if library_name != "brisalun_dll.dll":
        fail(f"export table names the library {library_name!r}")
    ok("export table names the library brisalun_dll.dll")
    names = sorted(decoded(s.name) for s in exports.symbols if s.name is not None)
    unnamed = [s.ordinal for s in exports.symbols if s.name is None]
    if unnamed:
        fail(f"exports without a name: ordinals {unnamed}")
    if names != expected_names(args.exports):
        fail(f"export names {names}")
    for s in exports.symbols:
        if s.forwarder is not None:
            fail(f"{decoded(s.name)} is forwarded")
        section = pe.get_section_by_rva(s.address)
        if section is None or not section.Characteristics & 0x20000000:  # IMAGE_SCN_MEM_EXECUTE
            fail(f"{decoded(s.name)} is not code (an exported data item?)")
    ok(f"exactly the {len(names)} plain names, all code; no DllMain, DllEntryPoint or @N names")

    check_version(pe)
    check_imports(pe, args.crt)
    check_protections(pe, args)


def check_image(args):
    pe = pefile.PE(args.file)
    machine, magic = MACHINES[args.machine]
    if pe.FILE_HEADER.Machine != machine or pe.OPTIONAL_HEADER.Magic != magic:
        fail(f"machine {pe.FILE_HEADER.Machine:#x} magic {pe.OPTIONAL_HEADER.Magic:#x}")
    check_protections(pe, args)


def check_protections(pe, args):
    header = pe.FILE_HEADER
    if header.TimeDateStamp != 0:
        fail(f"the header holds a link time ({header.TimeDateStamp:#x}): the image is not reproducible")
    ok("no link time in the header")

    flags = pe.OPTIONAL_HEADER.DllCharacteristics
    wanted = {"DYNAMIC_BASE": DYNAMIC_BASE, "NX_COMPAT": NX_COMPAT}
    if args.machine == "amd64":
        wanted["HIGH_ENTROPY_VA"] = HIGH_ENTROPY_VA
    else:
        wanted["NO_SEH"] = NO_SEH
    missing = [name for name, bit in wanted.items() if not flags & bit]
    if missing:
        fail(f"DllCharacteristics {flags:#06x} lacks {', '.join(missing)}")
    ok(f"DllCharacteristics {flags:#06x}: " + ", ".join(wanted))

    if header.Characteristics & RELOCS_STRIPPED:
        fail("relocations stripped: the image can only be loaded at its preferred base")
    directory = pe.OPTIONAL_HEADER.DATA_DIRECTORY[DIRECTORY_BASERELOC]
    blocks = getattr(pe, "DIRECTORY_ENTRY_BASERELOC", [])
    if directory.Size == 0 or not blocks:
        fail("no base relocation table: the loader cannot place the image at another base")
    entries = sum(len(block.entries) for block in blocks)
    ok(f"base relocation table of {len(blocks)} block(s), {entries} entries")

    for section in pe.sections:
        name = section.Name.rstrip(b"\0").decode("latin-1")
        c = section.Characteristics
        if c & SCN_MEM_WRITE and c & SCN_MEM_EXECUTE:
            fail(f"section {name} is both writable and executable")
        if c & SCN_MEM_WRITE and c & SCN_MEM_SHARED:
            fail(f"section {name} is shared and writable")
    ok(f"no writable section is executable or shared ({len(pe.sections)} sections)")

    if header.PointerToSymbolTable or header.NumberOfSymbols:
        fail(f"not stripped: a COFF symbol table of {header.NumberOfSymbols} symbols")
    ok("stripped: no COFF symbol table")

    if args.machine == "i386" and args.objdump:
        listing = subprocess.run([args.objdump, "-d", "--no-show-raw-insn", args.file],
                                 check=True, stdout=subprocess.PIPE, text=True).stdout
        installs = [line.strip() for line in listing.splitlines() if SEH_INSTALL.search(line)]
        if installs:
            fail(f"marked NO_SEH, but code installs an SEH handler: {installs[:3]}")
        ok("no instruction installs an SEH handler (no store to fs:[0])")

    if args.pdb_name:
        codeview = [d for d in getattr(pe, "DIRECTORY_ENTRY_DEBUG", [])
                    if d.struct.Type == DEBUG_TYPE_CODEVIEW]
        if len(codeview) != 1 or getattr(codeview[0].entry, "CvSignature", b"") != b"RSDS":
            fail("no CodeView (RSDS) debug entry that names a PDB")
        name = codeview[0].entry.PdbFileName.rstrip(b"\0").decode("latin-1")
        if name != args.pdb_name:
            fail(f"the CodeView entry names the PDB {name!r}, expected {args.pdb_name!r}")
        if codeview[0].struct.TimeDateStamp != 0:
            fail("the debug directory holds a time")
        ok(f"CodeView entry names {name}")

    print("info: Control Flow Guard " + ("on" if flags & GUARD_CF else
          "off (GCC 12 and GNU ld 2.40 cannot build it)"))


def check_version(pe):
    if not hasattr(pe, "VS_FIXEDFILEINFO"):
        fail("no version resource")
    fixed = pe.VS_FIXEDFILEINFO[0]
    file_version = (fixed.FileVersionMS >> 16, fixed.FileVersionMS & 0xFFFF,
                    fixed.FileVersionLS >> 16, fixed.FileVersionLS & 0xFFFF)
    product_version = (fixed.ProductVersionMS >> 16, fixed.ProductVersionMS & 0xFFFF,
                       fixed.ProductVersionLS >> 16, fixed.ProductVersionLS & 0xFFFF)
    if file_version != (1, 0, 0, 0) or product_version != (1, 0, 0, 0):
        fail(f"numeric versions {file_version} {product_version}")
    if fixed.FileType != VFT_DLL:
        fail(f"file type {fixed.FileType}, expected VFT_DLL")
    strings = {}
    for info in pe.FileInfo[0]:
        if decoded(info.Key) == "StringFileInfo":
            for table in info.StringTable:
                strings.update({decoded(k): decoded(v) for k, v in table.entries.items()})
    for key, value in VERSION_STRINGS.items():
        if strings.get(key) != value:
            fail(f"version string {key} is {strings.get(key)!r}, expected {value!r}")
    ok("version resource 1.0.0.0, file type DLL, " +
       ", ".join(f"{k} {v}" for k, v in VERSION_STRINGS.items()))


def is_runtime(name, crt):
    if crt == "ucrt":
        return name.startswith("api-ms-win-crt-") and name.endswith(".dll")
    return name == "msvcrt.dll"


def imported_names(pe, dll):
    names = set()
    for entry in pe.DIRECTORY_ENTRY_IMPORT:
        if decoded(entry.dll).lower() == dll:
            names |= {decoded(i.name) for i in entry.imports if i.name is not None}
    return names


def check_engine_imports(pe):
    imported = sorted(decoded(entry.dll).lower() for entry in pe.DIRECTORY_ENTRY_IMPORT)
    foreign = [name for name in imported if name not in {"cvirte.dll", "msvcrt.dll", "kernel32.dll"}]
    if foreign:
        fail(f"imports DLLs beyond cvirte.dll, msvcrt.dll and KERNEL32: {foreign}")
    ok(f"imports only {', '.join(imported)}; no USER32")
    engine = imported_names(pe, "cvirte.dll")
    if engine != ENGINE_IMPORTS:
        fail(f"imports from cvirte.dll {sorted(engine)}, expected {sorted(ENGINE_IMPORTS)}")
    ok("imports from cvirte.dll exactly " + ", ".join(sorted(ENGINE_IMPORTS)))
    runtime = imported_names(pe, "msvcrt.dll")
    streams = sorted(runtime & RUNTIME_STREAM_FUNCTIONS)
    locks = sorted(name for name in runtime if "lock" in name.lower())
    if streams or locks:
        fail(f"imports stream or lock functions of msvcrt.dll: {streams + locks}")
    ok(f"no stream or lock function among its {len(runtime)} msvcrt.dll imports")
    check_windows_xp_kernel32(pe)


def check_windows_xp_kernel32(pe):
    kernel32 = imported_names(pe, "kernel32.dll")
    newer = sorted(kernel32 - WINDOWS_XP_KERNEL32)
    if newer:
        fail(f"imports KERNEL32 functions not known to be in Windows XP: {newer}")
    ok(f"all {len(kernel32)} KERNEL32 imports are in Windows XP's KERNEL32")


def check_imports(pe, crt):
    if crt == "engine":
        check_engine_imports(pe)
        return
    imported = sorted(decoded(entry.dll).lower() for entry in pe.DIRECTORY_ENTRY_IMPORT)
    foreign = [name for name in imported if name not in SYSTEM_DLLS and not is_runtime(name, crt)]
    if foreign:
        fail(f"imports DLLs beyond KERNEL32, USER32 and the {crt} runtime: {foreign}")
    if not any(is_runtime(name, crt) for name in imported):
        fail(f"imports nothing of the {crt} runtime: {imported}")
    ok(f"imports only {', '.join(imported)}")
    if crt == "msvcrt":
        check_windows_xp_kernel32(pe)


def check_host(args):
    pe = pefile.PE(args.file)
    wanted = args.names.split(",") if args.names else expected_names(args.exports)
    for entry in pe.DIRECTORY_ENTRY_IMPORT:
        if decoded(entry.dll).lower() == "brisalun_dll.dll":
            names = sorted(decoded(i.name) for i in entry.imports if i.name is not None)
            break
    else:
        fail("imports nothing from brisalun_dll.dll")
    decorated = [n for n in names if "@" in n or n.startswith("_")]
    if decorated:
        fail(f"imports decorated names {decorated}")
    missing = sorted(set(wanted) - set(names))
    if missing:
        fail(f"does not import {missing}; imports {names}")
    ok(f"imports {len(names)} plain names from brisalun_dll.dll")


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("kind", choices=["dll", "image", "host"])
    parser.add_argument("file")
    parser.add_argument("--machine", choices=sorted(MACHINES), default="i386")
    parser.add_argument("--crt", choices=["msvcrt", "ucrt", "engine"], default="msvcrt")
    parser.add_argument("--exports")
    parser.add_argument("--names")
    parser.add_argument("--objdump")
    parser.add_argument("--pdb-name")
    args = parser.parse_args()
    {"dll": check_dll, "image": check_image, "host": check_host}[args.kind](args)


if __name__ == "__main__":
    main()
