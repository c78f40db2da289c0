#!/usr/bin/python3
"""Writes one version of a test program as a zip archive with Python's zipfile:
make_program_archive.py VERSION MEMBERS OUTPUT [EXTRA...]

The archive holds the program "prog" and MEMBERS small files m/NN/fKKKK (NN = KKKK % 30), each
naming its version and its path, stored as they are so that unpacking them is quick, and any EXTRA members (paths) likewise.
"""
import sys
import zipfile

version, members, output, extra = sys.argv[1], int(sys.argv[2]), sys.argv[3], sys.argv[4:]
with zipfile.ZipFile(output, "w", zipfile.ZIP_STORED) as archive:
    info = zipfile.ZipInfo("prog", date_time=(2024, 1, 2, 3, 4, 6))
    info.external_attr = (0o100755) << 16
    archive.writestr(info, "#!/bin/sh\necho %s\n" % version)
    for k in range(members):
        path = "m/%02d/f%04d" % (k % 30, k)
        archive.writestr(zipfile.ZipInfo(path, date_time=(2024, 1, 2, 3, 4, 6)), "%s %s\n" % (version, path))
    for path in extra:
        archive.writestr(zipfile.ZipInfo(path, date_time=(2024, 1, 2, 3, 4, 6)), "%s %s\n" % (version, path))
