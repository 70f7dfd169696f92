#!/usr/bin/env bash
# Runs a Windows test program that opens windows under Wine inside a virtual X display. The Wine prefix
# is shared by every test run of the build folder, and with it the desktop (windows are found by class
# and title) and the registry (the runtime record): one such program runs at a time, across ctest runs.
set -euo pipefail
command -v xvfb-run >/dev/null || exit 77
here=$(cd "$(dirname "$0")" && pwd)
build_dir=${KELVO_WINE_BUILD_DIR:-$here/../../build/windows}
exec flock "$build_dir/webview2-window-tests.lock" \
  xvfb-run -a -s '-screen 0 1024x900x24' "$here/../../cmake/wine-run.sh" "$@"
