#!/usr/bin/env bash
# Builds the synchronisation benchmark in the optimised preset "release" (no sanitizers) and runs it against a
# real Subversion server with the full seed (the svn.exe stand-in comes from the dev stack fakes):
#   bench/run-svn-sync.sh [ROUNDS]
set -euo pipefail
source_dir=$(cd "$(dirname "$0")/.." && pwd)
build_dir=${KELVO_BENCH_BUILD_DIR:-$source_dir/build/release}
[ -f "$build_dir/CMakeCache.txt" ] || cmake --preset release >/dev/null
flock /tmp/kelvo-release.lock cmake --build "$build_dir" --target kelvo_bench_svn_sync kelvo-fake-svn >/dev/null
exec "$build_dir/bench/kelvo_bench_svn_sync" "$build_dir/tools/fakes/tortoisesvn/svn" "$@"
