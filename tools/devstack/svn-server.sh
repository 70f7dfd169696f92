#!/usr/bin/env bash
# A private Subversion server: Apache 2 + mod_dav_svn from Debian with a generated configuration under
# one folder, bound to 127.0.0.1 only, serving the repository at /svn/kelvo_current with HTTP basic
# authentication. Nothing of the system's Apache configuration is read or changed, so several servers
# (one per test, each with its own folder and port) run side by side.
#
#   svn-server.sh start --dir DIR --port PORT [--seed full|small|none] [--user U] [--password P]
#   svn-server.sh stop --dir DIR
#
# The account, the mod_dav_svn block and the folder manifest come from tools/team/, the scripts that
# docs/team-setup.md has a team run on its own server.
#
# start  creates the repository DIR/repo/kelvo_current when it is missing and seeds it with one commit
#        ("full": a few thousand files, the dev stack; "small": a handful per folder, for unit tests;
#        "none": empty repository). An existing repository is kept as it is. It then writes
#        DIR/htpasswd from the user and password (defaults: "svn" of tools/devstack/test-member.json;
#        the password may also come from the environment variable KELVO_SVN_PASSWORD, which keeps it off
#        the command line), DIR/httpd.conf, starts Apache (pid DIR/apache.pid, log DIR/error.log),
#        waits until the port answers, and writes DIR/manifest.json: the folder manifest in the members
#        site's wire format, computed from the repository:
#          {"revision": 1, "folders": [{"name": "Common", "size_bytes": 12345, "required": true}, ...]}
#        On failure it exits non-zero with the end of the error log.
# stop   stops that Apache and waits until it has gone; a server that is not running is no error.
#
# Seeded top-level folders: "Archive" (empty), "Common" (the one the manifest marks required),
# "Electronics", "Mécanique", "Software", "Team Docs", each with nested folders, plus README.txt at
# the root.
set -euo pipefail

here=$(cd "$(dirname "$0")" && pwd)
# The steps a team runs for its own server (docs/team-setup.md): account, Apache block, folder manifest.
team=$(cd "$here/../team" && pwd)
readonly REPO_NAME=kelvo_current
readonly REQUIRED_FOLDER=Common
# svn must read and print the non-ASCII names as UTF-8 whatever the caller's locale is.
export LC_ALL=C.UTF-8
# The system interpreter starts in a fraction of the time a version manager's shim takes.
python=$(command -v /usr/bin/python3 || command -v python3) || { echo "svn-server: python3 is missing" >&2; exit 1; }

usage() {
  echo "usage: $0 start --dir DIR --port PORT [--seed full|small|none] [--user U] [--password P]" >&2
  echo "       $0 stop --dir DIR" >&2
  exit 2
}

die() { echo "svn-server: $*" >&2; exit 1; }

member_value() {  # member_value KEY: the "svn" member's KEY in test-member.json
  "$python" -c 'import json,sys; print(json.load(open(sys.argv[1]))["svn"][sys.argv[2]])' "$here/test-member.json" "$1"
}

file_url() {  # file_url PATH: file:// URL of an absolute path, percent-encoded
  "$python" -c 'import sys,urllib.parse; print("file://" + urllib.parse.quote(sys.argv[1]))' "$1"
}

port_answers() { (exec 3<>"/dev/tcp/127.0.0.1/$1") 2>/dev/null; }

apache_pid() {  # the running Apache's pid, empty when none runs for this folder
  local pid
  pid=$(cat "$dir/apache.pid" 2>/dev/null || true)
  if [ -n "$pid" ] && kill -0 "$pid" 2>/dev/null; then echo "$pid"; fi
}

fail_with_log() {
  echo "svn-server: $1" >&2
  if [ -f "$dir/error.log" ]; then
    echo "--- last lines of $dir/error.log" >&2
    tail -n 20 "$dir/error.log" >&2
  fi
  exit 1
}

# Writes the seed tree into $1. Sizes differ per file so that the folders' totals differ.
write_seed_tree() {
  "$python" - "$1" "$2" <<'PY'
import os, sys
root, seed = sys.argv[1], sys.argv[2]
full = seed == "full"
# folder -> nested folders; every nested folder gets its share of the files.
layout = {
    "Common": ["Standards", "Templates", "Standards/Drawings"],
    "Team Docs": ["Meeting Notes", "Reports/2026"],
    "Mécanique": ["Châssis", "Suspension/Essais"],
    "Electronics": ["Boards/Main Controller", "Harness"],
    "Software": ["firmware/src", "tools"],
}
files_per_folder = 190 if full else 2
counter = 0
for top, nested in layout.items():
    for sub in [""] + nested:
        folder = os.path.join(root, top, sub)
        os.makedirs(folder, exist_ok=True)
        for i in range(files_per_folder):
            counter += 1
            size = 40 + (counter * 97) % (3000 if full else 200)
            line = f"{top}/{sub} file {i} of the Kelvorn team repository.\n"
            text = (line * (size // len(line) + 1))[:size]
            with open(os.path.join(folder, f"part-{i:03d}.txt"), "w", encoding="utf-8") as f:
                f.write(text)
os.makedirs(os.path.join(root, "Archive"), exist_ok=True)
with open(os.path.join(root, "README.txt"), "w") as f:
    f.write("Kelvorn team repository (dev stack seed).\n")
PY
}

seed_repository() {
  local repo=$1 seed=$2
  svnadmin create "$repo"
  [ "$seed" = none ] && return 0
  local tree="$dir/seed-tree"
  rm -rf "$tree"
  write_seed_tree "$tree" "$seed"
  svn import --quiet --non-interactive --no-auto-props --config-dir "$dir/client-config" -m "Seed the team repository" "$tree" "$(file_url "$repo")"
  rm -rf "$tree"
}

# The folder manifest the members site serves, written by the team's own script.
write_manifest() {
  "$team/svn-manifest.sh" --repo "$1" --out "$dir/manifest.json" --required "$REQUIRED_FOLDER"
}

write_config() {
  local modules=/usr/lib/apache2/modules run_as=""
  # Apache refuses to serve as root: started by root it drops to www-data, which then needs the files.
  if [ "$(id -u)" = 0 ]; then
    run_as=$'User www-data\nGroup www-data'
    chmod 0711 "$dir"
    chown -R www-data:www-data "$dir/repo" "$dir/run"
    chgrp www-data "$dir/htpasswd"
  fi
  cat >"$dir/httpd.conf" <<EOF
# Generated by svn-server.sh; rewritten at every start.
ServerRoot "$dir"
ServerName 127.0.0.1
Listen 127.0.0.1:$port
PidFile "$dir/apache.pid"
DefaultRuntimeDir "$dir/run"
ErrorLog "$dir/error.log"
LogLevel warn
$run_as
LoadModule mpm_event_module $modules/mod_mpm_event.so
LoadModule authn_core_module $modules/mod_authn_core.so
LoadModule authn_file_module $modules/mod_authn_file.so
LoadModule authz_core_module $modules/mod_authz_core.so
LoadModule authz_user_module $modules/mod_authz_user.so
LoadModule auth_basic_module $modules/mod_auth_basic.so
LoadModule dav_module $modules/mod_dav.so
LoadModule dav_svn_module $modules/mod_dav_svn.so
# Small: several of these run at once during the tests.
StartServers 1
ServerLimit 2
ThreadsPerChild 16
MaxRequestWorkers 32
MinSpareThreads 4
MaxSpareThreads 32
KeepAlive On
Timeout 60
<Location />
  Require all denied
</Location>
$("$team/svn-dav-location.sh" --repo "$dir/repo/$REPO_NAME" --users "$dir/htpasswd" --path "/svn/$REPO_NAME" --realm "Kelvorn Subversion")
EOF
}

start() {
  [ -n "$port" ] || usage
  [[ "$port" =~ ^[0-9]+$ ]] || die "port must be a number: $port"
  case "$seed" in full|small|none) ;; *) die "unknown seed $seed (full, small or none)" ;; esac
  [ -n "$user" ] || user=$(member_value username)
  [ -n "$password" ] || password=${KELVO_SVN_PASSWORD:-}
  unset KELVO_SVN_PASSWORD  # Apache and its children need not see it
  [ -n "$password" ] || password=$(member_value password)
  [[ "$user" != *:* ]] || die "the user name must not contain a colon"
  if [ -n "$(apache_pid)" ]; then die "a server already runs for $dir (pid $(apache_pid))"; fi

  mkdir -p "$dir/repo" "$dir/run"
  local repo="$dir/repo/$REPO_NAME"
  if [ ! -f "$repo/format" ]; then
    rm -rf "$repo"
    seed_repository "$repo" "$seed" || die "seeding the repository failed"
  fi
  # The account as a team adds it (bcrypt, the password from standard input, never on a command line).
  rm -f "$dir/htpasswd"
  printf '%s' "$password" | "$team/svn-account.sh" "$dir/htpasswd" "$user" || die "cannot write $dir/htpasswd"
  write_manifest "$repo"
  write_config
  rm -f "$dir/apache.pid"
  : >"$dir/error.log"
  [ "$(id -u)" != 0 ] || chown www-data:www-data "$dir/error.log"

  /usr/sbin/apache2 -f "$dir/httpd.conf" -k start >>"$dir/error.log" 2>&1 || fail_with_log "apache2 did not start"
  for _ in $(seq 1 200); do
    # The port is bound (and answers from its backlog) before the detached server has written its pid
    # file: up is both, and a pid file naming no live process is a server that has exited.
    if port_answers "$port" && [ -n "$(apache_pid)" ]; then
      echo "svn server up on http://127.0.0.1:$port/svn/$REPO_NAME (pid $(apache_pid))"
      return 0
    fi
    if [ -s "$dir/apache.pid" ] && [ -z "$(apache_pid)" ]; then
      fail_with_log "apache2 exited after starting on port $port"
    fi
    sleep 0.05
  done
  stop_quietly
  fail_with_log "apache2 did not answer on 127.0.0.1:$port"
}

stop_quietly() {
  local pid
  pid=$(apache_pid)
  [ -n "$pid" ] || { rm -f "$dir/apache.pid"; return 0; }
  kill -TERM "$pid" 2>/dev/null || true
  for _ in $(seq 1 100); do
    kill -0 "$pid" 2>/dev/null || { rm -f "$dir/apache.pid"; return 0; }
    sleep 0.05
  done
  # Still there after 5 s: take the whole process group down.
  kill -KILL -- "-$pid" 2>/dev/null || kill -KILL "$pid" 2>/dev/null || true
  rm -f "$dir/apache.pid"
}

command=${1:-}
[ $# -gt 0 ] && shift
dir="" port="" seed=full user="" password=""
while [ $# -gt 0 ]; do
  [ $# -ge 2 ] || usage
  case "$1" in
    --dir) dir=$2 ;;
    --port) port=$2 ;;
    --seed) seed=$2 ;;
    --user) user=$2 ;;
    --password) password=$2 ;;
    *) usage ;;
  esac
  shift 2
done
[ -n "$dir" ] || usage
mkdir -p "$dir"
dir=$(cd "$dir" && pwd)

case "$command" in
  start) start ;;
  stop) stop_quietly ;;
  *) usage ;;
esac
