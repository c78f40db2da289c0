#!/usr/bin/env python3
"""Makes the benchmark's version 2 from version 1: make_version2.py FOLDER1 FOLDER2

FOLDER2 receives a copy of FOLDER1 in which 5 % of all its files (chosen among the small text
files, from a fixed seed) get new contents of about the same size (within 10 %); the large file
and the program stay as they are. Prints the paths changed, one a line.
"""
import os
import random
import shutil
import sys

WORDS = ("update version changed member range manifest delta block bytes fetched copied "
         "installed record repair folder archive directory offset length digest").split()


def text(rng, size):
    out = []
    length = 0
    while length < size:
        line = " ".join(rng.choice(WORDS) for _ in range(rng.randint(6, 14))) + "\n"
        out.append(line)
        length += len(line)
    return "".join(out).encode()[:size]


def main():
    old, new = sys.argv[1], sys.argv[2]
    shutil.copytree(old, new, symlinks=True)
    files = []
    for top, _, names in os.walk(new):
        files += [os.path.relpath(os.path.join(top, n), new) for n in names]
    files.sort()
    small = [f for f in files if f.startswith("docs/")]
    rng = random.Random(2121)
    count = round(len(files) * 0.05)
    for path in sorted(rng.sample(small, count)):
        full = os.path.join(new, path)
        size = os.path.getsize(full)
        with open(full, "wb") as f:
            f.write(text(rng, max(1, int(size * rng.uniform(0.9, 1.1)))))
        print(path)


if __name__ == "__main__":
    main()
