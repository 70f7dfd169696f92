#!/usr/bin/env bash
# Installs every Debian package the build, the tests and the dev stack need. Safe to run again.
set -euo pipefail
packages=(
  cmake ninja-build g++ pkg-config ccache
  g++-mingw-w64-x86-64-posix gcc-mingw-w64-x86-64-posix binutils-mingw-w64-x86-64 wine64
  googletest libgtest-dev libbenchmark-dev
  libboost-dev nlohmann-json3-dev libfmt-dev libcurl4-openssl-dev libssl-dev
  libwebkit2gtk-4.1-dev xvfb xauth imagemagick
  subversion apache2 libapache2-mod-svn sqlite3
  chromium procps psmisc python3
)
missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
# Node.js may come from another source with npm inside it; only add Debian's when there is none.
command -v npm >/dev/null 2>&1 || missing+=(nodejs npm)
if ((${#missing[@]})); then
  export DEBIAN_FRONTEND=noninteractive
  apt-get update -qq
  apt-get install -y -qq --no-install-recommends "${missing[@]}"
fi
# The page's browser tests drive Debian's chromium with playwright-core (never its own browser download).
(cd "$(dirname "$0")/.." && PLAYWRIGHT_SKIP_BROWSER_DOWNLOAD=1 npm ci --no-audit --no-fund)
