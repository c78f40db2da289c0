#!/usr/bin/python3
"""Builds the zip archives the zip tests read: make_archive.py NAME OUTPUT.

Each archive comes from a real writer (Python's zipfile, Info-ZIP zip, bsdtar), sometimes
patched afterwards to damage one member on purpose.
"""
import io
import os
import struct
import subprocess
import sys
import tempfile
import zipfile
import zlib

DATE = (2020, 5, 17, 10, 20, 30)
# "UT" extended timestamp blocks: flags, then the times the flags name.
UT_THREE = struct.pack("<HHBIII", 0x5455, 13, 7, 1600000000, 1600000100, 1600000200)
UT_ONE = struct.pack("<HHBI", 0x5455, 5, 1, 1500000000)
# An unrelated block before the "UT" one, to show that blocks are skipped.
OTHER_BLOCK = struct.pack("<HH", 0xCAFE, 3) + b"xyz"
PAYLOAD = b"".join(b"line %05d of some compressible text\n" % i for i in range(3000))


def info(name, mode=0o644, method=zipfile.ZIP_DEFLATED, extra=b"", system=3, attributes=None):
    zinfo = zipfile.ZipInfo(name, date_time=DATE)
    zinfo.compress_type = method
    zinfo.create_system = system
    zinfo.external_attr = attributes if attributes is not None else (0o100000 | mode) << 16
    zinfo.extra = extra
    return zinfo


def directory(name, system=3, attributes=None):
    zinfo = zipfile.ZipInfo(name, date_time=DATE)
    zinfo.create_system = system
    zinfo.external_attr = attributes if attributes is not None else (0o40755 << 16) | 0x10
    return zinfo


class Unseekable(io.RawIOBase):
    """A write-only stream without seek: zipfile then writes data descriptors."""

    def __init__(self):
        self.data = bytearray()

    def writable(self):
        return True

    def write(self, b):
        self.data += b
        return len(b)


def python_mixed():
    out = io.BytesIO()
    with zipfile.ZipFile(out, "w") as z:
        z.writestr(info("hello.txt", method=zipfile.ZIP_STORED), b"hello\n")
        z.writestr(directory("dir/"), b"")
        z.writestr(info("dir/sub/file.txt", extra=OTHER_BLOCK + UT_THREE), PAYLOAD)
        z.writestr(info("a/b/c.txt"), b"implied folders\n")
        z.writestr(info("bin/tool", mode=0o755), b"#!/bin/sh\necho tool\n")
        z.writestr(info("one_time.txt", extra=UT_ONE), b"one time\n")
        z.writestr(info("win\\style\\path.txt"), b"backslashes\n")
        z.writestr(info("empty.txt"), b"")
    return out.getvalue()


def windows():
    out = io.BytesIO()
    with zipfile.ZipFile(out, "w") as z:
        z.writestr(info("readme.txt", system=0, attributes=0x20), b"made on Windows\n")
        z.writestr(info("locked.txt", system=0, attributes=0x21), b"read-only\n")
        z.writestr(info("hidden.txt", system=0, attributes=0x26), b"hidden system\n")
        z.writestr(directory("folder/", system=0, attributes=0x10), b"")
        z.writestr(info("jar/style/", system=0, attributes=0), b"")
    return out.getvalue()


def with_prefix():
    return b"#!/bin/sh\necho self-extracting stub\nexit 0\n" + b"\0" * 4000 + python_mixed()


def with_comment():
    out = io.BytesIO()
    with zipfile.ZipFile(out, "w") as z:
        z.writestr(info("a.txt"), b"commented\n")
        # Long enough to need several search windows, and holding "PK" bytes.
        z.comment = (b"PK comment " * 500)[:5000]
    return out.getvalue()


def descriptor():
    stream = Unseekable()
    with zipfile.ZipFile(stream, "w", compression=zipfile.ZIP_DEFLATED) as z:
        with z.open(info("streamed.txt"), "w") as member:
            member.write(PAYLOAD)
        with z.open(info("stored.txt", method=zipfile.ZIP_STORED), "w") as member:
            member.write(b"stored after a descriptor\n")
    return bytes(stream.data)


LONG_NAME = ("d" * 50 + "/") * 5 + "f" * 45  # 300 bytes


def long_name():
    out = io.BytesIO()
    with zipfile.ZipFile(out, "w") as z:
        z.writestr(info(LONG_NAME), b"long name\n")
    return out.getvalue()


def empty():
    out = io.BytesIO()
    with zipfile.ZipFile(out, "w"):
        pass
    return out.getvalue()


def damaged(name, method, patch):
    """first.txt, then name (method) patched by patch(data, data_offset), then last.txt."""
    out = io.BytesIO()
    with zipfile.ZipFile(out, "w") as z:
        z.writestr(info("first.txt"), b"before\n")
        z.writestr(info(name, method=method), PAYLOAD)
        z.writestr(info("last.txt"), b"after\n")
    data = bytearray(out.getvalue())
    with zipfile.ZipFile(io.BytesIO(bytes(data))) as z:
        member = z.getinfo(name)
    offset = member.header_offset
    name_length, extra_length = struct.unpack_from("<HH", data, offset + 26)
    patch(data, offset + 30 + name_length + extra_length)
    return bytes(data)


def corrupt_deflate():
    def patch(data, start):
        data[start] = 0xFF  # final block of the reserved type 3: inflate refuses it
    return damaged("bad.txt", zipfile.ZIP_DEFLATED, patch)


def corrupt_stored():
    def patch(data, start):
        data[start + 100] ^= 0x55
    return damaged("bad.txt", zipfile.ZIP_STORED, patch)


def set_method(data, name, method):
    """Rewrites the method of member name in its local and central headers."""
    with zipfile.ZipFile(io.BytesIO(bytes(data))) as z:
        member = z.getinfo(name)
    struct.pack_into("<H", data, member.header_offset + 8, method)
    position = data.index(b"PK\x01\x02")
    while True:
        name_length, = struct.unpack_from("<H", data, position + 28)
        if data[position + 46:position + 46 + name_length] == name.encode():
            struct.pack_into("<H", data, position + 10, method)
            return
        extra_length, comment_length = struct.unpack_from("<HH", data, position + 30)
        position += 46 + name_length + extra_length + comment_length


def unsupported_method():
    """A deflated member marked as Deflate64 (method 9), which this reader does not decode."""
    out = io.BytesIO()
    with zipfile.ZipFile(out, "w") as z:
        z.writestr(info("first.txt"), b"before\n")
        z.writestr(info("deflate64.txt"), PAYLOAD)
        z.writestr(info("last.txt"), b"after\n")
    data = bytearray(out.getvalue())
    set_method(data, "deflate64.txt", 9)
    return bytes(data)


def large_wrong_crc():
    """first.txt, a deflated member of 64 MiB and more (unpacked on two threads) whose CRC-32
    in both headers is wrong, then last.txt."""
    out = io.BytesIO()
    with zipfile.ZipFile(out, "w") as z:
        z.writestr(info("first.txt"), b"before\n")
        z.writestr(info("large.bin"), PAYLOAD * 620)
        z.writestr(info("last.txt"), b"after\n")
    data = bytearray(out.getvalue())
    with zipfile.ZipFile(io.BytesIO(bytes(data))) as z:
        member = z.getinfo("large.bin")
    data[member.header_offset + 14] ^= 1
    position = data.index(b"PK\x01\x02")
    while data[position + 46:position + 46 + 9] != b"large.bin":
        name_length, extra_length, comment_length = struct.unpack_from("<HHH", data, position + 28)
        position += 46 + name_length + extra_length + comment_length
    data[position + 16] ^= 1
    return bytes(data)


UNSAFE_NAMES = ["../evil.txt", "/abs.txt", "\\back.txt", "C:drive.txt", "a/../../up.txt",
                "ok/..\\..\\win.txt", "deep/.."]


def unsafe():
    out = io.BytesIO()
    with zipfile.ZipFile(out, "w") as z:
        for name in UNSAFE_NAMES:
            z.writestr(info(name), b"must not be written\n")
        z.writestr(directory("../evil_dir/"), b"")
        z.writestr(info("good.txt"), b"good\n")
        z.writestr(info("dir/..hidden"), b"a dotted name, not a parent\n")
    return out.getvalue()


def symlink():
    out = io.BytesIO()
    with zipfile.ZipFile(out, "w") as z:
        z.writestr(info("link", attributes=(0o120777 << 16), method=zipfile.ZIP_STORED),
                   b"/etc/passwd")
        z.writestr(info("dirlink", attributes=(0o120777 << 16), method=zipfile.ZIP_STORED),
                   b"..")
        z.writestr(info("dirlink/through.txt"), b"through the link\n")
        z.writestr(info("plain.txt"), b"plain\n")
    return out.getvalue()


def unicode_names():
    out = io.BytesIO()
    with zipfile.ZipFile(out, "w") as z:
        z.writestr(info("ünïcødé/日本語.txt"), b"utf-8 name\n")
    return out.getvalue()


def make_tree(root):
    os.makedirs(os.path.join(root, "src", "deep", "er"))
    os.makedirs(os.path.join(root, "src", "empty_dir"))
    files = {"top.txt": b"top\n", "deep/er/payload.txt": PAYLOAD, "deep/small.txt": b"x\n"}
    for name, data in files.items():
        with open(os.path.join(root, "src", name), "wb") as f:
            f.write(data)
        os.utime(os.path.join(root, "src", name), (1600000100, 1600000000))
    tool = os.path.join(root, "src", "tool")
    with open(tool, "wb") as f:
        f.write(b"#!/bin/sh\necho tool\n")
    os.chmod(tool, 0o755)
    os.utime(tool, (1600000100, 1600000000))


def from_command(argv_for):
    with tempfile.TemporaryDirectory() as root:
        make_tree(root)
        target = os.path.join(root, "out.zip")
        subprocess.run(argv_for(target), cwd=os.path.join(root, "src"), check=True,
                       stdout=subprocess.DEVNULL)
        with open(target, "rb") as f:
            return f.read()


def infozip():
    return from_command(lambda target: ["zip", "-q", "-r", "-X", target, "."])


def infozip_encrypted():
    with tempfile.TemporaryDirectory() as root:
        make_tree(root)
        target = os.path.join(root, "out.zip")
        src = os.path.join(root, "src")
        subprocess.run(["zip", "-q", "-P", "secret", target, "deep/er/payload.txt"], cwd=src,
                       check=True)
        subprocess.run(["zip", "-q", "-0", "-P", "secret", target, "top.txt"], cwd=src,
                       check=True)
        subprocess.run(["zip", "-q", target, "tool"], cwd=src, check=True)
        with open(target, "rb") as f:
            return f.read()


def bsdtar():
    return from_command(lambda target: ["bsdtar", "--format", "zip", "-cf", target, "."])



def program():
    """An installed program's shape: the executable "prog", a folder tree of 400 small text
    files, and one 1 MiB member of mixed text and random bytes (seeded: the same every run)."""
    import random
    rng = random.Random(14)
    out = io.BytesIO()
    with zipfile.ZipFile(out, "w") as z:
        z.writestr(info("prog", mode=0o755), b"#!/bin/sh\necho prog\n")
        z.writestr(directory("doc/"), b"")
        z.writestr(info("doc/readme.txt"), b"read me\n")
        for i in range(400):
            z.writestr(info("data/%02d/f%03d.txt" % (i % 20, i)), b"file %d\n" % i * (i % 7 + 1))
        big = bytearray()
        while len(big) < 1 << 20:
            big += PAYLOAD[:4096] + rng.randbytes(4096)
        z.writestr(info("lib/big.bin"), bytes(big[:1 << 20]))
    return out.getvalue()


# Hand-made archives: every header written byte by byte, so that the directory can say what no
# real writer would.

def local_header(name, data, crc, usize, method=0):
    return struct.pack("<IHHHHHIIIHH", 0x04034B50, 20, 0, method, 0, 0x50B1, crc, len(data),
                       usize, len(name), 0) + name + data


def central_header(name, offset, crc, csize, usize, method=0, mode=0o100644):
    return struct.pack("<IHHHHHHIIIHHHHHII", 0x02014B50, 0x0314, 20, 0, method, 0, 0x50B1, crc,
                       csize, usize, len(name), 0, 0, 0, 0, mode << 16, offset) + name


def end_record(count, size, offset):
    return struct.pack("<IHHHHIIH", 0x06054B50, 0, 0, count, count, size, offset, 0)


def raw_archive(members, extra_central=()):
    """members: (name bytes, data); stored. extra_central: (name, offset, crc, csize, usize)
    directory entries added after the members' own."""
    body = b""
    central = b""
    for name, data in members:
        crc = zlib.crc32(data)
        central += central_header(name, len(body), crc, len(data), len(data))
        body += local_header(name, data, crc, len(data))
    for name, offset, crc, csize, usize in extra_central:
        central += central_header(name, offset, crc, csize, usize)
    count = len(members) + len(extra_central)
    return body + central + end_record(count, len(central), len(body))


def overlap_bomb():
    """One member, and a directory that points 200 more entries at its local header."""
    name = b"copy000.txt"
    crc = zlib.crc32(PAYLOAD)
    copies = [(b"copy%03d.txt" % i, 0, crc, len(PAYLOAD), len(PAYLOAD)) for i in range(1, 201)]
    return raw_archive([(name, PAYLOAD), (b"good.txt", b"good\n")], copies)


def overlap_inner():
    """Member outer.bin's stored data hold a whole member inner.txt, which the directory lists
    too: the two share bytes."""
    inner_data = b"inner member\n"
    inner_crc = zlib.crc32(inner_data)
    inner = local_header(b"inner.txt", inner_data, inner_crc, len(inner_data))
    outer_data = b"head" + inner + b"tail"
    archive_start = len(local_header(b"outer.bin", b"", 0, 0))
    return raw_archive(
        [(b"outer.bin", outer_data), (b"good.txt", b"good\n")],
        [(b"inner.txt", archive_start + 4, inner_crc, len(inner_data), len(inner_data))])


def overlap_directory():
    """A stored member whose declared data run 16 bytes into the central directory; its CRC-32
    covers those bytes, so only where the data lie gives it away."""
    data = b"member data\n"
    good = local_header(b"good.txt", b"good\n", zlib.crc32(b"good\n"), 5)
    name = b"tail.txt"
    offset = len(good)
    directory_start = offset + 30 + len(name) + len(data)
    good_central = central_header(b"good.txt", 0, zlib.crc32(b"good\n"), 5, 5)
    spilled = data + good_central[:16]
    crc = zlib.crc32(spilled)
    size = len(spilled)
    body = good + struct.pack("<IHHHHHIIIHH", 0x04034B50, 20, 0, 0, 0, 0x50B1, crc, size, size,
                              len(name), 0) + name + data
    assert len(body) == directory_start
    central = good_central + central_header(name, offset, crc, size, size)
    return body + central + end_record(2, len(central), len(body))


def huge_declared():
    """10000 small deflated members, each declaring 4 GiB - 1 bytes unpacked: about 43 TB."""
    members = [(b"big%05d.bin" % i, b"\x03\x00") for i in range(10000)]
    body = b""
    central = b""
    for name, data in members:
        central += central_header(name, len(body), 0, len(data), 0xFFFFFFFF, method=8)
        body += local_header(name, data, 0, 0xFFFFFFFF, method=8)
    return body + central + end_record(len(members), len(central), len(body))


# Long names: LONG_NAME (300 bytes) and one that differs only after byte 258; a name whose
# first 258 bytes end in "/"; a deep path of 3848 bytes; one of 4352 bytes; a 256-byte component.
LONG_TWIN = LONG_NAME[:258] + "g" * 42
FOLDER_AT_258 = "e" * 100 + "/" + "e" * 156 + "/" + "program"
DEEP_NAME = ("p" * 255 + "/") * 15 + "deep.txt"
TOO_LONG_NAME = ("q" * 255 + "/") * 17
TOO_LONG_NAME = TOO_LONG_NAME + "x.txt"
LONG_COMPONENT = "c" * 256 + ".txt"


def long_names():
    out = io.BytesIO()
    with zipfile.ZipFile(out, "w") as z:
        for name in [LONG_NAME, LONG_TWIN, FOLDER_AT_258, DEEP_NAME, TOO_LONG_NAME,
                     LONG_COMPONENT]:
            z.writestr(info(name), name.encode()[-40:])
    return out.getvalue()


# Names that are no valid UTF-8 (each would decode to U+FFFD), then names that still meet on
# one file ("\" and "/" separate alike; "." and empty components fall away), and names with a
# NUL byte.
RAW_NAMES = [b"\xff.txt", b"\xfe.txt", b"\xc0\xaf.txt", b"same\\name.txt", b"same/name.txt",
             b"./dup.txt", b"dup.txt", b"dup//.//dup.txt", b"dup/dup.txt", b"nul\x00a.txt",
             b"nul\x00b.txt"]


def raw_names():
    return raw_archive([(name, b"%d\n" % i) for i, name in enumerate(RAW_NAMES)])


def directory_count(count=None, size_change=0, tail=b""):
    """Three stored members; the end record's count (or the directory's size) altered, and
    tail bytes added inside the directory."""
    members = [(b"one.txt", b"1\n"), (b"two.txt", b"2\n"), (b"three.txt", b"3\n")]
    body = b""
    central = b""
    for name, data in members:
        central += central_header(name, len(body), zlib.crc32(data), len(data), len(data))
        body += local_header(name, data, zlib.crc32(data), len(data))
    central += tail
    count = len(members) if count is None else count
    return body + central + end_record(count, len(central) + size_change, len(body))


def count_understated():
    return directory_count(count=1)


def count_overstated():
    return directory_count(count=5)


def directory_cut():
    """The declared size ends inside the last header; the prefix then swallows the rest."""
    return directory_count(size_change=-10)


def directory_padded():
    return directory_count(tail=b"\0" * 46)


# Members of every readable compressed method, packed by the libraries' Python modules and the
# zstd command (no zip writer on the machine makes Zstandard members).

def lzma_zip_form(data):
    """The zip form of LZMA: version, properties length, properties, raw LZMA1 data."""
    import lzma
    filters = [{"id": lzma.FILTER_LZMA1, "dict_size": 1 << 16}]
    properties = lzma._encode_filter_properties(filters[0])
    return (struct.pack("<BBH", 9, 20, len(properties)) + properties +
            lzma.compress(data, format=lzma.FORMAT_RAW, filters=filters))


def compressed_members(data):
    import bz2
    import lzma
    deflate = zlib.compressobj(6, zlib.DEFLATED, -15)
    zstd = subprocess.run(["zstd", "-q", "-c", "-"], input=data, stdout=subprocess.PIPE,
                          check=True).stdout
    return [("deflated.txt", 8, deflate.compress(data) + deflate.flush()),
            ("bzip2.txt", 12, bz2.compress(data)),
            ("lzma.txt", 14, lzma_zip_form(data)),
            ("zstd.txt", 93, zstd),
            ("xz.txt", 95, lzma.compress(data, format=lzma.FORMAT_XZ))]


def method_archive(members):
    """members: (name, method, compressed bytes, declared size, declared CRC-32)."""
    body = b""
    central = b""
    for name, method, packed, usize, crc in members:
        name = name.encode()
        central += central_header(name, len(body), crc, len(packed), usize, method=method)
        body += struct.pack("<IHHHHHIIIHH", 0x04034B50, 63, 0, method, 0, 0x50B1, crc,
                            len(packed), usize, len(name), 0) + name + packed
    return body + central + end_record(len(members), len(central), len(body))


def every_method():
    return method_archive([(n, m, p, len(PAYLOAD), zlib.crc32(PAYLOAD))
                           for n, m, p in compressed_members(PAYLOAD)])


def understated_sizes():
    """Each member declares half of what it unpacks to, with the CRC-32 of that half."""
    half = PAYLOAD[:len(PAYLOAD) // 2]
    return method_archive([(n, m, p, len(half), zlib.crc32(half))
                           for n, m, p in compressed_members(PAYLOAD)])


# Zip64 archives by hand: three stored members whose central headers carry every size and
# offset in a Zip64 extra field, then the Zip64 end record, its locator and the classic end
# record. Keywords change one thing each.

ZIP64_MEMBERS = [(b"one.txt", b"1\n"), (b"two.txt", b"two\n"), (b"three.txt", b"three\n")]


def zip64_extra(*values):
    return struct.pack("<HH", 1, 8 * len(values)) + b"".join(struct.pack("<Q", v) for v in values)


def zip64_raw(markers=True, classic_count=None, count=None, size=None, offset=None,
              locator_offset=None, central_extra=None, local_values=None):
    """central_extra(i, usize, csize, offset): the central Zip64 block of member i.
    local_values(i): (usize, csize) for a Zip64 block in member i's local header, or None."""
    body = b""
    central = b""
    for i, (name, data) in enumerate(ZIP64_MEMBERS):
        crc = zlib.crc32(data)
        local = local_values(i) if local_values else None
        if local is None:
            body_header = struct.pack("<IHHHHHIIIHH", 0x04034B50, 45, 0, 0, 0, 0x50B1, crc,
                                      len(data), len(data), len(name), 0) + name
        else:
            extra = zip64_extra(*local)
            body_header = struct.pack("<IHHHHHIIIHH", 0x04034B50, 45, 0, 0, 0, 0x50B1, crc,
                                      0xFFFFFFFF, 0xFFFFFFFF, len(name), len(extra)) + name + extra
        extra = (central_extra or (lambda i, u, c, o: zip64_extra(u, c, o)))(
            i, len(data), len(data), len(body))
        central += struct.pack("<IHHHHHHIIIHHHHHII", 0x02014B50, 0x032D, 45, 0, 0, 0, 0x50B1,
                               crc, 0xFFFFFFFF, 0xFFFFFFFF, len(name), len(extra), 0, 0, 0,
                               0o100644 << 16, 0xFFFFFFFF) + name + extra
        body += body_header + data
    real_count = len(ZIP64_MEMBERS) if count is None else count
    real_size = len(central) if size is None else size
    real_offset = len(body) if offset is None else offset
    record_position = len(body) + len(central)
    record = struct.pack("<IQHHIIQQQQ", 0x06064B50, 44, 45, 45, 0, 0, real_count, real_count,
                         real_size, real_offset)
    locator = struct.pack("<IIQI", 0x07064B50, 0,
                          record_position if locator_offset is None else locator_offset, 1)
    if markers:
        end = struct.pack("<IHHHHIIH", 0x06054B50, 0, 0, 0xFFFF, 0xFFFF, 0xFFFFFFFF, 0xFFFFFFFF,
                          0)
    else:
        c = len(ZIP64_MEMBERS) if classic_count is None else classic_count
        end = end_record(c, len(central), len(body))
    return body + central + record + locator + end


def zip64_valid():
    return zip64_raw()


def zip64_real_values():
    """The classic end record with real values beside the Zip64 one, and Zip64 local headers."""
    return zip64_raw(markers=False, local_values=lambda i: (len(ZIP64_MEMBERS[i][1]),) * 2)


def zip64_locator_outside():
    return zip64_raw(locator_offset=1 << 63)


def zip64_disagrees():
    return zip64_raw(markers=False, classic_count=2)


def zip64_overflow():
    return zip64_raw(offset=(1 << 64) - 8, size=64)


def zip64_count_huge():
    return zip64_raw(count=1 << 40)


def zip64_count_overstated():
    return zip64_raw(count=5)


def zip64_extra_short():
    return zip64_raw(central_extra=lambda i, u, c, o: zip64_extra(u) if i == 1 else
                     zip64_extra(u, c, o))


def zip64_hostile_members():
    """Member 0 declares 2**63 bytes (in its local header too): its data would cover the
    directory. Member 1's local header lies far past the end of the file. Member 2 is sound."""
    huge = 1 << 63

    def central(i, u, c, o):
        if i == 0:
            return zip64_extra(huge, huge, o)
        if i == 1:
            return zip64_extra(u, c, 1 << 62)
        return zip64_extra(u, c, o)
    return zip64_raw(central_extra=central, local_values=lambda i: (huge, huge) if i == 0 else None)


ARCHIVES = {f.__name__: f for f in [
    python_mixed, windows, with_prefix, with_comment, descriptor, long_name, empty,
    corrupt_deflate, corrupt_stored, unsupported_method, large_wrong_crc, unsafe, symlink, infozip,
    infozip_encrypted, bsdtar, unicode_names, overlap_bomb, overlap_inner, overlap_directory,
    huge_declared, long_names, raw_names, count_understated, count_overstated, directory_cut,
    directory_padded, program, zip64_valid, zip64_real_values, zip64_locator_outside,
    zip64_disagrees, zip64_overflow, zip64_count_huge, zip64_count_overstated, zip64_extra_short,
    zip64_hostile_members, every_method, understated_sizes]}

if __name__ == "__main__":
    if len(sys.argv) != 3 or sys.argv[1] not in ARCHIVES:
        sys.exit("usage: make_archive.py {%s} OUTPUT" % "|".join(ARCHIVES))
    data = ARCHIVES[sys.argv[1]]()
    with open(sys.argv[2], "wb") as f:
        f.write(data)
