#!/usr/bin/env python3
"""The checked-in unicode_tables.cpp is exactly what gen_unicode_tables.py makes today. Skipped (77) when
this Python's character database is another Unicode version than the one the tables name."""
import re
import subprocess
import sys
import unicodedata
from pathlib import Path

core = Path(sys.argv[1])
checked_in = (core / "unicode_tables.cpp").read_text(encoding="utf-8")
named = re.search(r"from Unicode (\S+);", checked_in.splitlines()[0])
if not named:
    sys.exit("unicode_tables.cpp does not name its Unicode version")
if named.group(1) != unicodedata.unidata_version:
    print(f"tables are Unicode {named.group(1)}, this Python has {unicodedata.unidata_version}: not comparable")
    sys.exit(77)
made = subprocess.run([sys.executable, str(core / "gen_unicode_tables.py")], check=True, capture_output=True,
                      text=True, encoding="utf-8").stdout
if made != checked_in:
    sys.exit("unicode_tables.cpp differs from what gen_unicode_tables.py makes: run it again and check the result in")
print(f"unicode_tables.cpp matches its generator (Unicode {named.group(1)})")
