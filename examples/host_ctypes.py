#!/usr/bin/env python3
"""A Python host for brisalun_dll, through ctypes.

    python3 host_ctypes.py [LIBRARY] [station.cfg]

On Windows the library is loaded with WinDLL (the exports are stdcall on
32-bit Windows); elsewhere with CDLL.  Streams are C FILE pointers, opened
with the C library's own fopen.  A FILE belongs to the C runtime that opened
it: on Windows the streams are opened with the runtime that the loaded DLL
reads, read from its import table: the run-time engine (cvirte.dll) for the
engine flavour, msvcrt.dll or the Universal C Runtime (ucrtbase.dll).
"""
import ctypes
import ctypes.util
import os
import struct
import sys

HERE = os.path.dirname(os.path.abspath(__file__))


def load(path=None):
    if os.name == "nt":
        return ctypes.WinDLL(path or "brisalun_dll.dll")
    return ctypes.CDLL(path or ctypes.util.find_library("brisalun_dll") or "libbrisalun_dll.so.1")


def bind(lib):
    c_int32_p = ctypes.POINTER(ctypes.c_int32)
    c_double_p = ctypes.POINTER(ctypes.c_double)
    signatures = {
        "GetStringItem": (ctypes.c_char_p, [ctypes.c_void_p, ctypes.c_char_p, ctypes.c_char_p]),
        "GetStringItem_mode": (ctypes.c_char_p,
                               [ctypes.c_void_p, ctypes.c_char_p, ctypes.c_char_p, ctypes.c_int32]),
        "Move_File_Pointer_next_string": (ctypes.c_int32,
                                          [ctypes.c_void_p, ctypes.c_char_p, ctypes.c_int32]),
        "VQL_All_Trim": (None, [ctypes.c_char_p]),
        "VQL_LTrim": (None, [ctypes.c_char_p]),
        "VQL_RTrim": (None, [ctypes.c_char_p]),
        "VQL_Trim": (None, [ctypes.c_char_p]),
        "Count_item_in_string": (ctypes.c_int32, [ctypes.c_char_p]),
        "Extract_Filename_only": (None, [ctypes.c_char_p, ctypes.c_char_p]),
        "ZT_Get_FileExtension": (None, [ctypes.c_char_p, ctypes.c_char_p]),
        "ZT_change_extension": (None, [ctypes.c_char_p, ctypes.c_char_p]),
        "ZT_GetFileSize": (ctypes.c_int32, [ctypes.c_char_p, c_int32_p]),
        "Extract_HMS_from_Htime": (None, [ctypes.c_double, c_int32_p, c_int32_p, c_int32_p]),
        "Find_Max_Min_value": (None, [ctypes.c_void_p, ctypes.c_int32, ctypes.c_int32,
                                      c_double_p, c_double_p]),
        "VQL_ValuePopup": (None, [ctypes.c_char_p, ctypes.c_char_p, ctypes.c_float]),
        "VQL_StrValuePopup": (None, [ctypes.c_char_p, ctypes.c_char_p, ctypes.c_char_p]),
    }
    for name, (result, arguments) in signatures.items():
        function = getattr(lib, name)  # bound by its plain name
        function.restype = result
        function.argtypes = arguments
    return lib


def imported_dlls(path):
    """The names of the DLLs that the PE file at `path` imports, lower case."""
    with open(path, "rb") as f:
        image = f.read()
    pe = struct.unpack_from("<I", image, 0x3C)[0]
    sections, optional_size = struct.unpack_from("<H12xH", image, pe + 6)
    optional = pe + 24
    directories = optional + (96 if struct.unpack_from("<H", image, optional)[0] == 0x10B else 112)
    import_rva = struct.unpack_from("<I", image, directories + 8)[0]
    table = [struct.unpack_from("<8xIIII", image, optional + optional_size + 40 * i)
             for i in range(sections)]

    def offset(rva):
        for size, address, _, raw in table:
            if address <= rva < address + size:
                return rva - address + raw
        raise ValueError(f"{path}: no section holds RVA {rva:#x}")

    names = []
    entry = offset(import_rva)
    while struct.unpack_from("<5I", image, entry)[3] != 0:
        name_at = offset(struct.unpack_from("<5I", image, entry)[3])
        names.append(image[name_at:image.index(b"\0", name_at)].decode("ascii").lower())
        entry += 20
    return names


def c_runtime(lib):
    if os.name == "nt":
        path = ctypes.create_unicode_buffer(32768)
        ctypes.windll.kernel32.GetModuleFileNameW(ctypes.c_void_p(lib._handle), path, len(path))
        imported = imported_dlls(path.value)
        if "cvirte.dll" in imported:
            libc = ctypes.CDLL("cvirte")  # the engine's fopen, ftell, fclose (cdecl)
        elif any(name.startswith("api-ms-win-crt-") for name in imported):
            libc = ctypes.CDLL("ucrtbase")
        else:
            libc = ctypes.CDLL("msvcrt")
    else:
        libc = ctypes.CDLL(ctypes.util.find_library("c"))
    libc.fopen.restype = ctypes.c_void_p
    libc.fopen.argtypes = [ctypes.c_char_p, ctypes.c_char_p]
    libc.fclose.argtypes = [ctypes.c_void_p]
    libc.ftell.restype = ctypes.c_long
    libc.ftell.argtypes = [ctypes.c_void_p]
    return libc


def main(argv):
    lib = bind(load(argv[1] if len(argv) > 1 else None))
    config_path = argv[2] if len(argv) > 2 else os.path.join(HERE, "station.cfg")
    libc = c_runtime(lib)
    stream = libc.fopen(config_path.encode(), b"rb")
    if not stream:
        print(f"host_ctypes: cannot open {config_path}", file=sys.stderr)
        return 2
    value = ctypes.create_string_buffer(256)

    lib.GetStringItem(stream, b"STATION=", value)
    print("station:", value.value.decode())

    print("found [CALIBRATION]:", lib.Move_File_Pointer_next_string(stream, b"[CALIBRATION]\n", 0),
          "at", libc.ftell(stream))
    lib.GetStringItem_mode(stream, b"SENSOR=", value, 1)
    print("first calibrated sensor:", value.value.decode())

    lib.GetStringItem(stream, b"OPERATOR=", value)
    lib.VQL_Trim(value)
    print("operator:", value.value.decode())
    print("items:", lib.Count_item_in_string(b" 12  3.5\t-7 "))

    path = ctypes.create_string_buffer(b"C:\\stations\\north\\nrw42.log", 64)
    name = ctypes.create_string_buffer(260)
    lib.Extract_Filename_only(path, name)
    extension = ctypes.create_string_buffer(79)
    lib.ZT_Get_FileExtension(path, extension)
    lib.ZT_change_extension(path, b".bak")
    print("file:", name.value.decode(), "extension:", extension.value.decode(),
          "changed:", path.value.decode())

    size = ctypes.c_int32(-1)
    print("size:", lib.ZT_GetFileSize(config_path.encode(), ctypes.byref(size)), size.value)

    h, m, s = ctypes.c_int32(), ctypes.c_int32(), ctypes.c_int32()
    lib.Extract_HMS_from_Htime(12.345, ctypes.byref(h), ctypes.byref(m), ctypes.byref(s))
    print("hms:", h.value, m.value, s.value)

    readings = (ctypes.c_float * 4)(2.5, -1.25, 7.75, 0.0)
    maximum, minimum = ctypes.c_double(readings[0]), ctypes.c_double(readings[0])
    lib.Find_Max_Min_value(readings, 4, len(readings), ctypes.byref(maximum), ctypes.byref(minimum))
    print("max:", maximum.value, "min:", minimum.value)

    libc.fclose(stream)
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
