#!/usr/bin/env bash
# The provisioning run's own time against the time of the outside programs it runs (installers, svn,
# tailscale.exe), for the whole onboarding on the dev stack: tests/signin-e2e/onboarding-full-real-client.test.mjs
# is run ROUNDS times and the elevated copy's "provisioning finished" log line is read each time.
# Needs the built client (KELVO_BUILD_DIR, default build/linux) and tools/devstack/devstack.sh up.
#   bench/run-onboarding-time.sh [ROUNDS]
set -uo pipefail
source_dir=$(cd "$(dirname "$0")/.." && pwd)
rounds=${1:-3}
cd "$source_dir"
printf '%-6s %12s %18s %8s\n' round "pipeline ms" "outside programs ms" ratio
for round in $(seq 1 "$rounds"); do
  output=$(node --test --test-name-pattern='onboarding from sign-in to CONNECTED' \
    tests/signin-e2e/onboarding-full-real-client.test.mjs 2>&1)
  line=$(grep -o 'provisioning finished state=CONNECTED duration_ms=[0-9]* outside_programs_ms=[0-9]*' <<<"$output" | tail -1)
  if [ -z "$line" ]; then
    printf '%-6s not CONNECTED\n%s\n' "$round" "$(grep -E 'error:|not ok|SKIP' <<<"$output" | head -5)"
    continue
  fi
  total=$(sed 's/.*duration_ms=\([0-9]*\).*/\1/' <<<"$line")
  programs=$(sed 's/.*outside_programs_ms=\([0-9]*\).*/\1/' <<<"$line")
  ratio=$(awk -v t="$total" -v p="$programs" 'BEGIN { if (p > 0) printf "%.3f", t / p; else print "-" }')
  printf '%-6s %12s %18s %8s\n' "$round" "$total" "$programs" "$ratio"
done
echo "goal: ratio at most 1.05 (the pipeline's own time over the outside programs' time)"
