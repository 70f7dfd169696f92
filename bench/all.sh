#!/usr/bin/env bash
# Runs every benchmark and prints one table of their figures beside their goals. Each benchmark prints
# its own detail (kept in build/bench-logs/<name>.log) and one "figure: name | value | goal" line per
# figure; this script collects those lines. Nothing here asserts: a figure over its goal is shown, not
# failed. The dev stack is started when a benchmark needs it and left as it was found.
#   bench/all.sh [benchmark-name ...]     (default: all of them, e.g. "page-render startup")
set -uo pipefail
source_dir=$(cd "$(dirname "$0")/.." && pwd)
cd "$source_dir"
log_dir=$source_dir/build/bench-logs
mkdir -p "$log_dir"

# Order: the quick, self-contained ones first, then those that drive the whole onboarding.
all=(page-render exe-size idle-memory startup http-download svn-sync onboarding-time window-stalls)
wanted=("$@")
[ ${#wanted[@]} -eq 0 ] && wanted=("${all[@]}")

# The benchmarks build into the optimised simulated-host preset (and the Windows one for the executable
# and the Wine figures); a fresh checkout has neither configured yet.
for preset in release windows; do
  [ -f "build/$preset/CMakeCache.txt" ] || cmake --preset "$preset" >/dev/null
done

devstack_started=0
need_devstack() {
  if ! tools/devstack/devstack.sh status >/dev/null 2>&1; then
    tools/devstack/devstack.sh up >/dev/null && devstack_started=1
  fi
}
trap '[ $devstack_started -eq 1 ] && tools/devstack/devstack.sh down >/dev/null 2>&1' EXIT

rows=()
for name in "${wanted[@]}"; do
  script=bench/run-$name.sh
  if [ ! -x "$script" ]; then
    rows+=("$name | (no bench/run-$name.sh) | -")
    continue
  fi
  case $name in onboarding-time|window-stalls|startup|idle-memory) need_devstack ;; esac
  echo "==== $name" >&2
  started=$SECONDS
  "$script" >"$log_dir/$name.log" 2>&1
  status=$?
  took=$((SECONDS - started))
  found=0
  while IFS= read -r line; do
    rows+=("${line#figure: }")
    found=1
  done < <(grep -E '^figure: ' "$log_dir/$name.log")
  if [ $found -eq 0 ]; then
    rows+=("$name | no figure (exit $status, see build/bench-logs/$name.log) | -")
  fi
  echo "     ${took}s, exit $status" >&2
done

# The last scripts/test.sh run's phase times, when one was recorded in this checkout.
if [ -f build/test-phase-times.txt ]; then
  total=$(awk '$1 == "total" { print $2 }' build/test-phase-times.txt)
  rows+=("scripts/test.sh total, last run here | $total | <= 35m cold, <= 8m warm")
fi

printf '\n%-46s  %-44s  %s\n' "figure" "measured" "goal"
printf '%-46s  %-44s  %s\n' "------" "--------" "----"
for row in "${rows[@]}"; do
  IFS='|' read -r figure value goal <<<"$row"
  trim() { local s=$1; s=${s#"${s%%[![:space:]]*}"}; printf '%s' "${s%"${s##*[![:space:]]}"}"; }
  printf '%-46s  %-44s  %s\n' "$(trim "$figure")" "$(trim "$value")" "$(trim "$goal")"
done
