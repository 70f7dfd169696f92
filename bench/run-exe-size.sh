#!/usr/bin/env bash
# Size of the shipped Windows executable: builds it (preset windows, through the build lock), then prints
# its size as built and after x86_64-w64-mingw32-strip (the two agree when the link already strips),
# the largest sections, whether symbols or debug sections are left, and the DLLs it imports.
#   bench/run-exe-size.sh            (KELVO_WINDOWS_BUILD_DIR overrides build/windows)
set -uo pipefail
source_dir=$(cd "$(dirname "$0")/.." && pwd)
build=${KELVO_WINDOWS_BUILD_DIR:-$source_dir/build/windows}
exe=$build/Orvale-Kelvo-Vedivov.exe
lock=/tmp/kelvo-windows.lock
[ "$build" = "$source_dir/build/windows" ] || lock=$build/.bench.lock

if ! timeout 3600 flock "$lock" cmake --build "$build" --target kelvo_client >/tmp/kelvo-exe-size-build.$$ 2>&1; then
  tail -20 /tmp/kelvo-exe-size-build.$$
  rm -f /tmp/kelvo-exe-size-build.$$
  echo "build failed" >&2
  exit 1
fi
rm -f /tmp/kelvo-exe-size-build.$$

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cp "$exe" "$work/as-built.exe"
cp "$exe" "$work/stripped.exe"
timeout 60 x86_64-w64-mingw32-strip "$work/stripped.exe"
built=$(stat -c %s "$work/as-built.exe")
stripped=$(stat -c %s "$work/stripped.exe")
mib() { awk -v b="$1" 'BEGIN { printf "%.2f MiB", b / 1048576 }'; }

echo "executable: $exe"
printf '%-28s %10s bytes  %s\n' "as built" "$built" "$(mib "$built")"
printf '%-28s %10s bytes  %s\n' "after mingw strip" "$stripped" "$(mib "$stripped")"
echo
echo "sections (as built):"
timeout 60 x86_64-w64-mingw32-objdump -h "$work/as-built.exe" | awk '$1 ~ /^[0-9]+$/ { print $2, $3 }' |
  while read -r name size; do printf '  %-18s %10d bytes\n' "$name" "$((16#$size))"; done
debug_sections=$(timeout 60 x86_64-w64-mingw32-objdump -h "$work/as-built.exe" | awk '$2 ~ /^\.debug/' | wc -l)
symbols=$(timeout 60 x86_64-w64-mingw32-nm "$work/as-built.exe" 2>/dev/null | wc -l)
echo "debug sections: $debug_sections, symbol table entries: $symbols"
echo
imports=$(timeout 60 python3 "$source_dir/tests/release/check_pe_imports.py" "$work/as-built.exe")
imports_ok=$?
echo "$imports"
dll_count=$(sed -n 's/^imports: //p' <<<"$imports" | wc -w)

figure_value=$(mib "$stripped")
echo "figure: windows exe size | $figure_value ($stripped bytes; $(mib "$built") as built) | <= 3 MiB stripped, every package linked in"
if [ "$imports_ok" -eq 0 ]; then
  echo "figure: windows exe imports | $dll_count DLLs, all Windows system DLLs | system DLLs only"
else
  echo "figure: windows exe imports | $dll_count DLLs, NOT all Windows system DLLs | system DLLs only"
fi
