#!/usr/bin/env bash
# Builds the download benchmark in an optimised build without sanitizers and runs it:
#   bench/run-http-download.sh [MiB]
set -euo pipefail
source_dir=$(cd "$(dirname "$0")/.." && pwd)
build_dir=${KELVO_BENCH_BUILD_DIR:-$source_dir/build/bench}
cmake -S "$source_dir" -B "$build_dir" -G Ninja -DCMAKE_BUILD_TYPE=Release -DKELVO_SANITIZE=OFF \
  -DKELVO_BUILD_BENCH=ON -DKELVO_DEV_STACK=OFF >/dev/null
cmake --build "$build_dir" --target kelvo_bench_http_download -j2 >/dev/null
exec "$build_dir/bench/kelvo_bench_http_download" "$@"
