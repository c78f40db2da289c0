#!/usr/bin/python3
"""Archives made by the zip writers on the machine, extracted by tolvane-unzip and by bsdtar.

    tool_archives.py compare TOLVANE_UNZIP   every archive of the table: tolvane-unzip must
                                             write what bsdtar writes (names, contents, modes,
                                             file times), or refuse by name what it cannot read
    tool_archives.py big TOLVANE_UNZIP       a Zip64 archive over 4 GiB with a member over
                                             4 GiB, written sparsely (exit 77 where the file
                                             system cannot hold it)
    tool_archives.py make NAME OUTPUT        one archive of the table

Scratch data go to /dev/shm when there is one (the 70,000-entry archive is made once per run),
and are removed at the end.
"""
import hashlib
import os
import shutil
import stat
import struct
import subprocess
import sys
import tempfile
import zipfile
import zlib

HERE = os.path.dirname(os.path.abspath(__file__))
SKIP = 77
BASE_TIME = 1600000000


def make_tree(root):
    """A small program tree: folders, an executable, text, random bytes, an empty file."""
    import random
    rng = random.Random(22)
    files = {
        "bin/tool": (b"#!/bin/sh\necho tool\n", 0o755),
        "docs/readme.txt": (b"read me\n" * 50, 0o644),
        "docs/deep/er/notes.txt": (b"".join(b"note %05d\n" % i for i in range(20000)), 0o644),
        "data/random.bin": (rng.randbytes(200000), 0o644),
        "data/empty": (b"", 0o644),
        "private.txt": (b"mine\n", 0o600),
    }
    for i, (name, (data, mode)) in enumerate(sorted(files.items())):
        path = os.path.join(root, name)
        os.makedirs(os.path.dirname(path), exist_ok=True)
        with open(path, "wb") as f:
            f.write(data)
        os.chmod(path, mode)
        os.utime(path, (BASE_TIME + 7 * i, BASE_TIME + 7 * i))


def run(argv, cwd=None, stdin=None):
    subprocess.run(argv, cwd=cwd, stdin=stdin, check=True, stdout=subprocess.DEVNULL)


def python_zip64(src, target):
    with zipfile.ZipFile(target, "w", zipfile.ZIP_DEFLATED) as z:
        for base, folders, files in os.walk(src):
            for name in sorted(folders + files):
                path = os.path.join(base, name)
                info = zipfile.ZipInfo.from_file(path, os.path.relpath(path, src))
                if info.is_dir():
                    z.writestr(info, b"")
                    continue
                info.compress_type = zipfile.ZIP_DEFLATED
                with open(path, "rb") as f, z.open(info, "w", force_zip64=True) as out:
                    shutil.copyfileobj(f, out)


def python_many(target, count=70000):
    """count entries: more than the classic end record can number."""
    with zipfile.ZipFile(target, "w") as z:
        for i in range(count):
            info = zipfile.ZipInfo("m/%03d/%05d.txt" % (i // 1000, i), (2021, 3, 4, 5, 6, 8))
            info.external_attr = (stat.S_IFREG | 0o644) << 16
            info.create_system = 3
            info.compress_type = zipfile.ZIP_DEFLATED if i % 2 else zipfile.ZIP_STORED
            z.writestr(info, b"entry %d\n" % i)


def seven_zip(method):
    return lambda src, target: run(["7z", "a", "-tzip", "-mm=" + method, target, "."], cwd=src)


def from_stdin(src, target):
    with open(os.path.join(src, "docs/deep/er/notes.txt"), "rb") as f:
        run(["zip", "-q", target, "-"], cwd=src, stdin=f)


def every_method(src, target):
    run([sys.executable, os.path.join(HERE, "make_archive.py"), "every_method", target])


# name -> (maker(src, target), tools it needs, the refusal of the members it cannot read)
TABLE = {
    "infozip_fz": (lambda s, t: run(["zip", "-q", "-r", "-fz", t, "."], cwd=s), ["zip"], None),
    "infozip_stdin": (from_stdin, ["zip"], None),
    "bsdtar": (lambda s, t: run(["bsdtar", "--format", "zip", "-cf", t, "."], cwd=s),
               ["bsdtar"], None),
    "bsdtar_zip64": (lambda s, t: run(["bsdtar", "--format", "zip", "--options", "zip:zip64",
                                       "-cf", t, "."], cwd=s), ["bsdtar"], None),
    "python_zip64": (python_zip64, [], None),
    "python_70000": (lambda s, t: python_many(t), [], None),
    "7z_bzip2": (seven_zip("BZip2"), ["7z"], None),
    "7z_lzma": (seven_zip("LZMA"), ["7z"], None),
    "7z_xz": (seven_zip("xz"), ["7z"], None),
    "zstd_and_others": (every_method, ["zstd"], None),
    "7z_ppmd": (seven_zip("PPMd"), ["7z"], "compression method 98 (PPMd) is not supported"),
    "7z_deflate64": (seven_zip("Deflate64"), ["7z"],
                     "compression method 9 (Deflate64) is not supported"),
}


def scratch_root():
    base = "/dev/shm" if os.path.isdir("/dev/shm") and os.access("/dev/shm", os.W_OK) else None
    return tempfile.mkdtemp(prefix="tolvane-tool-archives-", dir=base)


def make(name, target, src):
    maker, tools, _ = TABLE[name]
    maker(src, os.path.abspath(target))


def tree(root):
    """path -> (kind, permission bits, file time, SHA-256) of everything below root."""
    found = {}
    for base, folders, files in os.walk(root):
        for name in folders + files:
            path = os.path.join(base, name)
            info = os.lstat(path)
            relative = os.path.relpath(path, root)
            if stat.S_ISDIR(info.st_mode):
                found[relative] = ("folder",)
            elif stat.S_ISREG(info.st_mode):
                with open(path, "rb") as f:
                    digest = hashlib.sha256(f.read()).hexdigest()
                found[relative] = ("file", oct(info.st_mode & 0o7777), int(info.st_mtime), digest)
            else:
                found[relative] = ("other", oct(info.st_mode))
    return found


def differences(ours, theirs):
    lines = []
    for path in sorted(set(ours) | set(theirs)):
        a, b = ours.get(path), theirs.get(path)
        if a != b:
            lines.append("  %s: tolvane-unzip %s, bsdtar %s" % (path, a, b))
    return lines


def compare(unzip):
    root = scratch_root()
    failures = []
    try:
        src = os.path.join(root, "src")
        make_tree(src)
        for name, (maker, tools, refused) in TABLE.items():
            missing = [t for t in tools if shutil.which(t) is None]
            if missing:
                print("%s: skipped, %s not installed" % (name, " ".join(missing)))
                continue
            archive = os.path.join(root, name + ".zip")
            maker(src, archive)
            ours = os.path.join(root, name + ".tolvane")
            theirs = os.path.join(root, name + ".bsdtar")
            os.makedirs(theirs)
            result = subprocess.run([unzip, archive, ours], stdout=subprocess.PIPE,
                                    stderr=subprocess.PIPE, text=True, timeout=600)
            # bsdtar may fail on a method it lacks; what it wrote is compared all the same.
            subprocess.run(["bsdtar", "-xf", archive, "-C", theirs], stderr=subprocess.DEVNULL)
            expected_status = 1 if refused else 0
            problems = []
            if result.returncode != expected_status:
                problems.append("  exit status %d, expected %d: %s" % (
                    result.returncode, expected_status, result.stderr.strip()))
            their_tree = tree(theirs)
            our_tree = tree(ours)
            if refused:
                # Each file left out is refused by name and method; the others come out.
                refusals = [line for line in result.stderr.splitlines() if refused in line]
                for path, value in list(their_tree.items()):
                    if value[0] == "file" and path not in our_tree:
                        if not any('"%s"' % path in line for line in refusals):
                            problems.append("  %s missing without the refusal %r" % (
                                path, refused))
                        del their_tree[path]
                if not refusals:
                    problems.append("  no refusal %r: %s" % (refused, result.stderr.strip()))
            elif result.stderr:
                problems.append("  messages: " + result.stderr.strip())
            problems += differences(our_tree, their_tree)
            if not their_tree:
                problems.append("  bsdtar extracted nearly nothing: %s" % sorted(their_tree))
            if problems:
                failures.append(name)
                print("%s: DIFFERS\n%s" % (name, "\n".join(problems[:20])))
            else:
                print("%s: same as bsdtar (%d paths)" % (name, len(their_tree)))
            shutil.rmtree(ours, ignore_errors=True)
            shutil.rmtree(theirs, ignore_errors=True)
            os.unlink(archive)
    finally:
        shutil.rmtree(root, ignore_errors=True)
    if failures:
        print("differs from bsdtar: " + " ".join(failures))
        return 1
    return 0


def zip64_big(target, size):
    """A stored member of size zero bytes but for its last 4096, written sparsely, then a small
    member behind it: both sizes of the first and the offset of the second need Zip64."""
    tail = bytes(range(256)) * 16
    crc = 0
    zeros = bytes(1 << 24)
    left = size - len(tail)
    while left > 0:
        piece = min(left, len(zeros))
        crc = zlib.crc32(zeros[:piece] if piece < len(zeros) else zeros, crc)
        left -= piece
    crc = zlib.crc32(tail, crc)
    second = b"after the big one\n"
    with open(target, "wb") as f:
        name = b"big.bin"
        extra = struct.pack("<HHQQ", 1, 16, size, size)
        f.write(struct.pack("<IHHHHHIIIHH", 0x04034B50, 45, 0, 0, 0, 0x50B1, crc, 0xFFFFFFFF,
                            0xFFFFFFFF, len(name), len(extra)) + name + extra)
        f.seek(size - len(tail), os.SEEK_CUR)
        f.write(tail)
        second_offset = f.tell()
        name2 = b"after.txt"
        crc2 = zlib.crc32(second)
        f.write(struct.pack("<IHHHHHIIIHH", 0x04034B50, 20, 0, 0, 0, 0x50B1, crc2, len(second),
                            len(second), len(name2), 0) + name2 + second)
        directory = f.tell()
        extra1 = struct.pack("<HHQQ", 1, 16, size, size)
        central = struct.pack("<IHHHHHHIIIHHHHHII", 0x02014B50, 0x032D, 45, 0, 0, 0, 0x50B1,
                              crc, 0xFFFFFFFF, 0xFFFFFFFF, len(name), len(extra1), 0, 0, 0,
                              0o100644 << 16, 0) + name + extra1
        extra2 = struct.pack("<HHQ", 1, 8, second_offset)
        central += struct.pack("<IHHHHHHIIIHHHHHII", 0x02014B50, 0x032D, 45, 0, 0, 0, 0x50B1,
                               crc2, len(second), len(second), len(name2), len(extra2), 0, 0, 0,
                               0o100644 << 16, 0xFFFFFFFF) + name2 + extra2
        f.write(central)
        record = f.tell()
        f.write(struct.pack("<IQHHIIQQQQ", 0x06064B50, 44, 45, 45, 0, 0, 2, 2, len(central),
                            directory))
        f.write(struct.pack("<IIQI", 0x07064B50, 0, record, 1))
        f.write(struct.pack("<IHHHHIIH", 0x06054B50, 0, 0, 2, 2, len(central), 0xFFFFFFFF, 0))
    return tail, second


def big(unzip):
    size = (4 << 30) + (1 << 20)
    # On disk rather than in memory: the extracted member takes its whole size.
    root = tempfile.mkdtemp(prefix="tolvane-zip64-big-")
    try:
        info = os.statvfs(root)
        if info.f_bavail * info.f_frsize < size + (512 << 20):
            print("skipped: %s has less than %d bytes free for the extracted member" % (
                root, size + (512 << 20)))
            return SKIP
        archive = os.path.join(root, "big.zip")
        tail, second = zip64_big(archive, size)
        if os.stat(archive).st_blocks * 512 > 64 << 20:
            print("skipped: the file system of %s does not keep files sparse" % root)
            return SKIP
        out = os.path.join(root, "out")
        result = subprocess.run([unzip, archive, out], stderr=subprocess.PIPE, text=True,
                                timeout=1800)
        problems = []
        if result.returncode != 0:
            problems.append("exit status %d: %s" % (result.returncode, result.stderr.strip()))
        path = os.path.join(out, "big.bin")
        if not os.path.exists(path) or os.path.getsize(path) != size:
            problems.append("big.bin missing or of the wrong size")
        else:
            with open(path, "rb") as f:
                f.seek(size - len(tail))
                if f.read() != tail:
                    problems.append("big.bin ends with other bytes")
        after = os.path.join(out, "after.txt")
        if not os.path.exists(after) or open(after, "rb").read() != second:
            problems.append("after.txt (behind the 4 GiB offset) missing or wrong")
        print("\n".join(problems) if problems else "member of %d bytes and the one behind it "
              "extracted whole" % size)
        return 1 if problems else 0
    finally:
        shutil.rmtree(root, ignore_errors=True)


def main():
    os.environ["TZ"] = "UTC"
    os.umask(0o022)
    if len(sys.argv) == 3 and sys.argv[1] == "compare":
        return compare(os.path.abspath(sys.argv[2]))
    if len(sys.argv) == 3 and sys.argv[1] == "big":
        return big(os.path.abspath(sys.argv[2]))
    if len(sys.argv) == 4 and sys.argv[1] == "make" and sys.argv[2] in TABLE:
        root = scratch_root()
        try:
            src = os.path.join(root, "src")
            make_tree(src)
            make(sys.argv[2], sys.argv[3], src)
        finally:
            shutil.rmtree(root, ignore_errors=True)
        return 0
    sys.exit(__doc__)


if __name__ == "__main__":
    sys.exit(main())
