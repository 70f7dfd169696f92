#!/usr/bin/env bash
# An installer of MiB mebibytes (default 200) served by one loopback server (sendfile) and fetched in
# alternation, ROUNDS times, by the installers' download code (one process per round, so its peak
# memory is the download's own) and by `curl -s -o FILE URL`. Prints MiB/s of both, their ratio and
# the download's peak resident memory; then the Windows build of the same program under Wine against
# the same server, as information (KELVO_BENCH_WINE=0 skips it).
#   bench/run-http-download.sh [ROUNDS] [MiB]
set -euo pipefail
source_dir=$(cd "$(dirname "$0")/.." && pwd)
rounds=${1:-5}
mebibytes=${2:-200}
release=$source_dir/build/release
windows=$source_dir/build/windows

flock /tmp/kelvo-release.lock cmake --build "$release" --target kelvo_bench_http_download kelvo_bench_file_server >/dev/null

work=$(mktemp -d "${TMPDIR:-/tmp}/kelvo-bench-download.XXXXXX")
server_pid=
cleanup() {
  if [ -n "$server_pid" ]; then kill "$server_pid" 2>/dev/null || true; wait "$server_pid" 2>/dev/null || true; fi
  rm -rf "$work"
}
trap cleanup EXIT

# The package: an MSI's compound-file header, then random bytes (nothing compresses or repeats).
package=$work/bench-package.msi
{ printf '\xD0\xCF\x11\xE0\xA1\xB1\x1A\xE1'; head -c $((mebibytes * 1048576 - 8)) /dev/urandom; } >"$package"
want_sha=$(sha256sum "$package" | cut -d' ' -f1)

"$release/bench/kelvo_bench_file_server" "$package" >"$work/server.out" 2>&1 &
server_pid=$!
url=
for _ in $(seq 1 100); do
  url=$(grep -o 'http://[^ ]*' "$work/server.out" 2>/dev/null || true)
  [ -n "$url" ] && break
  sleep 0.05
done
[ -n "$url" ] || { echo "the file server did not start: $(cat "$work/server.out")" >&2; exit 1; }

mib_per_s() { awk -v b="$1" -v s="$2" 'BEGIN { printf "%.1f", b / 1048576 / s }'; }
median() { sort -g | awk '{ v[NR] = $1 } END { if (NR % 2) print v[(NR + 1) / 2]; else printf "%.4f\n", (v[NR / 2] + v[NR / 2 + 1]) / 2 }'; }

run_ours() {
  local line
  line=$("$release/bench/kelvo_bench_http_download" "$url")
  local sha
  sha=$(sed 's/.*sha256=\([0-9a-f]*\).*/\1/' <<<"$line")
  [ "$sha" = "$want_sha" ] || { echo "our download differs from the served file: $line" >&2; exit 1; }
  echo "$line"
}
run_curl() {
  local out
  out=$(curl -s -o "$work/curl.msi" -w '%{time_total} %{size_download}' "$url")
  rm -f "$work/curl.msi"
  echo "$out"
}

echo "file: $mebibytes MiB from $url, $rounds rounds (order alternates)"
printf '%-6s %12s %12s %8s %16s %9s\n' round "ours MiB/s" "curl MiB/s" ratio "ours peak RSS" updates
: >"$work/ratios"; : >"$work/ours"; : >"$work/curl"; : >"$work/rss"
for round in $(seq 1 "$rounds"); do
  if [ $((round % 2)) -eq 1 ]; then
    curl_out=$(run_curl); ours_out=$(run_ours)
  else
    ours_out=$(run_ours); curl_out=$(run_curl)
  fi
  read -r curl_seconds curl_bytes <<<"$curl_out"
  ours_bytes=$(sed 's/.*bytes=\([0-9]*\).*/\1/' <<<"$ours_out")
  ours_seconds=$(sed 's/.*seconds=\([0-9.]*\).*/\1/' <<<"$ours_out")
  rss=$(sed 's/.*peak_rss_kib=\([0-9-]*\).*/\1/' <<<"$ours_out")
  updates=$(sed 's/.*progress_updates=\([0-9]*\).*/\1/' <<<"$ours_out")
  ours_rate=$(mib_per_s "$ours_bytes" "$ours_seconds")
  curl_rate=$(mib_per_s "$curl_bytes" "$curl_seconds")
  ratio=$(awk -v a="$ours_rate" -v b="$curl_rate" 'BEGIN { printf "%.3f", a / b }')
  echo "$ratio" >>"$work/ratios"; echo "$ours_rate" >>"$work/ours"; echo "$curl_rate" >>"$work/curl"; echo "$rss" >>"$work/rss"
  printf '%-6s %12s %12s %8s %12.1f MiB %9s\n' "$round" "$ours_rate" "$curl_rate" "$ratio" \
    "$(awk -v k="$rss" 'BEGIN { print k / 1024 }')" "$updates"
done
ratio_median=$(median <"$work/ratios")
ratio_best=$(sort -g "$work/ratios" | tail -1)
ours_median=$(median <"$work/ours")
curl_median=$(median <"$work/curl")
rss_max=$(sort -g "$work/rss" | tail -1)
echo "ratio: median ${ratio_median}x, best ${ratio_best}x; every download matched the served file byte for byte (SHA-256)"
printf 'figure: download throughput vs curl | %.2fx (%s MiB/s vs %s MiB/s, median of %s; best %.2fx) | >= 0.9x\n' \
  "$ratio_median" "$ours_median" "$curl_median" "$rounds" "$ratio_best"
printf 'figure: download peak memory (%s MiB) | %.1f MiB (highest VmHWM of %s rounds) | <= 32 MiB\n' \
  "$mebibytes" "$(awk -v k="$rss_max" 'BEGIN { print k / 1024 }')" "$rounds"

# The Windows build under Wine against the same server: for information only.
if [ "${KELVO_BENCH_WINE:-1}" != 0 ] && [ -f "$windows/build.ninja" ]; then
  if flock /tmp/kelvo-windows.lock cmake --build "$windows" --target kelvo_bench_http_download >/dev/null 2>"$work/wine-build.err"; then
    : >"$work/wine"
    for round in 1 2 3; do
      wine_out=$(KELVO_WINE_BUILD_DIR=$windows "$source_dir/cmake/wine-run.sh" \
        "$windows/bench/kelvo_bench_http_download.exe" "$url" 2>"$work/wine.err" | tr -d '\r') || true
      if ! grep -q "sha256=$want_sha" <<<"$wine_out"; then
        echo "wine round $round failed: $wine_out $(tail -3 "$work/wine.err")"
        continue
      fi
      curl_out=$(run_curl)
      read -r curl_seconds curl_bytes <<<"$curl_out"
      w_bytes=$(sed 's/.*bytes=\([0-9]*\).*/\1/' <<<"$wine_out")
      w_seconds=$(sed 's/.*seconds=\([0-9.]*\).*/\1/' <<<"$wine_out")
      w_peak=$(sed 's/.*peak_rss_kib=\([0-9-]*\).*/\1/' <<<"$wine_out")
      w_rate=$(mib_per_s "$w_bytes" "$w_seconds")
      c_rate=$(mib_per_s "$curl_bytes" "$curl_seconds")
      echo "wine round $round: $w_rate MiB/s (curl right after: $c_rate MiB/s), peak working set $((w_peak / 1024)) MiB"
      echo "$w_rate $c_rate $w_peak" >>"$work/wine"
    done
    if [ -s "$work/wine" ]; then
      w_median=$(cut -d' ' -f1 "$work/wine" | median)
      c_median=$(cut -d' ' -f2 "$work/wine" | median)
      w_peak_max=$(cut -d' ' -f3 "$work/wine" | sort -g | tail -1)
      printf 'figure: download throughput under Wine (Windows build, WinHTTP) | %.2fx (%s MiB/s vs curl %s MiB/s; peak working set %.1f MiB) | information only\n' \
        "$(awk -v a="$w_median" -v b="$c_median" 'BEGIN { print a / b }')" "$w_median" "$c_median" \
        "$(awk -v k="$w_peak_max" 'BEGIN { print k / 1024 }')"
    fi
  else
    echo "the Windows build of the download benchmark failed (figure skipped): $(tail -5 "$work/wine-build.err")"
  fi
fi
