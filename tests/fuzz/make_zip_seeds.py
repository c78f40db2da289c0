#!/usr/bin/python3
"""Writes the seed archives of fuzz_zip into tests/fuzz/seeds/zip/: make_zip_seeds.py [FOLDER].

Small archives from Python's zipfile, Info-ZIP zip and bsdtar that between them reach every
branch of the reader and the extraction: stored and deflated members, folders, "UT" blocks,
Windows attributes, a data descriptor, a prefix, a comment, refused entries and damaged data,
and the hostile shapes: members sharing bytes, long and undecodable names, names that meet on
one file, a directory whose count disagrees, entries aimed through the planted link; Zip64
archives from each writer and by hand (sound and hostile), and members of every readable
compression method, also ones that unpack past their declared size.
"""
import io
import os
import struct
import subprocess
import sys
import tempfile
import zipfile
import zlib

# The zip tests' archive builder holds the entry and stream pieces both scripts use.
sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "zip"))
from make_archive import (UT_ONE, UT_THREE, Unseekable, directory_count, info,  # noqa: E402
                          overlap_directory, overlap_inner, raw_archive, raw_names,
                          every_method, understated_sizes, zip64_disagrees,
                          zip64_hostile_members, zip64_real_values, zip64_valid)

TEXT = b"".join(b"line %03d of some text\n" % i for i in range(40))


def build(entries, comment=b""):
    out = io.BytesIO()
    with zipfile.ZipFile(out, "w") as z:
        for zinfo, data in entries:
            z.writestr(zinfo, data)
        z.comment = comment
    return out.getvalue()


def mixed():
    folder = info("dir/", attributes=(0o40755 << 16) | 0x10)
    return build([
        (info("hello.txt", method=zipfile.ZIP_STORED), b"hello\n"),
        (folder, b""),
        (info("dir/sub/file.txt", extra=UT_THREE), TEXT),
        (info("bin/tool", mode=0o755, extra=UT_ONE), b"#!/bin/sh\necho tool\n"),
        (info("win\\style.txt"), b"backslashes\n"),
        (info("empty.txt"), b""),
    ])


def windows():
    return build([
        (info("readme.txt", system=0, attributes=0x20), b"made on Windows\n"),
        (info("locked.txt", system=0, attributes=0x21), b"read-only\n"),
        (info("folder/", system=0, attributes=0x10), b""),
    ])


def descriptor():
    stream = Unseekable()
    with zipfile.ZipFile(stream, "w", compression=zipfile.ZIP_DEFLATED) as z:
        with z.open(info("streamed.txt"), "w") as member:
            member.write(TEXT)
    return bytes(stream.data)


def prefixed():
    return b"#!/bin/sh\nexit 0\n" + build([(info("a.txt"), b"after a stub\n")],
                                           comment=b"PK a comment")


def refused():
    return build([
        (info("../up.txt"), b"x\n"),
        (info("/abs.txt"), b"x\n"),
        (info("C:drive.txt"), b"x\n"),
        (info("a\\..\\..\\win.txt"), b"x\n"),
        (info("link", attributes=0o120777 << 16, method=zipfile.ZIP_STORED), b".."),
        (info("link/through.txt"), b"x\n"),
        (info("same"), b"file\n"),
        (info("same/inside.txt"), b"under a file\n"),
    ])


def damaged():
    data = bytearray(build([
        (info("bad.txt"), TEXT),
        (info("bad_stored.txt", method=zipfile.ZIP_STORED), TEXT),
        (info("good.txt"), b"good\n"),
    ]))
    with zipfile.ZipFile(io.BytesIO(bytes(data))) as z:
        for name, patch in (("bad.txt", 0), ("bad_stored.txt", 50)):
            offset = z.getinfo(name).header_offset
            name_length, extra_length = struct.unpack_from("<HH", data, offset + 26)
            data[offset + 30 + name_length + extra_length + patch] ^= 0x55
    return bytes(data)


def empty():
    return build([])


def shared():
    """Three entries on one member, one inside another's data, one running into the directory."""
    crc = zlib.crc32(TEXT)
    return raw_archive([(b"a.txt", TEXT), (b"c.txt", b"c\n")],
                       [(b"b.txt", 0, crc, len(TEXT), len(TEXT)),
                        (b"d.txt", 0, crc, len(TEXT), len(TEXT))])


def long_names():
    return build([
        (info("d" * 100 + "/" + "f" * 200), b"long\n"),
        (info("d" * 100 + "/" + "f" * 199 + "g"), b"twin\n"),
        (info("c" * 256), b"too long a component\n"),
    ])


def planted():
    """Entries aimed through the link the fuzz target plants in its folder."""
    return build([
        (info("planted/out.txt"), b"must not land outside\n"),
        (info("planted/", attributes=(0o40755 << 16) | 0x10), b""),
        (info("./planted/deep/x.txt"), b"nor here\n"),
        (info("inside.txt"), b"inside\n"),
    ])


def miscounted():
    return directory_count(count=1)


def from_command(argv_for):
    with tempfile.TemporaryDirectory() as root:
        src = os.path.join(root, "src")
        os.makedirs(os.path.join(src, "deep", "er"))
        for name, data in {"top.txt": b"top\n", "deep/er/text.txt": TEXT}.items():
            with open(os.path.join(src, name), "wb") as f:
                f.write(data)
        tool = os.path.join(src, "tool")
        with open(tool, "wb") as f:
            f.write(b"#!/bin/sh\necho tool\n")
        os.chmod(tool, 0o755)
        for dirpath, dirnames, filenames in os.walk(src):
            for name in dirnames + filenames:
                os.utime(os.path.join(dirpath, name), (1600000100, 1600000000))
        target = os.path.join(root, "out.zip")
        for argv in argv_for(target):
            subprocess.run(argv, cwd=src, check=True, stdout=subprocess.DEVNULL)
        with open(target, "rb") as f:
            return f.read()


def infozip():
    return from_command(lambda t: [["zip", "-q", "-r", "-X", t, "."]])


def infozip_encrypted():
    return from_command(lambda t: [["zip", "-q", "-P", "secret", t, "deep/er/text.txt"],
                                   ["zip", "-q", "-0", "-P", "secret", t, "top.txt"]])


def bsdtar():
    return from_command(lambda t: [["bsdtar", "--format", "zip", "-cf", t, "."]])


def bsdtar_zip64():
    return from_command(lambda t: [["bsdtar", "--format", "zip", "--options", "zip:zip64",
                                    "-cf", t, "."]])


def infozip_zip64():
    """Zip64 extra fields in every header (-fz), and a member read from standard input (sizes
    in a 64-bit data descriptor)."""
    def commands(t):
        return [["zip", "-q", "-r", "-X", "-fz", t, "."],
                ["sh", "-c", "printf 'from a pipe\\n' | zip -q -fz %s -" % t]]
    return from_command(commands)


def python_zip64():
    out = io.BytesIO()
    with zipfile.ZipFile(out, "w", compression=zipfile.ZIP_DEFLATED) as z:
        with z.open(info("forced.txt"), "w", force_zip64=True) as member:
            member.write(TEXT)
        z.writestr(info("plain.txt"), b"plain\n")
    return out.getvalue()


SEEDS = [mixed, windows, descriptor, prefixed, refused, damaged, empty, infozip,
         infozip_encrypted, bsdtar, shared, overlap_inner, overlap_directory, raw_names, long_names,
         planted, miscounted, bsdtar_zip64, infozip_zip64, python_zip64, zip64_valid,
         zip64_real_values, zip64_disagrees, zip64_hostile_members, every_method,
         understated_sizes]

if __name__ == "__main__":
    folder = sys.argv[1] if len(sys.argv) > 1 else os.path.join(
        os.path.dirname(os.path.abspath(__file__)), "seeds", "zip")
    os.makedirs(folder, exist_ok=True)
    for seed in SEEDS:
        with open(os.path.join(folder, seed.__name__ + ".zip"), "wb") as f:
            f.write(seed())
