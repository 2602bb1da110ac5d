#!/usr/bin/python3
"""Finishes release files so that the same source gives the same bytes.

  release_files.py pdb LINKED.pdb OUT.pdb --time EPOCH --map OLD=NEW...
      GNU ld's PDB with its clock time replaced by EPOCH and every path that
      begins with an OLD folder rewritten to begin with NEW (the folders of
      the source and the build tree); fails if any OLD folder is left.
  release_files.py zip ARCHIVE.zip --time EPOCH
      The archive written again: entries sorted by name, each with the time
      EPOCH, mode 644 (755 where the entry was executable, and for folders),
      no owner, no extra fields; at its top SHA256SUMS, the SHA-256 of each
      of its files (what brisalun check verifies an installation against).
  release_files.py tgz ARCHIVE.tar.gz --time EPOCH
      The same for a gzip-compressed tar archive (owner root, mtime EPOCH).
  release_files.py symbols-zip OUT.zip --time EPOCH --root NAME FILE=ENTRY...
      A ZIP of the given files under the folder NAME, made as above.
  release_files.py sign FILE --osslsigncode PATH --cert CERT [--key KEY]
                   [--password-file F] [--timestamp-url URL] --time EPOCH
      Authenticode (SHA-256) signature on a Windows image, in place, with
      the signing time EPOCH.
"""
import argparse
import gzip
import hashlib
import io
import os
import struct
import subprocess
import sys
import tarfile
import tempfile
import time
import zipfile

# ---------------------------------------------------------------------------
# PDB (an MSF container of numbered streams)

MSF_MAGIC = b"Microsoft C/C++ MSF 7.00\r\n\x1aDS\0\0\0"
PDB_INFO_STREAM = 1
DBI_STREAM = 3
DBI_HEADER_SIZE = 64
DBI_MOD_INFO_SIZE_AT = 24
MOD_INFO_FIXED_SIZE = 64
MOD_INFO_SYM_STREAM_AT = 34
MOD_INFO_SYM_BYTES_AT = 36
S_ENVBLOCK = 0x113D
NIL_STREAM = 0xFFFFFFFF


def read_msf(data):
    if not data.startswith(MSF_MAGIC):
        sys.exit("release_files.py: not an MSF 7.00 (PDB) file")
    block_size, _fpm, _blocks, dir_bytes, _unknown, map_addr = struct.unpack_from(
        "<6I", data, len(MSF_MAGIC))

    def block(index):
        return data[index * block_size:(index + 1) * block_size]

    dir_blocks = (dir_bytes + block_size - 1) // block_size
    dir_indices = struct.unpack_from(f"<{dir_blocks}I", block(map_addr))
    directory = b"".join(block(i) for i in dir_indices)[:dir_bytes]
    count = struct.unpack_from("<I", directory)[0]
    sizes = struct.unpack_from(f"<{count}I", directory, 4)
    at = 4 + 4 * count
    streams = []
    for size in sizes:
        if size == NIL_STREAM:
            streams.append(None)
            continue
        n = (size + block_size - 1) // block_size
        indices = struct.unpack_from(f"<{n}I", directory, at)
        at += 4 * n
        streams.append(b"".join(block(i) for i in indices)[:size])
    return block_size, streams


def write_msf(block_size, streams):
    """Lays the streams out one after the other, skipping the free block map
    blocks (1 and 2 of every block_size blocks)."""
    blocks = [b""]  # 0: the super block, written last
    next_index = 1

    def take():
        nonlocal next_index
        while next_index % block_size in (1, 2):
            next_index += 1
        index = next_index
        next_index += 1
        return index

    placed = {}

    def place(payload):
        indices = []
        for offset in range(0, len(payload), block_size):
            index = take()
            placed[index] = payload[offset:offset + block_size]
            indices.append(index)
        return indices

    stream_blocks = [place(s) if s else [] for s in streams]
    directory = struct.pack("<I", len(streams))
    directory += b"".join(struct.pack("<I", NIL_STREAM if s is None else len(s)) for s in streams)
    for indices in stream_blocks:
        directory += b"".join(struct.pack("<I", i) for i in indices)
    dir_indices = place(directory)
    map_payload = b"".join(struct.pack("<I", i) for i in dir_indices)
    if len(map_payload) > block_size:
        sys.exit("release_files.py: PDB directory too large")
    map_addr = place(map_payload)[0]
    block_count = next_index
    # Free block map: a set bit is a free block; every block in the file is used.
    bitmap = bytearray(b"\xff" * block_size)
    for i in range(min(block_count, block_size * 8)):
        bitmap[i // 8] &= ~(1 << (i % 8)) & 0xFF
    out = bytearray(block_count * block_size)
    super_block = MSF_MAGIC + struct.pack("<6I", block_size, 1, block_count, len(directory), 0, map_addr)
    out[0:len(super_block)] = super_block
    for index in range(block_count):
        if index % block_size == 1:
            out[index * block_size:(index + 1) * block_size] = bitmap if index == 1 else b"\xff" * block_size
        elif index % block_size == 2:
            out[index * block_size:(index + 1) * block_size] = b"\xff" * block_size
        elif index in placed:
            payload = placed[index]
            out[index * block_size:index * block_size + len(payload)] = payload
    return bytes(out)


def remap(text, maps):
    for old, new in maps:
        if text == old or text.startswith(old + "/"):
            return new + text[len(old):]
    return text


def cstrings(blob):
    return [s.decode("latin-1") for s in blob.split(b"\0")]


def padded(payload, base=0):
    return payload + b"\0" * (-(base + len(payload)) % 4)


def rewrite_env_block(stream, sym_bytes, maps):
    """The linker module's S_ENVBLOCK (cwd, exe, pdb) with its paths mapped."""
    out = bytearray(stream[:4])
    at = 4
    while at < sym_bytes:
        length, kind = struct.unpack_from("<HH", stream, at)
        record = stream[at:at + 2 + length]
        if kind == S_ENVBLOCK:
            flags = record[4:5]
            strings = cstrings(record[5:].rstrip(b"\0"))
            body = struct.pack("<H", kind) + flags + b"".join(
                remap(s, maps).encode("latin-1") + b"\0" for s in strings)
            body = padded(body, 2)
            record = struct.pack("<H", len(body)) + body
        out += record
        at += 2 + length
    out += stream[sym_bytes:]
    return bytes(out), len(out) - (len(stream) - sym_bytes)


def normalise_pdb(args):
    with open(args.linked, "rb") as f:
        block_size, streams = read_msf(f.read())
    maps = [tuple(m.split("=", 1)) for m in args.map]

    info = bytearray(streams[PDB_INFO_STREAM])
    struct.pack_into("<I", info, 4, args.time & 0xFFFFFFFF)  # the signature: ld's clock
    streams[PDB_INFO_STREAM] = bytes(info)

    dbi = streams[DBI_STREAM]
    mod_info_size = struct.unpack_from("<i", dbi, DBI_MOD_INFO_SIZE_AT)[0]
    mod_info = dbi[DBI_HEADER_SIZE:DBI_HEADER_SIZE + mod_info_size]
    new_mod_info = bytearray()
    at = 0
    while at < len(mod_info):
        fixed = bytearray(mod_info[at:at + MOD_INFO_FIXED_SIZE])
        names_at = at + MOD_INFO_FIXED_SIZE
        module_end = mod_info.index(b"\0", names_at)
        object_end = mod_info.index(b"\0", module_end + 1)
        module = mod_info[names_at:module_end].decode("latin-1")
        obj = mod_info[module_end + 1:object_end].decode("latin-1")
        at = object_end + 1
        at += -at % 4
        sym_stream = struct.unpack_from("<H", fixed, MOD_INFO_SYM_STREAM_AT)[0]
        sym_bytes = struct.unpack_from("<I", fixed, MOD_INFO_SYM_BYTES_AT)[0]
        if module == "* Linker *" and sym_stream != 0xFFFF:
            streams[sym_stream], sym_bytes = rewrite_env_block(streams[sym_stream], sym_bytes, maps)
            struct.pack_into("<I", fixed, MOD_INFO_SYM_BYTES_AT, sym_bytes)
        names = (remap(module, maps).encode("latin-1") + b"\0" + remap(obj, maps).encode("latin-1") + b"\0")
        new_mod_info += padded(bytes(fixed) + names)
    header = bytearray(dbi[:DBI_HEADER_SIZE])
    struct.pack_into("<i", header, DBI_MOD_INFO_SIZE_AT, len(new_mod_info))
    streams[DBI_STREAM] = bytes(header) + bytes(new_mod_info) + dbi[DBI_HEADER_SIZE + mod_info_size:]

    result = write_msf(block_size, streams)
    for old, _new in maps:
        if old.encode() in result:
            sys.exit(f"release_files.py: {args.linked} still names {old}")
    write_if_changed(args.out, result)


def write_if_changed(path, data):
    try:
        with open(path, "rb") as f:
            if f.read() == data:
                return
    except OSError:
        pass
    tmp = path + ".tmp"
    with open(tmp, "wb") as f:
        f.write(data)
    os.replace(tmp, path)


# ---------------------------------------------------------------------------
# Archives

def zip_time(epoch):
    # ZIP times are local times without a zone: the UTC date of EPOCH, and
    # never before 1980, the first year a ZIP can hold.
    return max(time.gmtime(epoch)[:6], (1980, 1, 1, 0, 0, 0))


def file_mode(executable, directory=False):
    return 0o755 if executable or directory else 0o644


def write_zip(path, entries, epoch):
    """entries: (name, data or None for a folder, executable)."""
    buffer = io.BytesIO()
    with zipfile.ZipFile(buffer, "w") as out:
        for name, data, executable in sorted(entries, key=lambda e: e[0]):
            info = zipfile.ZipInfo(name, date_time=zip_time(epoch))
            info.create_system = 3  # Unix: the mode below is meaningful
            if data is None:
                info.external_attr = (0o40000 | file_mode(False, True)) << 16 | 0x10
                out.writestr(info, b"")
            else:
                info.external_attr = (0o100000 | file_mode(executable)) << 16
                info.compress_type = zipfile.ZIP_DEFLATED
                out.writestr(info, data, compresslevel=9)
    write_if_changed(path, buffer.getvalue())


SUMS = "SHA256SUMS"


def sums_entry(files):
    """The list of the archive's files and their SHA-256, at the top of the
    archive (its top folder, where it has one), for `brisalun check` and
    `sha256sum -c`: (name, text).  `files`: (name, data) of every regular
    file; an earlier list among them is left out."""
    names = [name for name, _ in files]
    tops = {name.split("/", 1)[0] for name in names}
    top = next(iter(tops)) + "/" if len(tops) == 1 and all("/" in n for n in names) else ""
    lines = []
    for name, data in sorted(files):
        relative = name[len(top):]
        if relative != SUMS:
            lines.append(f"{hashlib.sha256(data).hexdigest()}  {relative}\n")
    return top + SUMS, "".join(lines).encode()


def normalise_zip(args):
    entries = []
    with zipfile.ZipFile(args.archive) as archive:
        for info in archive.infolist():
            if info.is_dir():
                entries.append((info.filename, None, True))
            else:
                mode = info.external_attr >> 16
                entries.append((info.filename, archive.read(info), bool(mode & 0o111)))
    name, text = sums_entry([(n, d) for n, d, _ in entries if d is not None])
    entries = [e for e in entries if e[0] != name] + [(name, text, False)]
    write_zip(args.archive, entries, args.time)


def symbols_zip(args):
    entries = [(args.root + "/", None, True)]
    folders = set()
    for item in args.files:
        source, entry = item.split("=", 1)
        with open(source, "rb") as f:
            entries.append((f"{args.root}/{entry}", f.read(), False))
        parts = entry.split("/")[:-1]
        for i in range(len(parts)):
            folders.add(f"{args.root}/{'/'.join(parts[:i + 1])}/")
    entries += [(folder, None, True) for folder in folders]
    write_zip(args.out, entries, args.time)


def normalise_tgz(args):
    members = []
    with tarfile.open(args.archive, "r:gz") as archive:
        for member in archive.getmembers():
            data = archive.extractfile(member).read() if member.isfile() else None
            members.append((member, data))
    name, text = sums_entry([(m.name, d) for m, d in members if d is not None])
    members = [(m, d) for m, d in members if m.name != name]
    listing = tarfile.TarInfo(name)
    listing.mode = 0o644
    members.append((listing, text))
    buffer = io.BytesIO()
    with gzip.GzipFile(filename="", mode="wb", fileobj=buffer, mtime=0, compresslevel=9) as packed:
        with tarfile.open(fileobj=packed, mode="w", format=tarfile.GNU_FORMAT) as out:
            for member, data in sorted(members, key=lambda m: m[0].name):
                info = tarfile.TarInfo(member.name)
                info.type = member.type
                info.linkname = member.linkname
                info.mtime = args.time
                info.uid = info.gid = 0
                info.uname = info.gname = "root"
                if member.issym():
                    info.mode = 0o777
                else:
                    info.mode = file_mode(bool(member.mode & 0o111), member.isdir())
                if data is not None:
                    info.size = len(data)
                    out.addfile(info, io.BytesIO(data))
                else:
                    out.addfile(info)
    write_if_changed(args.archive, buffer.getvalue())


# ---------------------------------------------------------------------------
# Signing

def sign(args):
    with tempfile.TemporaryDirectory() as scratch:
        signed = os.path.join(scratch, "signed")
        command = [args.osslsigncode, "sign", "-h", "sha256", "-time", str(args.time)]
        if args.key:
            command += ["-certs", args.cert, "-key", args.key]
        else:
            command += ["-pkcs12", args.cert]
        if args.password_file:
            command += ["-readpass", args.password_file]
        if args.timestamp_url:
            command += ["-ts", args.timestamp_url]
        command += ["-in", args.file, "-out", signed]
        result = subprocess.run(command, stdout=subprocess.PIPE, stderr=subprocess.STDOUT, text=True)
        if result.returncode != 0:
            sys.exit(f"release_files.py: signing {args.file} failed:\n{result.stdout}")
        with open(signed, "rb") as f:
            data = f.read()
    mode = os.stat(args.file).st_mode
    write_if_changed(args.file, data)
    os.chmod(args.file, mode)


def main():
    parser = argparse.ArgumentParser()
    commands = parser.add_subparsers(dest="command", required=True)
    p = commands.add_parser("pdb")
    p.add_argument("linked")
    p.add_argument("out")
    p.add_argument("--time", type=int, required=True)
    p.add_argument("--map", action="append", default=[])
    p.set_defaults(run=normalise_pdb)
    p = commands.add_parser("zip")
    p.add_argument("archive")
    p.add_argument("--time", type=int, required=True)
    p.set_defaults(run=normalise_zip)
    p = commands.add_parser("tgz")
    p.add_argument("archive")
    p.add_argument("--time", type=int, required=True)
    p.set_defaults(run=normalise_tgz)
    p = commands.add_parser("symbols-zip")
    p.add_argument("out")
    p.add_argument("--time", type=int, required=True)
    p.add_argument("--root", required=True)
    p.add_argument("files", nargs="+")
    p.set_defaults(run=symbols_zip)
    p = commands.add_parser("sign")
    p.add_argument("file")
    p.add_argument("--osslsigncode", required=True)
    p.add_argument("--cert", required=True)
    p.add_argument("--key")
    p.add_argument("--password-file")
    p.add_argument("--timestamp-url")
    p.add_argument("--time", type=int, required=True)
    p.set_defaults(run=sign)
    args = parser.parse_args()
    args.run(args)


if __name__ == "__main__":
    main()
