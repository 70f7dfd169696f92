#!/usr/bin/env bash
# Runs the client against the local dev stack on a simulated Windows computer: installs what is
# missing, builds, starts the dev stack, creates a fresh simulated host if there is none, and starts
# the client in a window (gtk when a display exists, otherwise the web shell, printing the URL to open).
set -euo pipefail
cd "$(dirname "$0")/.."
root=$(pwd)

bash scripts/install-deps.sh
cmake --preset linux >/dev/null
cmake --build --preset linux

if [ -x tools/devstack/devstack.sh ]; then
  tools/devstack/devstack.sh up
fi

host=${KELVO_SIMHOST:-$root/.devstack/host}
if [ ! -f "$host/host.json" ]; then
  mkdir -p "$(dirname "$host")"
  build/linux/kelvo-simhost init "$host" --browser "chromium --no-sandbox --disable-gpu --no-first-run --disable-background-networking --disable-component-update --disable-sync --user-data-dir=$root/.devstack/browser"
fi
export KELVO_SIMHOST=$host
# The dev stack's installer packages stand for signed ones on this computer.
node tools/devstack/make-packages.js --build build/linux --out .devstack/packages --host "$host" >/dev/null

if [ -z "${KELVO_SHELL:-}" ]; then
  if [ -n "${DISPLAY:-}${WAYLAND_DISPLAY:-}" ]; then
    export KELVO_SHELL=gtk
  else
    export KELVO_SHELL=web
    export KELVO_SHELL_URL_FILE=$root/.devstack/client-url
    rm -f "$KELVO_SHELL_URL_FILE"
    (
      for _ in $(seq 1 100); do
        if [ -s "$KELVO_SHELL_URL_FILE" ]; then
          echo "Open the client in a browser: $(cat "$KELVO_SHELL_URL_FILE")"
          exit 0
        fi
        sleep 0.1
      done
      echo "the client did not announce its URL" >&2
    ) &
  fi
fi
# The client runs from a place on the simulated computer's drives, as a downloaded executable would, so
# that its own path, its WebView profile and the clean-up process resolve on that computer.
user=$(node -e "process.stdout.write(require(process.argv[1]).user)" "$host/host.json")
downloads="$host/drives/c/Users/$user/Downloads"
mkdir -p "$downloads"
ln -sf "$root/build/linux/Orvale-Kelvo-Vedivov" "$downloads/Orvale-Kelvo-Vedivov.exe"
exec "$downloads/Orvale-Kelvo-Vedivov.exe"
