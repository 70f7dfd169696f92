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
  osslsigncode softhsm2 libengine-pkcs11-openssl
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
# against Debian's MinGW zlib. Fetched with apt-get source through a private source list that names the
# Debian archive this machine's own apt sources use (whatever mirror it is set up with), so the machine's
# apt configuration stays as it is.

# The URI of the Debian archive of this release (suite = the release's code name, component main) and
# its keyring, from the machine's apt sources: one-line entries (sources.list, *.list) and deb822 stanzas
# (*.sources). Prints "URI [KEYRING]" for the first one found, nothing when there is none.
debian_archive_of_this_machine() {
  local codename=$1 file
  {
    for file in /etc/apt/sources.list /etc/apt/sources.list.d/*.list; do
      if [ -f "$file" ]; then
        sed -e 's/#.*//' "$file" | awk -v suite="$codename" '
          $1 == "deb" || $1 == "deb-src" {
            keyring = ""; i = 2
            if ($i ~ /^\[/) {
              while (i <= NF) {
                if ($i ~ /signed-by=/) { keyring = $i; sub(/^.*signed-by=/, "", keyring); sub(/\]$/, "", keyring) }
                if ($i ~ /\]$/) break
                i++
              }
              i++
            }
            main = 0
            for (j = i + 2; j <= NF; j++) if ($j == "main") main = 1
            if ($(i + 1) == suite && main) print $i, keyring
          }'
      fi
    done
    for file in /etc/apt/sources.list.d/*.sources; do
      if [ -f "$file" ]; then
        awk -v suite="$codename" '
          function flush() {
            if (enabled && types ~ /(^| )deb(-src)?( |$)/ && (" " suites " ") ~ (" " suite " ") &&
                (" " comps " ") ~ / main /) {
              split(uris, u, " "); print u[1], keyring
            }
            types = uris = suites = comps = keyring = ""; enabled = 1
          }
          BEGIN { enabled = 1 }
          /^[ \t]*#/ { next }
          /^[ \t]*$/ { flush(); next }
          /^[ \t]/ { next }
          {
            field = tolower($1); sub(/:$/, "", field); value = $0; sub(/^[^:]*:[ \t]*/, "", value)
            if (field == "types") types = value
            else if (field == "uris") uris = value
            else if (field == "suites") suites = value
            else if (field == "components") comps = value
            else if (field == "signed-by" && value ~ /^\//) keyring = value
            else if (field == "enabled" && tolower(value) == "no") enabled = 0
          }
          END { flush() }' "$file"
      fi
    done
  } | head -n 1
}

minizip_src=/usr/src/minizip
minizip_version=$(dpkg-query -W -f='${Version}' libminizip-dev)
if [[ "$(cat "$minizip_src/.debian-version" 2>/dev/null)" != "$minizip_version" ]]; then
  . /etc/os-release
  read -r archive_uri archive_keyring < <(debian_archive_of_this_machine "$VERSION_CODENAME") || true
  if [ -z "${archive_uri:-}" ]; then
    echo "install-deps: none of this machine's apt sources (/etc/apt/sources.list, /etc/apt/sources.list.d/)" \
      "names the Debian archive of $VERSION_CODENAME with its main component, where minizip's source is fetched from" >&2
    exit 1
  fi
  archive_keyring=${archive_keyring:-/usr/share/keyrings/debian-archive-keyring.gpg}
  apt_work=$(mktemp -d)
  trap 'rm -rf "$apt_work"' EXIT
  mkdir -p "$apt_work/lists/partial" "$apt_work/source"
  echo "deb-src [signed-by=$archive_keyring] $archive_uri $VERSION_CODENAME main" > "$apt_work/sources.list"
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
