#!/usr/bin/env bash
# Resident memory of the idle client: builds the optimised client of the simulated host (preset release,
# through the build lock), starts it ROUNDS times on a fresh simulated computer against the dev stack
# with the web shell (KELVO_SHELL=web, KELVO_SHELL_URL_FILE: no browser, so only the client's own process
# is measured), loads its page and keeps the page's event stream open as a browser would, waits until the
# client shows the sign-in page (READY_FOR_AUTH) and has used no processor time for two seconds, then
# reads VmRSS, VmHWM, RssAnon, RssFile and the thread count from /proc, and the largest mappings once.
#   bench/run-idle-memory.sh [ROUNDS]      (KELVO_RELEASE_BUILD_DIR overrides build/release)
set -uo pipefail
source_dir=$(cd "$(dirname "$0")/.." && pwd)
rounds=${1:-3}
build=${KELVO_RELEASE_BUILD_DIR:-$source_dir/build/release}
lock=/tmp/kelvo-release.lock
[ "$build" = "$source_dir/build/release" ] || lock=$build/.bench.lock
targets=(kelvo_client kelvo-simhost kelvo-fake-powershell kelvo-fake-rundll32 kelvo-fake-svn kelvo-fake-tailscale
  kelvo-fake-msiexec kelvo-fake-tortoiseproc kelvo-fake-tailscale-setup)

log=$(mktemp)
if ! timeout 3600 flock "$lock" cmake --build "$build" --target "${targets[@]}" >"$log" 2>&1; then
  tail -20 "$log"; rm -f "$log"; echo "build failed" >&2; exit 1
fi
rm -f "$log"
timeout 120 "$source_dir/tools/devstack/devstack.sh" up >/dev/null 2>&1 || { echo "dev stack did not come up" >&2; exit 1; }

work=$(mktemp -d)
client_pid=
events_pid=
cleanup() {
  [ -n "$events_pid" ] && kill "$events_pid" 2>/dev/null
  if [ -n "$client_pid" ] && kill -0 "$client_pid" 2>/dev/null; then
    kill -TERM "$client_pid" 2>/dev/null
    for _ in $(seq 1 50); do kill -0 "$client_pid" 2>/dev/null || break; sleep 0.1; done
    kill -KILL "$client_pid" 2>/dev/null
  fi
  wait 2>/dev/null
  rm -rf "$work"
}
trap cleanup EXIT

kib() { awk -v k="$1" 'BEGIN { printf "%.1f MiB", k / 1024 }'; }
field() { awk -v f="$1:" '$1 == f { print $2 }' "/proc/$2/status"; }
cpu_ticks() { awk '{ print $14 + $15 }' "/proc/$1/stat" 2>/dev/null; }

# One round: prints "rss hwm anon file threads" in KiB, or nothing when the client did not get idle.
run_round() {
  local round=$1 host=$work/host$1 url_file=$work/url$1 out=$work/client$1.log
  timeout 60 "$build/kelvo-simhost" init "$host" --browser /bin/true >/dev/null || return 1
  # The client runs from the simulated computer's Downloads folder, as a downloaded program would.
  local user downloads
  user=$(node -e "process.stdout.write(require(process.argv[1]).user)" "$host/host.json")
  downloads=$host/drives/c/Users/$user/Downloads
  mkdir -p "$downloads"
  ln -sf "$build/Orvale-Kelvo-Vedivov" "$downloads/Orvale-Kelvo-Vedivov.exe"
  KELVO_SIMHOST=$host KELVO_SHELL=web KELVO_SHELL_URL_FILE=$url_file \
    "$downloads/Orvale-Kelvo-Vedivov.exe" </dev/null >"$out" 2>&1 &
  client_pid=$!

  local url= end=$((SECONDS + 60))
  while [ $SECONDS -lt $end ] && [ -z "$url" ]; do
    [ -s "$url_file" ] && url=$(cat "$url_file")
    sleep 0.1
  done
  [ -n "$url" ] || { echo "round $round: no page address" >&2; tail -5 "$out" >&2; return 1; }
  local base=${url%%/#token=*} token=${url##*#token=}
  # What a browser does: the page, its script, the event stream kept open.
  timeout 10 curl -sf -o /dev/null "$base/" || true
  timeout 10 curl -sf -o /dev/null "$base/kelvo-bridge.js" || true
  curl -sN -o /dev/null --max-time 600 "$base/__kelvo/events?token=$token" &
  events_pid=$!

  local state= end=$((SECONDS + 60))
  while [ $SECONDS -lt $end ]; do
    state=$(timeout 10 curl -s -X POST -H "X-Kelvo-Token: $token" -H 'Content-Type: application/json' \
      --data '[]' "$base/__kelvo/call/GetSnapshot" | grep -o '"state":"[A-Z_]*"' | head -1)
    [ "$state" = '"state":"READY_FOR_AUTH"' ] && break
    sleep 0.2
  done
  [ "$state" = '"state":"READY_FOR_AUTH"' ] || { echo "round $round: not at the sign-in page ($state)" >&2; return 1; }

  # Idle: no processor time used for two seconds (at most 30 s of waiting).
  local last now quiet=0 end=$((SECONDS + 30))
  last=$(cpu_ticks "$client_pid")
  while [ $SECONDS -lt $end ] && [ $quiet -lt 4 ]; do
    sleep 0.5
    now=$(cpu_ticks "$client_pid")
    if [ "$now" = "$last" ]; then quiet=$((quiet + 1)); else quiet=0; fi
    last=$now
  done
  echo "$(field VmRSS "$client_pid") $(field VmHWM "$client_pid") $(field RssAnon "$client_pid") $(field RssFile "$client_pid") $(field Threads "$client_pid")"
  if [ "$round" = 1 ]; then
    {
      echo "largest mappings of round 1 (KiB resident, mapping):"
      awk '/^[0-9a-f]+-[0-9a-f]+ / { name = ($6 == "" ? "[anonymous]" : $6) } /^Rss:/ { rss[name] += $2 }
           END { for (n in rss) if (rss[n] > 0) printf "  %8d  %s\n", rss[n], n }' "/proc/$client_pid/smaps" | sort -rn | head -12
    } >"$work/mappings"
  fi
  kill "$events_pid" 2>/dev/null; wait "$events_pid" 2>/dev/null; events_pid=
  kill -TERM "$client_pid" 2>/dev/null
  for _ in $(seq 1 100); do kill -0 "$client_pid" 2>/dev/null || break; sleep 0.1; done
  kill -KILL "$client_pid" 2>/dev/null; wait "$client_pid" 2>/dev/null; client_pid=
}

printf '%-6s %10s %10s %10s %10s %8s\n' round VmRSS VmHWM RssAnon RssFile threads
rss_values=()
hwm_values=()
for round in $(seq 1 "$rounds"); do
  line=$(run_round "$round") || line=
  if [ -z "$line" ]; then printf '%-6s failed\n' "$round"; continue; fi
  read -r rss hwm anon file threads <<<"$line"
  printf '%-6s %10s %10s %10s %10s %8s\n' "$round" "$(kib "$rss")" "$(kib "$hwm")" "$(kib "$anon")" "$(kib "$file")" "$threads"
  rss_values+=("$rss")
  hwm_values+=("$hwm")
done
[ -f "$work/mappings" ] && cat "$work/mappings"
if [ ${#rss_values[@]} -eq 0 ]; then
  echo "figure: idle client memory | no round reached the sign-in page | <= 15 MiB VmRSS"
  exit 1
fi
stats() { printf '%s\n' "$@" | sort -n | awk '{ v[NR] = $1 } END { printf "%d %d", v[1], v[int((NR + 1) / 2)] }'; }
read -r rss_best rss_median <<<"$(stats "${rss_values[@]}")"
read -r _ hwm_median <<<"$(stats "${hwm_values[@]}")"
echo "figure: idle client memory (web shell, own process) | $(kib "$rss_median") VmRSS median of ${#rss_values[@]} (best $(kib "$rss_best"); VmHWM $(kib "$hwm_median")) | <= 15 MiB"
