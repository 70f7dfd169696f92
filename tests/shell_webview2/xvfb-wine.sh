#!/usr/bin/env bash
# Runs a Windows test program that opens windows under Wine inside a virtual X display.
set -euo pipefail
command -v xvfb-run >/dev/null || exit 77
here=$(cd "$(dirname "$0")" && pwd)
exec xvfb-run -a -s '-screen 0 1024x900x24' "$here/../../cmake/wine-run.sh" "$@"
