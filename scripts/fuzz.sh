#!/usr/bin/env bash
# Builds the fuzz targets of the parsers (preset "fuzz": clang 19, libFuzzer, ASan+UBSan) and runs each
# for SECONDS (default 60) on a copy of its seed corpus in tests/fuzz/corpus/<target>, then prints the
# executions per second of each. A crash, a broken property, a leak or a hang fails the run; its input
# is kept in build/fuzz/artifacts/. KELVO_FUZZ_NO_BUILD=1 skips the build.
set -euo pipefail
cd "$(dirname "$0")/.."
seconds="${1:-60}"

if [ "${KELVO_FUZZ_NO_BUILD:-0}" != 1 ]; then
  cmake --preset fuzz >/dev/null
  cmake --build --preset fuzz
fi

bin=build/fuzz/fuzz
artifacts=build/fuzz/artifacts
mkdir -p "$artifacts"
work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT

# Two targets at a time by default: each fuzzer is one process, and the CI machine has two cores.
jobs="${KELVO_FUZZ_JOBS:-2}"

run_one() {
  local target=$1 seeds=$2
  # New inputs go to a scratch corpus; the repository keeps only its seeds.
  mkdir -p "$work/$target"
  local log="$work/$target.log" outcome
  if ASAN_OPTIONS=detect_leaks=1:allocator_may_return_null=1 UBSAN_OPTIONS=print_stacktrace=1 \
    "$bin/$target" -max_total_time="$seconds" -timeout=10 -rss_limit_mb=2048 -max_len=16384 \
      -artifact_prefix="$artifacts/$target-" -print_final_stats=1 "$work/$target" "$seeds" >"$log" 2>&1; then
    outcome=ok
  else
    outcome=FAILED
  fi
  local runs took rate corpus
  runs="$(sed -n 's/^stat::number_of_executed_units: *//p' "$log" | tail -n 1)"
  took="$(sed -n 's/^Done [0-9]* runs in \([0-9]*\) second.*/\1/p' "$log" | tail -n 1)"
  rate="$(awk -v r="${runs:-0}" -v s="${took:-0}" 'BEGIN { if (s > 0) printf "%d", r / s; else print "-" }')"
  corpus="$(find "$work/$target" "$seeds" -type f | wc -l)"
  printf '%-20s %10s %12s %8s %8s  %s\n' "$target" "$rate" "${runs:-0}" "${took:--}" "$corpus" "$outcome" \
    >"$work/$target.result"
}

status=0
targets=()
for seeds in tests/fuzz/corpus/*/; do
  target="$(basename "$seeds")"
  if [ ! -x "$bin/$target" ]; then
    echo "fuzz: $target was not built" >&2
    status=1
    continue
  fi
  targets+=("$target")
  run_one "$target" "$seeds" &
  while [ "$(jobs -rp | wc -l)" -ge "$jobs" ]; do wait -n || true; done
done
wait

printf '%-20s %10s %12s %8s %8s  %s\n' target "execs/s" runs seconds corpus result
for target in "${targets[@]}"; do
  cat "$work/$target.result"
  if grep -q 'FAILED$' "$work/$target.result"; then
    status=1
    tail -n 40 "$work/$target.log" >&2
  fi
done
exit $status
