#!/usr/bin/env bash
# A team's release in one command: builds the Windows client with the team's configuration file in a
# fresh build folder, checks it, signs it with the team's code-signing key (Authenticode, osslsigncode)
# and writes the signed executable and its SHA256SUMS into one output folder.
#
#   scripts/release.sh TEAM_CONFIG --cert CERT --key KEY [options]
#
#   TEAM_CONFIG            the team's CMake configuration file (docs/configuration.md)
#   --cert CERT            the team's code-signing certificate (DER or PEM); it must be the very
#                          certificate TEAM_CONFIG embeds (KELVO_CODE_SIGNING_CERTIFICATE)
#   --key KEY              its private key: a key file, or with --pkcs11-module the key's PKCS#11 URI
#                          on a token (pkcs11:token=...;object=...)
#   --pkcs11-module M      the token's PKCS#11 module (e.g. /usr/lib/x86_64-linux-gnu/opensc-pkcs11.so)
#   --pkcs11-engine E      the OpenSSL PKCS#11 engine, when not the default one (libengine-pkcs11-openssl)
#   --pass-file F          read the key's passphrase or the token's PIN from F (never the command
#                          line); without it osslsigncode asks for an encrypted key's passphrase
#   --timestamp-url U      an RFC 3161 time-stamping service, so the signature outlives the certificate
#   --out DIR              output folder (default: ./release); replaced as a whole at the end
#   --build-dir DIR        build folder (default: build/team-release in the checkout)
#   --jobs N               parallel compile jobs (default: 2)
#
# Every check runs before anything is written to the output folder, and a refused or failed release
# leaves the output folder as it was: the files are made in a temporary folder beside it and moved
# into place only when everything passed. The unsigned executable is the same bytes for the same commit
# wherever it is built (SOURCE_DATE_EPOCH is the commit's time); only the signature differs.
set -euo pipefail

source_dir=$(cd "$(dirname "$0")/.." && pwd)
exe_name=Orvale-Kelvo-Vedivov.exe

say() { printf '==> %s\n' "$*"; }
refuse() {
  printf 'release refused: %s\n' "$*" >&2
  exit 1
}
usage() {
  sed -n '/^#   scripts/,/^#   --jobs/p' "$0" | sed 's/^# \{0,1\}//' >&2
  exit 2
}

config=
cert=
key=
pkcs11_module=
pkcs11_engine=
pass_file=
timestamp_url=
out=release
build_dir=$source_dir/build/team-release
jobs=2
while (($#)); do
  case $1 in
    --cert | --key | --pkcs11-module | --pkcs11-engine | --pass-file | --timestamp-url | --out | --build-dir | --jobs)
      (($# >= 2)) || { echo "$1 needs a value" >&2; usage; }
      case $1 in
        --cert) cert=$2 ;;
        --key) key=$2 ;;
        --pkcs11-module) pkcs11_module=$2 ;;
        --pkcs11-engine) pkcs11_engine=$2 ;;
        --pass-file) pass_file=$2 ;;
        --timestamp-url) timestamp_url=$2 ;;
        --out) out=$2 ;;
        --build-dir) build_dir=$2 ;;
        --jobs) jobs=$2 ;;
      esac
      shift 2
      ;;
    -h | --help) usage ;;
    -*) echo "unknown option $1" >&2; usage ;;
    *)
      [ -z "$config" ] || { echo "only one configuration file" >&2; usage; }
      config=$1
      shift
      ;;
  esac
done
[ -n "$config" ] && [ -n "$cert" ] && [ -n "$key" ] || usage
[[ $jobs =~ ^[1-9][0-9]*$ ]] || refuse "--jobs must be a positive number (it is \"$jobs\")"

# ---- tools and inputs ---------------------------------------------------------------------------------
for tool in cmake ninja x86_64-w64-mingw32-g++-posix osslsigncode openssl python3 sha256sum; do
  command -v "$tool" >/dev/null 2>&1 || refuse "$tool is not installed (scripts/install-deps.sh installs it)"
done
[ -f "$config" ] && [ -r "$config" ] || refuse "no readable configuration file $config"
config=$(cd "$(dirname "$config")" && pwd)/$(basename "$config")
[ "$(realpath "$config")" != "$(realpath "$source_dir/cmake/config/devstack.cmake")" ] ||
  refuse "the dev stack's configuration points at this machine's stand-ins and cannot make a release; pass the team's file"
[ -f "$cert" ] && [ -r "$cert" ] || refuse "no readable certificate file $cert"
if [ -z "$pkcs11_module" ]; then
  [ -f "$key" ] && [ -r "$key" ] || refuse "no readable key file $key"
else
  [ -f "$pkcs11_module" ] || refuse "no PKCS#11 module $pkcs11_module"
  [[ $key == pkcs11:* ]] || refuse "with --pkcs11-module, --key is the key's PKCS#11 URI (pkcs11:...), not \"$key\""
  [ -z "$pkcs11_engine" ] || [ -f "$pkcs11_engine" ] || refuse "no PKCS#11 engine $pkcs11_engine"
fi
[ -z "$pass_file" ] || { [ -f "$pass_file" ] && [ -r "$pass_file" ]; } || refuse "no readable passphrase file $pass_file"

out=$(realpath -m "$out")
build_dir=$(realpath -m "$build_dir")
out_parent=$(dirname "$out")
[ -d "$out_parent" ] || refuse "the output folder's parent $out_parent does not exist"
[ -w "$out_parent" ] || refuse "the output folder's parent $out_parent is not writable"
[[ $build_dir != "$out" && $build_dir != "$out"/* && $out != "$build_dir"/* ]] ||
  refuse "the output folder and the build folder must be apart ($out, $build_dir)"
if [ -e "$out" ]; then
  [ -d "$out" ] || refuse "$out exists and is not a folder"
  # Only an earlier release is replaced; a folder holding anything else is not ours to delete.
  other=$(find "$out" -mindepth 1 -maxdepth 1 ! -name "$exe_name" ! -name SHA256SUMS -printf '%f ' | head -c 300)
  [ -z "$other" ] || refuse "the output folder $out holds other files ($other); choose a new or empty folder"
fi

# Scratch files (the certificate in both forms, the signature) live apart from the output until the end.
scratch=$(mktemp -d)
staging=
cleanup() {
  rm -rf "$scratch"
  if [ -n "$staging" ]; then rm -rf "$staging"; fi
}
trap cleanup EXIT
trap 'exit 130' INT TERM

# ---- the signing certificate --------------------------------------------------------------------------
say "Checking the signing certificate $cert"
if openssl x509 -inform DER -in "$cert" -noout 2>/dev/null; then
  openssl x509 -inform DER -in "$cert" -outform DER -out "$scratch/cert.der"
elif openssl x509 -in "$cert" -noout 2>/dev/null; then
  openssl x509 -in "$cert" -outform DER -out "$scratch/cert.der"
else
  refuse "$cert is not an X.509 certificate (DER or PEM)"
fi
openssl x509 -inform DER -in "$scratch/cert.der" -out "$scratch/cert.pem"
x509() { openssl x509 -inform DER -in "$scratch/cert.der" -noout "$@"; }
subject=$(x509 -subject -nameopt oneline | sed 's/^subject= *//')
not_before=$(x509 -startdate | sed 's/^notBefore=//')
not_after=$(x509 -enddate | sed 's/^notAfter=//')
x509 -checkend 0 >/dev/null || refuse "the certificate $subject expired on $not_after"
(($(date -u -d "$not_before" +%s) <= $(date -u +%s))) || refuse "the certificate $subject is not valid before $not_before"
extensions=$(x509 -ext extendedKeyUsage,keyUsage,basicConstraints 2>/dev/null || true)
grep -q "Code Signing" <<<"$extensions" ||
  refuse "the certificate $subject is not for code signing (its extended key usage lacks codeSigning)"
if grep -q "X509v3 Key Usage" <<<"$extensions"; then
  grep -q "Digital Signature" <<<"$extensions" ||
    refuse "the certificate $subject does not allow digital signatures (key usage)"
fi
! grep -q "CA:TRUE" <<<"$extensions" ||
  refuse "the certificate $subject is marked as a certificate authority that may issue others; members' computers would trust everything it signs"
[ "$(x509 -subject -nameopt RFC2253)" = "$(x509 -issuer -nameopt RFC2253 | sed 's/^issuer/subject/')" ] &&
  openssl verify -CAfile "$scratch/cert.pem" -purpose any "$scratch/cert.pem" >/dev/null 2>&1 ||
  refuse "the certificate $subject is not self-signed: the client trusts only the team's own self-signed certificate"
thumbprint=$(x509 -fingerprint -sha1 | sed -e 's/^.*=//' -e 's/://g')
if [ -z "$pkcs11_module" ]; then
  # The key must belong to the certificate. An encrypted key without its passphrase file is matched by
  # the signature check after signing instead.
  key_public=
  if [ -n "$pass_file" ]; then
    key_public=$(openssl pkey -in "$key" -passin "file:$pass_file" -pubout 2>/dev/null) || key_public=
  else
    key_public=$(openssl pkey -in "$key" -passin pass: -pubout 2>/dev/null) || key_public=
  fi
  if [ -n "$key_public" ] && [ "$key_public" != "$(x509 -pubkey)" ]; then
    refuse "the key $key does not belong to the certificate $subject"
  fi
fi

# ---- configure: the configuration file's checks ---------------------------------------------------------
say "Configuring $build_dir with $config"
mkdir -p "$build_dir"
configure_log=$build_dir/release-configure.log
if ! (cd "$source_dir" && cmake --preset windows -B "$build_dir" --fresh -DKELVO_CONFIG_FILE="$config" \
  -DKELVO_BUILD_TESTS=OFF -DKELVO_DEV_STACK=OFF -DKELVO_BUILD_BENCH=OFF) >"$configure_log" 2>&1; then
  # CMake's own error text names each value at fault.
  sed -n '/CMake Error/,$p' "$configure_log" | grep -v '^-- ' >&2 || cat "$configure_log" >&2
  refuse "the configuration $config did not pass the build's checks (above; full log $configure_log)"
fi
cache() { sed -n "s/^$1:[A-Z]*=//p" "$build_dir/CMakeCache.txt"; }
embedded=$(cache KELVO_CODE_SIGNING_CERTIFICATE)
version=$(cache KELVO_CFG_AppVersion)
members_site=$(cache KELVO_CFG_MembersBaseURL)
[ -n "$embedded" ] ||
  refuse "the configuration embeds no code-signing certificate: set KELVO_CODE_SIGNING_CERTIFICATE to the team's DER certificate"
# A relative name is taken from the checkout, as the build takes it.
[[ $embedded == /* ]] || embedded=$source_dir/$embedded
[ -f "$embedded" ] || refuse "the configuration's certificate $embedded does not exist"
openssl x509 -inform DER -in "$embedded" -outform DER -out "$scratch/embedded.der" 2>/dev/null ||
  refuse "the configuration's certificate $embedded is not a DER certificate"
cmp -s "$scratch/cert.der" "$scratch/embedded.der" ||
  refuse "the signing certificate ($subject, $thumbprint) is not the one the configuration embeds ($embedded, $(openssl x509 -inform DER -in "$embedded" -noout -fingerprint -sha1 | sed -e 's/^.*=//' -e 's/://g')): members' computers would not trust the signature"

# ---- build --------------------------------------------------------------------------------------------
# The commit's time stands for "now" wherever the build reads a date, so a rebuild gives the same bytes.
if [ -z "${SOURCE_DATE_EPOCH:-}" ]; then
  SOURCE_DATE_EPOCH=$(git -C "$source_dir" log -1 --format=%ct 2>/dev/null || echo 1)
fi
export SOURCE_DATE_EPOCH
if [ -n "$(git -C "$source_dir" status --porcelain --untracked-files=no 2>/dev/null)" ]; then
  say "Note: the checkout has uncommitted changes; a rebuild of the commit alone will differ"
fi
say "Building the Windows client $version (this takes a few minutes)"
build_log=$build_dir/release-build.log
if ! cmake --build "$build_dir" --target kelvo_client -j "$jobs" >"$build_log" 2>&1; then
  tail -n 40 "$build_log" >&2
  refuse "the build failed (above; full log $build_log)"
fi
unsigned=$build_dir/$exe_name

# ---- checks of the built executable --------------------------------------------------------------------
say "Checking the executable's imports, version record and embedded certificate"
imports_report=$(python3 "$source_dir/tests/release/check_pe_imports.py" "$unsigned" 2>&1) ||
  { printf '%s\n' "$imports_report" >&2; refuse "the executable imports or carries what a release must not (above)"; }
metadata_report=$(python3 "$source_dir/tests/release/check_pe_metadata.py" --version "$version" "$unsigned" 2>&1) ||
  { printf '%s\n' "$metadata_report" >&2; refuse "the executable's version record or manifest is not what the configuration says (above)"; }
python3 -c 'import sys; sys.exit(0 if open(sys.argv[2], "rb").read() in open(sys.argv[1], "rb").read() else 1)' \
  "$unsigned" "$scratch/cert.der" || refuse "the executable does not carry the team's certificate"

# ---- sign and verify in a temporary folder beside the output --------------------------------------------
staging=$(mktemp -d "$out_parent/.$(basename "$out").partial.XXXXXX")
signed=$staging/$exe_name
say "Signing with $subject"
sign=(osslsigncode sign -h sha256 -n "Orvale Kelvo Vedivov" -certs "$scratch/cert.der")
[ -z "$members_site" ] || sign+=(-i "$members_site")
if [ -n "$pkcs11_module" ]; then
  sign+=(-pkcs11module "$pkcs11_module" -key "$key")
  [ -z "$pkcs11_engine" ] || sign+=(-pkcs11engine "$pkcs11_engine")
else
  sign+=(-key "$key")
fi
if [ -n "$pass_file" ]; then
  sign+=(-readpass "$pass_file")
elif [ -z "$pkcs11_module" ] && grep -q "ENCRYPTED" "$key" 2>/dev/null; then
  sign+=(-askpass)
fi
[ -z "$timestamp_url" ] || sign+=(-ts "$timestamp_url")
if ! sign_report=$("${sign[@]}" -in "$unsigned" -out "$signed" 2>&1); then
  printf '%s\n' "$sign_report" >&2
  refuse "signing failed (osslsigncode above)"
fi

say "Verifying the signature"
verify_report=$(osslsigncode verify -CAfile "$scratch/cert.pem" -in "$signed" 2>&1) || {
  printf '%s\n' "$verify_report" >&2
  refuse "osslsigncode verify does not accept the signed executable (above)"
}
grep -q "^Signature verification: ok" <<<"$verify_report" ||
  { printf '%s\n' "$verify_report" >&2; refuse "osslsigncode verify did not report a good signature (above)"; }
osslsigncode extract-signature -pem -in "$signed" -out "$scratch/signature.pem" >/dev/null 2>&1 ||
  refuse "the signature cannot be read back from the signed executable"
openssl pkcs7 -in "$scratch/signature.pem" -print_certs 2>/dev/null | openssl x509 -outform DER -out "$scratch/signer.der" 2>/dev/null ||
  refuse "the signature carries no certificate"
cmp -s "$scratch/signer.der" "$scratch/cert.der" || refuse "the signature names another certificate than the team's"

(cd "$staging" && sha256sum "$exe_name" >SHA256SUMS)

# ---- into place ----------------------------------------------------------------------------------------
if [ -e "$out" ]; then
  old=$(mktemp -d "$out_parent/.$(basename "$out").old.XXXXXX")
  mv "$out" "$old/previous"
  mv "$staging" "$out"
  rm -rf "$old"
else
  mv "$staging" "$out"
fi
staging=
say "Done: $out/$exe_name (version $version, signed by $subject, certificate SHA-1 $thumbprint)"
sed 's/^/    /' "$out/SHA256SUMS"
