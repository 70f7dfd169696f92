#!/usr/bin/env bash
# The real client in its WebKitGTK window on a fresh simulated computer: the window appears with its
# title and size, paints the onboarding page (a blank or unpainted window has a handful of colours, the
# page has its logo, gradient and text), and the client is still running when the test closes it.
# Runs inside xvfb-run (see gtk_smoke.cmake). Usage: client_window_test.sh BUILD_DIR
set -euo pipefail
build=$1
work=$(mktemp -d)
client_pid=
cleanup() {
  [ -n "$client_pid" ] && kill "$client_pid" 2>/dev/null || true
  rm -rf "$work"
}
trap cleanup EXIT

"$build/kelvo-simhost" init "$work/host" >/dev/null
user=$(node -e "process.stdout.write(require(process.argv[1]).user)" "$work/host/host.json")
downloads="$work/host/drives/c/Users/$user/Downloads"
mkdir -p "$downloads"
ln -s "$build/Orvale-Kelvo-Vedivov" "$downloads/Orvale-Kelvo-Vedivov.exe"

KELVO_SIMHOST="$work/host" KELVO_SHELL=gtk "$downloads/Orvale-Kelvo-Vedivov.exe" >"$work/client.out" 2>&1 &
client_pid=$!

fail() {
  echo "FAIL: $*" >&2
  echo "--- client output" >&2
  cat "$work/client.out" >&2
  exit 1
}

painted=
for _ in $(seq 1 240); do
  kill -0 "$client_pid" 2>/dev/null || fail "the client ended before its window painted the page"
  info=$(xwininfo -name 'Orvale Kelvo Vedivov' 2>/dev/null || true)
  if [ -n "$info" ]; then
    window=$(awk '/Window id:/ {print $4}' <<<"$info")
    if import -window "$window" "$work/window.png" 2>/dev/null; then
      colours=$(convert "$work/window.png" -format '%k' info:)
      if [ "$colours" -gt 500 ]; then painted=$colours; break; fi
    fi
  fi
  sleep 0.5
done
[ -n "$painted" ] || fail "the window never painted the page"
grep -q 'Width: 540' <<<"$info" || fail "window width: $info"
grep -q 'Height: 720' <<<"$info" || fail "window height: $info"

mkdir -p "$build/screenshots"
cp "$work/window.png" "$build/screenshots/client-gtk-window.png"
log=$(find "$work/host/drives" -name connect.log -print -quit)
[ -n "$log" ] && grep -q 'starting Orvale Kelvo Vedivov' "$log" || fail "no start-up line in the client's log"
kill -0 "$client_pid" 2>/dev/null || fail "the client ended while showing its window"
echo "window painted with $painted colours; screenshot $build/screenshots/client-gtk-window.png"
