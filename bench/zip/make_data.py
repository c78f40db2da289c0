#!/usr/bin/python3
"""Input of the zip benchmark: make_data.py {many|tiny} FOLDER | make_data.py {big|huge} FILE.

The bytes are slices of real programs and text found on this machine (shared libraries and
Python sources), so they compress as installed software does: neither zeros nor noise.
  many: 5000 files of about 40 KB (32 to 48 KB) in 20 x 10 nested folders;
  big:  one file of 400 MiB;
  tiny: 100,000 files of 4 to 32 KB in 100 x 10 nested folders;
  huge: one file of 5 GiB, in 1 MiB pieces: three of every four from the pool, the fourth
        random bytes (media, packed assets), which deflate can only store.
The same machine gives the same data on every run (fixed seed, sorted file lists).
"""
import glob
import os
import random
import sys

POOL_BYTES = 48 << 20
CHUNK = 256 << 10


def pool():
    """Alternating 256 KB pieces of library code and of source text, about 48 MB."""
    text = sorted(glob.glob("/usr/lib/python3*/**/*.py", recursive=True))
    code = sorted(p for p in glob.glob("/usr/lib/x86_64-linux-gnu/**/*.so*", recursive=True)
                  if os.path.isfile(p) and not os.path.islink(p))

    def pieces(paths):
        buffer = bytearray()
        for path in paths:
            try:
                with open(path, "rb") as f:
                    buffer += f.read()
            except OSError:
                continue
            while len(buffer) >= CHUNK:
                yield bytes(buffer[:CHUNK])
                del buffer[:CHUNK]

    out = bytearray()
    for a, b in zip(pieces(text), pieces(code)):
        out += a + b
        if len(out) >= POOL_BYTES:
            break
    if len(out) < 4 * CHUNK:
        sys.exit("make_data.py: too few library and source files found to build the data")
    return bytes(out)


def many(folder):
    data = pool()
    rng = random.Random(5000)
    for i in range(5000):
        path = os.path.join(folder, "pkg%02d" % (i // 250), "mod%d" % (i // 25 % 10),
                            "file%04d.dat" % i)
        os.makedirs(os.path.dirname(path), exist_ok=True)
        size = rng.randint(32 << 10, 48 << 10)
        start = rng.randrange(0, len(data) - size)
        with open(path, "wb") as f:
            f.write(data[start:start + size])


def big(path):
    data = pool()
    rng = random.Random(400)
    left = 400 << 20
    with open(path, "wb") as f:
        while left > 0:
            size = min(left, 1 << 20)
            start = rng.randrange(0, len(data) - size)
            f.write(data[start:start + size])
            left -= size


def tiny(folder):
    data = pool()
    rng = random.Random(100000)
    for i in range(100000):
        path = os.path.join(folder, "pkg%02d" % (i // 1000), "mod%d" % (i // 100 % 10),
                            "file%05d.dat" % i)
        if i % 100 == 0:
            os.makedirs(os.path.dirname(path), exist_ok=True)
        size = rng.randint(4 << 10, 32 << 10)
        start = rng.randrange(0, len(data) - size)
        with open(path, "wb") as f:
            f.write(data[start:start + size])


def huge(path):
    data = pool()
    rng = random.Random(5)
    piece = 1 << 20
    with open(path, "wb") as f:
        for i in range((5 << 30) // piece):
            if i % 4 == 3:
                f.write(rng.randbytes(piece))
            else:
                start = rng.randrange(0, len(data) - piece)
                f.write(data[start:start + piece])


if __name__ == "__main__":
    makers = {"many": many, "big": big, "tiny": tiny, "huge": huge}
    if len(sys.argv) != 3 or sys.argv[1] not in makers:
        sys.exit(__doc__)
    makers[sys.argv[1]](sys.argv[2])
