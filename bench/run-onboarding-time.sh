#!/usr/bin/env bash
# The provisioning run's own time against the time of the outside programs it runs (installers, svn,
# tailscale.exe), for the whole onboarding on the dev stack: tests/signin-e2e/onboarding-full-real-client.test.mjs
# is run ROUNDS times and the elevated copy's "provisioning finished" log line is read each time:
#   duration_ms          the whole run, from the key check to its end
#   outside_programs_ms  wall time during which a program it ran was under way (each process::Run; programs
#                        side by side count once), plus the time the Tailscale service it started was seen
#                        still starting (tailscaled.exe at work, the run only waiting; not the pause after
#                        the last look that still saw it starting)
#   service_changes_ms   that service part of outside_programs_ms, given apart
#   downloads_ms         wall time of the installer downloads (page, package, checksum), inside duration_ms
#                        and NOT in outside_programs_ms: on loopback they are mostly this process's own
#                        copying and hashing, so they stay the run's own time; given apart because on a
#                        member's network they are mostly waiting for the network
# The figure is duration_ms / outside_programs_ms (best and median of the rounds). Printed beside it as
# information: the ratio with the service's start counted as the run's own time (programs only).
# Uses the optimised build (KELVO_BUILD_DIR, default build/release, built here through its lock) and
# brings the shared dev stack up when it is not (tools/devstack/devstack.sh up; never taken down here).
#   bench/run-onboarding-time.sh [ROUNDS]
set -uo pipefail
source_dir=$(cd "$(dirname "$0")/.." && pwd)
rounds=${1:-3}
cd "$source_dir"
build_dir=${KELVO_BUILD_DIR:-build/release}
export KELVO_BUILD_DIR=$build_dir

if [ "$build_dir" = build/release ] || [ "$build_dir" = "$source_dir/build/release" ]; then
  flock /tmp/kelvo-release.lock cmake --build "$build_dir" --target kelvo_client kelvo-simhost kelvo-fake-tailscale \
    kelvo-fake-msiexec kelvo-fake-tailscale-setup kelvo-fake-powershell kelvo-fake-rundll32 kelvo-fake-svn \
    kelvo-fake-tortoiseproc >/dev/null ||
    echo "the release build failed; measuring the programs built before, if any" >&2
fi
tools/devstack/devstack.sh status 2>/dev/null | grep -q 'members-site running' || tools/devstack/devstack.sh up >/dev/null

ratios=()
runs_only_ratios=()
printf '%-6s %12s %20s %12s %13s %8s %15s\n' round "pipeline ms" "outside programs ms" "of services" "downloads ms" ratio "programs only"
for round in $(seq 1 "$rounds"); do
  output=$(node --test --test-name-pattern='onboarding from sign-in to CONNECTED' \
    tests/signin-e2e/onboarding-full-real-client.test.mjs 2>&1)
  line=$(grep -o 'provisioning finished state=CONNECTED duration_ms=[0-9]* outside_programs_ms=[0-9]*[^"]*' <<<"$output" | tail -1)
  if [ -z "$line" ]; then
    printf '%-6s not CONNECTED\n%s\n' "$round" "$(grep -E 'error:|not ok|SKIP' <<<"$output" | head -5)"
    continue
  fi
  field() { grep -o "$1=[0-9]*" <<<"$line" | cut -d= -f2; }
  total=$(field duration_ms)
  programs=$(field outside_programs_ms)
  services=$(field service_changes_ms)
  services=${services:-0}
  downloads=$(field downloads_ms)
  downloads=${downloads:-0}
  ratio=$(awk -v t="$total" -v p="$programs" 'BEGIN { if (p > 0) printf "%.3f", t / p; else print "-" }')
  runs_only=$(awk -v t="$total" -v p="$programs" -v s="$services" 'BEGIN { if (p > s) printf "%.3f", t / (p - s); else print "-" }')
  printf '%-6s %12s %20s %12s %13s %8s %15s\n' "$round" "$total" "$programs" "$services" "$downloads" "$ratio" "$runs_only"
  [ "$ratio" != - ] && ratios+=("$ratio") && runs_only_ratios+=("$runs_only")
done

# best and median of a list of numbers
summary() { printf '%s\n' "$@" | sort -g | awk '{ v[NR] = $1 } END { if (NR == 0) { print "-"; exit }
  m = (NR % 2) ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2; printf "%.2f (best; median %.2f, %d rounds)", v[1], m, NR }'; }
echo "goal: ratio at most 1.05 (the pipeline's own time over the outside programs' time)"
echo "programs only (the service's start as the run's own time): $(summary "${runs_only_ratios[@]}")"
echo "figure: pipeline overhead | $(summary "${ratios[@]}") | <= 1.05"
