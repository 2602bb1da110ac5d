#!/usr/bin/python3
"""Tells whether this machine runs 32-bit x86 programs natively.

Writes the smallest static 32-bit Linux program (it exits with status 42
through the 32-bit system call gate) and runs it.  Prints "yes", or "no: "
and the reason; exits 0 either way.  Some kernels are built or booted
without 32-bit support, and then 32-bit Wine cannot start either.  With
BRISALUN_VM32_FORCE set, prints "no: " at once, so that the 32-bit virtual
machine's path can be tried where the kernel runs 32-bit programs.
"""
import os
import struct
import subprocess
import tempfile

LOAD_ADDRESS = 0x08048000
HEADER_BYTES = 52 + 32  # ELF header and one program header
CODE = bytes([
    0xB8, 0x01, 0x00, 0x00, 0x00,  # mov eax, 1 (exit)
    0xBB, 0x2A, 0x00, 0x00, 0x00,  # mov ebx, 42
    0xCD, 0x80,                    # int 0x80
])


def program():
    size = HEADER_BYTES + len(CODE)
    ident = b"\x7fELF" + bytes([1, 1, 1]) + bytes(9)  # 32-bit, little-endian, version 1
    header = ident + struct.pack(
        "<HHIIIIIHHHHHH",
        2, 3, 1,                    # executable, i386, version
        LOAD_ADDRESS + HEADER_BYTES,  # entry
        52, 0, 0,                   # program headers, no sections, flags
        52, 32, 1, 0, 0, 0)
    segment = struct.pack("<IIIIIIII", 1, 0, LOAD_ADDRESS, LOAD_ADDRESS, size, size, 5, 0x1000)
    return header + segment + CODE


def main():
    # The 32-bit virtual machine's path (run-tests, scripts/vm32) tried on a
    # machine whose kernel runs 32-bit programs: answered as where it cannot.
    if os.environ.get("BRISALUN_VM32_FORCE"):
        print("no: BRISALUN_VM32_FORCE is set, so this machine's kernel counts as refusing 32-bit programs")
        return
    with tempfile.TemporaryDirectory() as scratch:
        path = os.path.join(scratch, "i386-probe")
        with open(path, "wb") as f:
            f.write(program())
        os.chmod(path, 0o755)
        try:
            status = subprocess.run([path], timeout=30).returncode
        except OSError as error:
            print(f"no: this machine's kernel refuses 32-bit programs ({error.strerror})")
            return
        except subprocess.TimeoutExpired:
            print("no: a 32-bit program did not finish")
            return
        if status == 42:
            print("yes")
        else:
            print(f"no: a 32-bit program ended with status {status}, expected 42")


if __name__ == "__main__":
    main()
