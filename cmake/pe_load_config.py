#!/usr/bin/env python3
"""Points a linked PE32+ image's load configuration directory (data directory 10) at its `.lcfg`
section, which holds the program's `_load_config_used` record. GNU ld 2.40 leaves the directory empty
even when the record is linked in, and Windows reads DependentLoadFlags only through the directory.
Refuses an image without the section or whose record does not restrict DLL loading to System32.
Usage: pe_load_config.py IMAGE.exe"""
import struct
import sys

LOAD_CONFIG = 10
SYSTEM32_ONLY = 0x800  # LOAD_LIBRARY_SEARCH_SYSTEM32
DEPENDENT_LOAD_FLAGS = 0x4E  # offset in IMAGE_LOAD_CONFIG_DIRECTORY64


def main():
    if len(sys.argv) != 2:
        print(__doc__)
        return 2
    path = sys.argv[1]
    with open(path, "rb") as f:
        data = bytearray(f.read())
    pe = struct.unpack_from("<I", data, 0x3C)[0]
    if data[pe:pe + 4] != b"PE\0\0":
        print("%s: not a PE image" % path)
        return 1
    sections, = struct.unpack_from("<H", data, pe + 6)
    optional_size, = struct.unpack_from("<H", data, pe + 20)
    optional = pe + 24
    if struct.unpack_from("<H", data, optional)[0] != 0x20B:
        print("%s: not a PE32+ image" % path)
        return 1
    table = optional + optional_size
    for index in range(sections):
        name, _, va, raw_size, raw_ptr = struct.unpack_from("<8sIIII", data, table + 40 * index)
        if name.rstrip(b"\0") != b".lcfg":
            continue
        size, = struct.unpack_from("<I", data, raw_ptr)
        if size < DEPENDENT_LOAD_FLAGS + 2 or size > raw_size:
            print("%s: load configuration record of %d bytes" % (path, size))
            return 1
        flags, = struct.unpack_from("<H", data, raw_ptr + DEPENDENT_LOAD_FLAGS)
        if flags != SYSTEM32_ONLY:
            print("%s: DependentLoadFlags %#x, not System32 only" % (path, flags))
            return 1
        struct.pack_into("<II", data, optional + 112 + 8 * LOAD_CONFIG, va, size)
        with open(path, "wb") as f:
            f.write(data)
        return 0
    print("%s: no .lcfg section (is _load_config_used linked in?)" % path)
    return 1


if __name__ == "__main__":
    sys.exit(main())
