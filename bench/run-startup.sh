#!/usr/bin/env bash
# Start-up time of the release client on a simulated computer: from spawn to READY_FOR_AUTH, against the
# time the outside programs of its start-up checks take (tailscale.exe, svn.exe), ROUNDS starts each.
#   - an onboarded computer (Tailscale connected, TortoiseSVN with its working copy): every check runs its
#     programs; this is the figure the goal applies to. It is made once through a real onboarding on the
#     dev stack (bench/startup-onboard-host.mjs; needs tools/devstack/devstack.sh up and Chromium) and
#     kept in build/release/bench/startup-host; KELVO_BENCH_NEW_HOST=1 makes it again.
#   - a fresh computer (nothing installed, no program runs): information only.
#   bench/run-startup.sh [ROUNDS]
set -euo pipefail
source_dir=$(cd "$(dirname "$0")/.." && pwd)
rounds=${1:-7}
release=$source_dir/build/release
flock /tmp/kelvo-release.lock cmake --build "$release" --target Orvale-Kelvo-Vedivov kelvo-simhost kelvo-fake-msiexec \
  kelvo-fake-powershell kelvo-fake-rundll32 kelvo-fake-svn kelvo-fake-tailscale kelvo-fake-tortoiseproc >/dev/null

state=$release/bench/startup-host
host=$state/host
mkdir -p "$state"
if [ "${KELVO_BENCH_NEW_HOST:-0}" = 1 ] || [ ! -f "$state/onboarded" ]; then
  rm -f "$state/onboarded"
  echo "onboarding a simulated computer for the benchmark (once) ..."
  node "$source_dir/bench/startup-onboard-host.mjs" --build "$release" --host "$host"
  touch "$state/onboarded"
fi

summary() { tail -1 <<<"$1"; }
field() { node -e "process.stdout.write(String(JSON.parse(process.argv[1])['$2']))" "$1"; }

echo "onboarded computer ($host):"
out=$(node "$source_dir/bench/startup-bench.mjs" --client "$release/Orvale-Kelvo-Vedivov" --host "$host" --rounds "$rounds")
sed '$d' <<<"$out"
onboarded=$(summary "$out")

fresh_dir=$(mktemp -d "${TMPDIR:-/tmp}/kelvo-bench-startup.XXXXXX")
trap 'rm -rf "$fresh_dir"' EXIT
echo "fresh computer (nothing installed):"
out=$(node "$source_dir/bench/startup-bench.mjs" --client "$release/Orvale-Kelvo-Vedivov" --host "$fresh_dir/host" \
  --rounds "$rounds" --fresh-with "$release/kelvo-simhost")
sed '$d' <<<"$out"
fresh=$(summary "$out")

printf 'figure: start-up own time share (onboarded computer) | %.1f %% (own %.0f ms of %.0f ms to READY_FOR_AUTH, outside programs %.0f ms; median of %s, best %.1f %%) | <= 10 %%\n' \
  "$(awk -v s="$(field "$onboarded" shareMedian)" 'BEGIN { print 100 * s }')" "$(field "$onboarded" ownMedian)" \
  "$(field "$onboarded" wholeMedian)" "$(field "$onboarded" programsMedian)" "$rounds" \
  "$(awk -v s="$(field "$onboarded" shareBest)" 'BEGIN { print 100 * s }')"
printf 'figure: start-up to READY_FOR_AUTH (fresh computer, no outside programs) | %.0f ms (median of %s) | information only\n' \
  "$(field "$fresh" wholeMedian)" "$rounds"
