#!/usr/bin/env python3
"""Lists the DLLs the built client imports, from the file itself, and fails unless every one is a DLL
that Windows itself ships (the program is linked statically: no C++ runtime, no pthread DLL, no
WebView2 loader next to it), unless every DLL it imports statically comes from System32 whatever lies
beside the executable (a KnownDLL, or the load configuration's DependentLoadFlags say System32 only),
or unless the file is stripped as shipped: no COFF symbol table and no debug sections.
Usage: check_pe_imports.py Orvale-Kelvo-Vedivov.exe"""
import struct
import sys

# DLLs of Windows itself that this program may import (names compared without letter case).
SYSTEM_DLLS = {
    "advapi32.dll", "bcrypt.dll", "comctl32.dll", "comdlg32.dll", "crypt32.dll", "dwmapi.dll", "gdi32.dll",
    "kernel32.dll", "msvcrt.dll", "mswsock.dll", "ntdll.dll", "ole32.dll", "oleaut32.dll", "secur32.dll",
    "shell32.dll", "shlwapi.dll", "ucrtbase.dll", "user32.dll", "userenv.dll", "winhttp.dll", "wintrust.dll",
    "ws2_32.dll",
}

# Windows' KnownDLLs (HKLM\SYSTEM\CurrentControlSet\Control\Session Manager\KnownDLLs, Windows 10 and
# 11), always mapped from System32, plus ntdll, which the kernel maps into every process. Any other DLL
# is looked for in the executable's own folder first, unless the image's load configuration says
# otherwise; the executable is started from the member's Downloads folder.
KNOWN_DLLS = {
    "advapi32.dll", "clbcatq.dll", "combase.dll", "comdlg32.dll", "coml2.dll", "difxapi.dll", "gdi32.dll",
    "gdiplus.dll", "imagehlp.dll", "imm32.dll", "kernel32.dll", "msctf.dll", "msvcrt.dll", "normaliz.dll",
    "nsi.dll", "ntdll.dll", "ole32.dll", "oleaut32.dll", "psapi.dll", "rpcrt4.dll", "sechost.dll",
    "setupapi.dll", "shcore.dll", "shell32.dll", "shlwapi.dll", "user32.dll", "wldap32.dll", "ws2_32.dll",
}

LOAD_LIBRARY_SEARCH_SYSTEM32 = 0x800


def headers(data):
    """(offset of the COFF header, its fields) after checking the signatures."""
    if data[:2] != b"MZ":
        raise ValueError("not an MZ executable")
    pe = struct.unpack_from("<I", data, 0x3C)[0]
    if data[pe:pe + 4] != b"PE\0\0":
        raise ValueError("no PE signature")
    return pe, struct.unpack_from("<HHIIIHH", data, pe + 4)


def unstripped(data):
    """What a stripped image would not carry: the COFF symbol table, debug sections."""
    pe, (_, sections, _, symbol_table, symbol_count, optional_size, _) = headers(data)
    found = []
    if symbol_table or symbol_count:
        found.append("a COFF symbol table of %d entries" % symbol_count)
    table = pe + 24 + optional_size
    for index in range(sections):
        raw = struct.unpack_from("<8s", data, table + 40 * index)[0].rstrip(b"\0").decode("ascii", "replace")
        # Names longer than eight characters (.debug_info...) point into the strings after the symbol
        # table; any such name is a section only a linker's output for debugging has.
        if raw.startswith("/"):
            name = raw
            strings = symbol_table + 18 * symbol_count
            if symbol_table and raw[1:].isdigit() and strings + int(raw[1:]) < len(data):
                start = strings + int(raw[1:])
                name = data[start:data.find(b"\0", start)].decode("ascii", "replace")
            found.append("section %s" % name)
        elif raw.startswith(".debug"):
            found.append("section %s" % raw)
    return found


def imports(data):
    pe, (_, sections, _, _, _, optional_size, _) = headers(data)
    optional = pe + 24
    if struct.unpack_from("<H", data, optional)[0] != 0x20B:
        raise ValueError("not a PE32+ image")
    table = optional + optional_size
    spans = []
    for index in range(sections):
        _, vsize, va, raw_size, raw_ptr = struct.unpack_from("<8sIIII", data, table + 40 * index)
        spans.append((va, max(vsize, raw_size), raw_ptr))

    def offset(rva):
        for va, size, raw in spans:
            if va <= rva < va + size:
                return raw + rva - va
        raise ValueError("RVA %#x outside every section" % rva)

    def text(rva):
        start = offset(rva)
        return data[start:data.index(b"\0", start)].decode("ascii")

    static, delayed = [], []
    # Data directory 1 is the import table, 13 the delay-load one.
    for directory, entry_size, name_field, names in ((1, 20, 12, static), (13, 32, 4, delayed)):
        rva, size = struct.unpack_from("<II", data, optional + 112 + 8 * directory)
        if rva == 0 or size == 0:
            continue
        position = offset(rva)
        while True:
            entry = data[position:position + entry_size]
            if len(entry) < entry_size or entry == b"\0" * entry_size:
                break
            names.append(text(struct.unpack_from("<I", entry, name_field)[0]))
            position += entry_size
    return static, delayed


def dependent_load_flags(data):
    """The load configuration's DependentLoadFlags, None when the image has no such field."""
    pe, (_, sections, _, _, _, optional_size, _) = headers(data)
    optional = pe + 24
    rva, size = struct.unpack_from("<II", data, optional + 112 + 8 * 10)
    if rva == 0 or size < 0x50:
        return None
    table = optional + optional_size
    for index in range(sections):
        _, vsize, va, raw_size, raw_ptr = struct.unpack_from("<8sIIII", data, table + 40 * index)
        if va <= rva < va + max(vsize, raw_size):
            start = raw_ptr + rva - va
            if struct.unpack_from("<I", data, start)[0] < 0x50:
                return None
            return struct.unpack_from("<H", data, start + 0x4E)[0]
    return None


def main():
    if len(sys.argv) != 2:
        print(__doc__)
        return 2
    with open(sys.argv[1], "rb") as f:
        data = f.read()
    static, delayed = imports(data)
    names = static + delayed
    print("imports:", " ".join(sorted(static, key=str.lower)))
    print("delay-loaded:", " ".join(sorted(delayed, key=str.lower)))
    foreign = [name for name in names if name.lower() not in SYSTEM_DLLS]
    for name in foreign:
        print("FAIL: imports %s, which is not a Windows system DLL" % name)
    flags = dependent_load_flags(data)
    print("DependentLoadFlags:", "none" if flags is None else "%#x" % flags)
    searched = [name for name in static if name.lower() not in KNOWN_DLLS]
    if flags is None or not flags & LOAD_LIBRARY_SEARCH_SYSTEM32:
        for name in searched:
            print("FAIL: imports %s, not a KnownDLL, without DependentLoadFlags restricting it to System32: "
                  "Windows looks for it beside the executable first" % name)
    else:
        searched = []
    left = unstripped(data)
    for what in left:
        print("FAIL: not stripped, carries %s" % what)
    if not names:
        print("FAIL: no imports found (not a linked program?)")
        return 1
    return 1 if foreign or left or searched else 0


if __name__ == "__main__":
    sys.exit(main())
