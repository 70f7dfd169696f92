#!/usr/bin/env bash
# Render cost of the onboarding page in Debian's Chromium (see bench/run-page-render.mjs for what is
# measured and how). Needs /usr/bin/chromium and the npm devDependencies (npm ci).
#   bench/run-page-render.sh [ROUNDS]
set -euo pipefail
source_dir=$(cd "$(dirname "$0")/.." && pwd)
cd "$source_dir"
exec node bench/run-page-render.mjs "$@"
