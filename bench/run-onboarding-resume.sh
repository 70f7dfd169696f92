#!/usr/bin/env bash
# Runs the interrupted-and-resumed onboarding (tests/signin-e2e/onboarding-full-real-client.test.mjs: the
# elevated copy killed hard during the checkout, then the whole onboarding again on the same computer)
# ROUNDS times against the running dev stack and prints each round's outcome and time, then the count.
# Needs the built client (KELVO_BUILD_DIR, default build/linux) and tools/devstack/devstack.sh up.
#   bench/run-onboarding-resume.sh [ROUNDS]
set -uo pipefail
source_dir=$(cd "$(dirname "$0")/.." && pwd)
rounds=${1:-10}
passed=0
cd "$source_dir"
for round in $(seq 1 "$rounds"); do
  start=$(date +%s.%N)
  output=$(node --test --test-name-pattern='killed during the checkout' tests/signin-e2e/onboarding-full-real-client.test.mjs 2>&1)
  status=$?
  seconds=$(echo "$(date +%s.%N) - $start" | bc)
  if grep -q 'killed during the checkout.*# SKIP' <<<"$output"; then
    echo "not run: $(grep -o 'killed during the checkout.*# SKIP.*' <<<"$output" | head -1 | sed 's/.*# SKIP //')"
    exit 2
  fi
  if [ $status -eq 0 ]; then
    passed=$((passed + 1))
    printf 'round %d CONNECTED after resuming, %.1f s\n' "$round" "$seconds"
  else
    printf 'round %d FAILED, %.1f s\n%s\n' "$round" "$seconds" "$(grep -E 'error:|not ok' <<<"$output" | head -5)"
  fi
done
echo "$passed of $rounds rounds ended CONNECTED"
