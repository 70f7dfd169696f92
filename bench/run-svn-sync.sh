#!/usr/bin/env bash
# Builds the synchronisation benchmark in an optimised build without sanitizers and runs it against a
# real Subversion server with the full seed (the svn.exe stand-in comes from the dev stack fakes):
#   bench/run-svn-sync.sh [ROUNDS]
set -euo pipefail
source_dir=$(cd "$(dirname "$0")/.." && pwd)
build_dir=${KELVO_BENCH_BUILD_DIR:-$source_dir/build/bench}
cmake -S "$source_dir" -B "$build_dir" -G Ninja -DCMAKE_BUILD_TYPE=Release -DKELVO_SANITIZE=OFF \
  -DKELVO_BUILD_BENCH=ON -DKELVO_DEV_STACK=ON >/dev/null
cmake --build "$build_dir" --target kelvo_bench_svn_sync kelvo-fake-svn -j2 >/dev/null
exec "$build_dir/bench/kelvo_bench_svn_sync" "$build_dir/tools/fakes/tortoisesvn/svn" "$@"
