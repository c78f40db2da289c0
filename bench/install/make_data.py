#!/usr/bin/env python3
"""Stages the benchmark's program: make_data.py PROGRAM FOLDER

FOLDER receives, as a program's archive would hold them at its root: the program (copied from
PROGRAM, mode 755), media.bin (128 MiB: three of every five MiB random bytes, the other two
compressible text) and 3000 small text files of 1 to 16 KB under docs/NN/. Everything but the
program comes from a fixed seed, so the data are the same on every run and machine.
"""
import os
import random
import shutil
import sys

MIB = 1 << 20
WORDS = ("launcher program install window archive folder signature publisher download engine "
         "connection progress member extract verify tile icon menu desktop entry user data file "
         "byte range speed time left disk space free needed message reason certificate site").split()


def text(rng, size):
    out = []
    length = 0
    while length < size:
        line = " ".join(rng.choice(WORDS) for _ in range(rng.randint(6, 14))) + "\n"
        out.append(line)
        length += len(line)
    return "".join(out).encode()[:size]


def main():
    program, folder = sys.argv[1], sys.argv[2]
    rng = random.Random(1414)
    os.makedirs(folder)
    target = os.path.join(folder, os.path.basename(program))
    shutil.copyfile(program, target)
    os.chmod(target, 0o755)
    block = text(rng, MIB)
    with open(os.path.join(folder, "media.bin"), "wb") as f:
        for i in range(128):
            f.write(rng.randbytes(MIB) if i % 5 < 3 else block[i:] + block[:i])
    for i in range(3000):
        sub = os.path.join(folder, "docs", "%02d" % (i % 30))
        os.makedirs(sub, exist_ok=True)
        with open(os.path.join(sub, "page%04d.txt" % i), "wb") as f:
            f.write(text(rng, rng.randint(1024, 16 * 1024)))


if __name__ == "__main__":
    main()
