#!/usr/bin/env python3
"""Checks the Windows metadata of the built client from the file itself: the version record with its
exact texts and numbers, the manifest (asInvoker, per-monitor v2 DPI awareness with a system-wide
fallback, common controls 6) and an icon. The version record must carry VERSION (the configured
application version, "v0.12.11" by default; a leading "v" is not part of the record).
Usage: check_pe_metadata.py [--version VERSION] Orvale-Kelvo-Vedivov.exe"""
import struct
import sys

RT_ICON, RT_GROUP_ICON, RT_VERSION, RT_MANIFEST = 3, 14, 16, 24

EXPECTED_STRINGS = {
    "Comments": "Windows setup client for the Orvale Kelvo private network",
    "CompanyName": "Orvale Kelvo",
    "FileDescription": "Orvale Kelvo Vedivov",
    "FileVersion": None,  # the configured version
    "InternalName": "Orvale Kelvo Vedivov",
    "OriginalFilename": "Orvale-Kelvo-Vedivov.exe",
    "ProductName": "Orvale Kelvo Vedivov",
    "ProductVersion": None,
}


class PE:
    def __init__(self, data):
        self.data = data
        if data[:2] != b"MZ":
            raise ValueError("not an MZ executable")
        pe = struct.unpack_from("<I", data, 0x3C)[0]
        if data[pe:pe + 4] != b"PE\0\0":
            raise ValueError("no PE signature")
        machine, sections, _, _, _, optional_size, _ = struct.unpack_from("<HHIIIHH", data, pe + 4)
        if machine != 0x8664:
            raise ValueError("not an x64 image (machine %#x)" % machine)
        optional = pe + 24
        magic = struct.unpack_from("<H", data, optional)[0]
        if magic != 0x20B:
            raise ValueError("not a PE32+ image")
        self.subsystem = struct.unpack_from("<H", data, optional + 68)[0]
        # Data directory 2 is the resource table.
        self.resource_rva, self.resource_size = struct.unpack_from("<II", data, optional + 112 + 2 * 8)
        self.sections = []
        table = optional + optional_size
        for index in range(sections):
            name, vsize, va, raw_size, raw_ptr = struct.unpack_from("<8sIIII", data, table + 40 * index)
            self.sections.append((va, max(vsize, raw_size), raw_ptr))

    def offset(self, rva):
        for va, size, raw in self.sections:
            if va <= rva < va + size:
                return raw + rva - va
        raise ValueError("RVA %#x outside every section" % rva)

    def resources(self):
        """{type: {name: [bytes per language]}} with integer ids."""
        base = self.offset(self.resource_rva)

        def entries(directory):
            named, ids = struct.unpack_from("<HH", self.data, base + directory + 12)
            for index in range(named + ids):
                ident, target = struct.unpack_from("<II", self.data, base + directory + 16 + 8 * index)
                yield ident, target

        found = {}
        for rtype, type_dir in entries(0):
            for name, name_dir in entries(type_dir & 0x7FFFFFFF):
                for _, leaf in entries(name_dir & 0x7FFFFFFF):
                    rva, size = struct.unpack_from("<II", self.data, base + leaf)
                    start = self.offset(rva)
                    found.setdefault(rtype, {}).setdefault(name, []).append(self.data[start:start + size])
        return found


def parse_version(block):
    """VS_VERSIONINFO: the fixed numbers and the string table(s)."""

    def node(offset):
        length, value_length, kind = struct.unpack_from("<HHH", block, offset)
        key_start = offset + 6
        key_end = key_start
        while block[key_end:key_end + 2] != b"\0\0":
            key_end += 2
        key = block[key_start:key_end].decode("utf-16-le")
        value_start = (key_end + 2 + 3) & ~3
        return length, value_length, kind, key, value_start

    def children(start, end):
        offset = (start + 3) & ~3
        while offset < end:
            length = struct.unpack_from("<H", block, offset)[0]
            if length == 0:
                break
            yield offset
            offset = (offset + length + 3) & ~3

    length, value_length, _, key, value_start = node(0)
    if key != "VS_VERSION_INFO":
        raise ValueError("version resource key is %r" % key)
    fixed = struct.unpack_from("<13I", block, value_start)
    if fixed[0] != 0xFEEF04BD:
        raise ValueError("no VS_FIXEDFILEINFO signature")
    numbers = {"file": (fixed[2] >> 16, fixed[2] & 0xFFFF, fixed[3] >> 16, fixed[3] & 0xFFFF),
               "product": (fixed[4] >> 16, fixed[4] & 0xFFFF, fixed[5] >> 16, fixed[5] & 0xFFFF)}
    tables, translations = {}, []
    for child in children(value_start + value_length, length):
        child_length, _, _, child_key, child_value = node(child)
        if child_key == "StringFileInfo":
            for table in children(child_value, child + child_length):
                table_length, _, _, table_key, table_value = node(table)
                strings = {}
                for entry in children(table_value, table + table_length):
                    _, entry_value_length, _, name, entry_value = node(entry)
                    text = block[entry_value:entry_value + 2 * entry_value_length].decode("utf-16-le")
                    strings[name] = text.rstrip("\0")
                tables[table_key.lower()] = strings
        elif child_key == "VarFileInfo":
            for var in children(child_value, child + child_length):
                _, var_value_length, _, _, var_value = node(var)
                for index in range(var_value_length // 4):
                    translations.append(struct.unpack_from("<HH", block, var_value + 4 * index))
    return numbers, tables, translations


def version_of(configured):
    """(text, four numbers) the version record must carry for a configured version such as v0.12.11."""
    text = configured.strip()
    if text.startswith("v"):
        text = text[1:]
    parts = text.split(".")
    if len(parts) not in (3, 4) or not all(part.isdigit() for part in parts):
        raise ValueError("%r is not a version such as v0.12.11" % configured)
    numbers = tuple(int(part) for part in parts) + ((0,) if len(parts) == 3 else ())
    return text, numbers


def check(path, configured="v0.12.11"):
    problems = []
    want_text, want_numbers = version_of(configured)
    expected_strings = dict(EXPECTED_STRINGS, FileVersion=want_text, ProductVersion=want_text)
    with open(path, "rb") as f:
        pe = PE(f.read())
    if pe.subsystem != 2:
        problems.append("subsystem is %d, expected the Windows GUI subsystem (2)" % pe.subsystem)
    resources = pe.resources()

    versions = resources.get(RT_VERSION, {})
    if not versions:
        problems.append("no version record")
    else:
        numbers, tables, translations = parse_version(next(iter(versions.values()))[0])
        for which in ("file", "product"):
            if numbers[which] != want_numbers:
                problems.append("%s version numbers are %s, expected %s" %
                                (which, ".".join(map(str, numbers[which])), ".".join(map(str, want_numbers))))
        strings = tables.get("040904b0")
        if strings is None:
            problems.append("no string table for language 0409 code page 04b0 (found %s)" % sorted(tables))
        else:
            for name, want in expected_strings.items():
                if strings.get(name) != want:
                    problems.append("%s is %r, expected %r" % (name, strings.get(name), want))
        if (0x0409, 0x04B0) not in translations:
            problems.append("translation 0409/04b0 missing (found %s)" % translations)

    manifests = resources.get(RT_MANIFEST, {})
    if 1 not in manifests:
        problems.append("no application manifest (RT_MANIFEST id 1)")
    else:
        manifest = manifests[1][0].decode("utf-8")
        for needle in ('level="asInvoker"', 'uiAccess="false"', "permonitorv2,system",
                       'name="Microsoft.Windows.Common-Controls" version="6.0.0.0"'):
            if needle not in manifest:
                problems.append("manifest lacks %s" % needle)

    if not resources.get(RT_GROUP_ICON) or not resources.get(RT_ICON):
        problems.append("no icon")
    else:
        group = next(iter(resources[RT_GROUP_ICON].values()))[0]
        count = struct.unpack_from("<H", group, 4)[0]
        sizes = sorted((group[6 + 14 * i] or 256) for i in range(count))
        if 16 not in sizes or 32 not in sizes or 256 not in sizes:
            problems.append("icon sizes %s lack 16, 32 or 256" % sizes)
    return problems


def main():
    args = sys.argv[1:]
    configured = "v0.12.11"
    if len(args) == 3 and args[0] == "--version":
        configured, args = args[1], args[2:]
    if len(args) != 1:
        print(__doc__)
        return 2
    problems = check(args[0], configured)
    for problem in problems:
        print("FAIL:", problem)
    if not problems:
        print("ok: version record (%s), manifest and icon of %s" % (configured, args[0]))
    return 1 if problems else 0


if __name__ == "__main__":
    sys.exit(main())
