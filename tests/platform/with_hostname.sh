#!/usr/bin/env bash
# Runs a command with its own host name, in a UTS namespace of its own (the machine's name is left
# alone). Exits 77 (skipped) where namespaces cannot be made. Usage: with_hostname.sh NAME COMMAND...
set -euo pipefail
name=$1
shift
unshare -u true 2>/dev/null || exit 77
exec unshare -u sh -c 'hostname "$0" && exec "$@"' "$name" "$@"
