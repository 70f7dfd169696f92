#!/usr/bin/env bash
# Installs every Debian package the build, the tests and the dev stack need. Safe to run again.
set -euo pipefail
packages=(
  cmake ninja-build g++ pkg-config ccache
  g++-mingw-w64-x86-64-posix gcc-mingw-w64-x86-64-posix binutils-mingw-w64-x86-64 wine64
  googletest libgtest-dev libbenchmark-dev
  clang-19 libclang-rt-19-dev
  libboost-dev nlohmann-json3-dev libfmt-dev libcurl4-openssl-dev libssl-dev openssl
  libwebkit2gtk-4.1-dev xvfb xauth imagemagick
  subversion apache2 libapache2-mod-svn sqlite3
  msitools wixl osslsigncode
  chromium procps psmisc python3 curl
  libminizip-dev zlib1g-dev libz-mingw-w64-dev dpkg-dev unzip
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
# The support bundle's zip library is Debian's minizip. Linux links the packaged library; Debian packages it
# for Linux only, so the Windows build compiles the same Debian source release (with Debian's patches)
# against Debian's MinGW zlib. Fetched with apt-get source through a private source list, so the
# machine's own apt configuration stays as it is.
minizip_src=/usr/src/minizip
minizip_version=$(dpkg-query -W -f='${Version}' libminizip-dev)
if [[ "$(cat "$minizip_src/.debian-version" 2>/dev/null)" != "$minizip_version" ]]; then
  . /etc/os-release
  apt_work=$(mktemp -d)
  trap 'rm -rf "$apt_work"' EXIT
  mkdir -p "$apt_work/lists/partial" "$apt_work/source"
  echo "deb-src [signed-by=/usr/share/keyrings/debian-archive-keyring.gpg] http://deb.debian.org/debian $VERSION_CODENAME main" \
    > "$apt_work/sources.list"
  apt_private=(-o "Dir::Etc::SourceList=$apt_work/sources.list" -o Dir::Etc::SourceParts=/dev/null
    -o "Dir::State::Lists=$apt_work/lists" -o Debug::NoLocking=1 -o APT::Sandbox::User=root)
  apt-get "${apt_private[@]}" update -qq
  (cd "$apt_work/source" && { apt-get "${apt_private[@]}" source -qq "minizip=$minizip_version" ||
    apt-get "${apt_private[@]}" source -qq minizip; })
  rm -rf "$minizip_src"
  mkdir -p "$minizip_src"
  cp "$apt_work"/source/minizip-*/{zip.c,zip.h,ioapi.c,ioapi.h,crypt.h} "$minizip_src/"
  cp "$apt_work"/source/minizip-*/debian/copyright "$minizip_src/copyright"
  echo "$minizip_version" > "$minizip_src/.debian-version"
fi
# The page's browser tests drive Debian's chromium with playwright-core (never its own browser download).
(cd "$(dirname "$0")/.." && PLAYWRIGHT_SKIP_BROWSER_DOWNLOAD=1 npm ci --no-audit --no-fund)
