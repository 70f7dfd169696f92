#!/usr/bin/env bash
# Makes, at build time, the trust tests' certificates whose validity is relative to the build (expired,
# not yet valid) and a valid one with an ECDSA key, and writes them into OUT_DIR/dated_certificates.h
# beside the SHA-1 fingerprints openssl prints for them and for the committed code-signing fixtures.
# Keys stay in a temporary folder that is removed on exit; nothing here is committed.
#   make_dated_certificates.sh OUT_DIR FIXTURES_DIR
set -euo pipefail
out=$1
fixtures=$2
mkdir -p "$out"
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

# openssl ca is the one openssl 3.0 command that takes an explicit start date.
mkdir -p "$work/ca/new"
: >"$work/ca/index.txt"
echo 1000 >"$work/ca/serial"
cat >"$work/ca.cnf" <<CNF
[ca]
default_ca = dated
[dated]
dir = $work/ca
database = \$dir/index.txt
new_certs_dir = \$dir/new
serial = \$dir/serial
default_md = sha256
policy = any_name
x509_extensions = code_signing
unique_subject = no
email_in_dn = no
[any_name]
commonName = supplied
organizationName = optional
[code_signing]
keyUsage = critical,digitalSignature
extendedKeyUsage = codeSigning
basicConstraints = critical,CA:FALSE
CNF

dated() {  # name common-name start end (YYYYMMDDHHMMSSZ)
    openssl req -new -newkey rsa:2048 -nodes -keyout "$work/$1.key" -subj "/CN=$2/O=Orvale Test Team" \
        -out "$work/$1.csr" 2>/dev/null
    openssl ca -batch -config "$work/ca.cnf" -selfsign -keyfile "$work/$1.key" -in "$work/$1.csr" \
        -startdate "$3" -enddate "$4" -notext -out "$work/$1.pem" 2>/dev/null
    openssl x509 -in "$work/$1.pem" -outform DER -out "$work/$1.der"
}
stamp() { date -u -d "$1" +%Y%m%d%H%M%SZ; }

dated expired "Kelvo Test Expired Code Signing" "$(stamp '-2 years')" "$(stamp '-1 day')"
# Far enough ahead that an old build folder does not turn it valid; the test checks that it is not.
dated not_yet_valid "Kelvo Test Future Code Signing" "$(stamp '+10 years')" "$(stamp '+12 years')"
openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:P-256 -nodes -keyout "$work/ecdsa.key" -sha256 -days 7300 \
    -subj "/CN=Kelvo Test ECDSA Code Signing/O=Orvale Test Team" \
    -addext "keyUsage=critical,digitalSignature" -addext "extendedKeyUsage=codeSigning" \
    -addext "basicConstraints=critical,CA:FALSE" -outform DER -out "$work/ecdsa_code_signing.der" 2>/dev/null
# A valid code-signing certificate with a SHA-1 signature, and one marked as an authority that may issue
# others (basic constraints CA:TRUE), which the trust service must refuse.
openssl req -x509 -newkey rsa:2048 -nodes -keyout "$work/sha1.key" -sha1 -days 7300 \
    -subj "/CN=Kelvo Test SHA-1 Code Signing/O=Orvale Test Team" \
    -addext "keyUsage=critical,digitalSignature" -addext "extendedKeyUsage=codeSigning" \
    -addext "basicConstraints=critical,CA:FALSE" -outform DER -out "$work/sha1_code_signing.der" 2>/dev/null
openssl req -x509 -newkey rsa:2048 -nodes -keyout "$work/ca.key" -sha256 -days 7300 \
    -subj "/CN=Kelvo Test Code Signing Authority/O=Orvale Test Team" \
    -addext "keyUsage=critical,digitalSignature,keyCertSign" -addext "extendedKeyUsage=codeSigning" \
    -addext "basicConstraints=critical,CA:TRUE" -outform DER -out "$work/ca_code_signing.der" 2>/dev/null
# The committed certificate in PEM form: the text a team might pass by mistake instead of DER.
openssl x509 -inform DER -in "$fixtures/code_signing.der" -outform PEM -out "$work/code_signing_pem.der"

fingerprint() { openssl x509 -inform DER -in "$1" -noout -fingerprint -sha1 | sed -e 's/^.*=//' -e 's/://g'; }

{
    echo "// Generated at build time by make_dated_certificates.sh; do not edit."
    echo "#pragma once"
    echo
    echo "#include <cstdint>"
    echo "#include <span>"
    echo "#include <string_view>"
    echo
    echo "namespace kelvo::test::dated_certificates {"
    for name in expired not_yet_valid ecdsa_code_signing sha1_code_signing ca_code_signing code_signing_pem; do
        ident=$(echo "$name" | sed -E 's/(^|_)([a-z0-9])/\U\2/g')
        echo
        echo "inline constexpr uint8_t k${ident}Bytes[] = {"
        od -An -v -tx1 "$work/$name.der" | sed -E -e 's/ ([0-9a-f]{2})/0x\1, /g' -e 's/^/  /' -e 's/, $/,/'
        echo "};"
        echo "inline constexpr std::span<const uint8_t> k${ident}{k${ident}Bytes};"
    done
    echo
    echo "// SHA-1 fingerprints as openssl prints them, without the colons."
    for name in expired not_yet_valid ecdsa_code_signing sha1_code_signing; do
        ident=$(echo "$name" | sed -E 's/(^|_)([a-z0-9])/\U\2/g')
        echo "inline constexpr std::string_view k${ident}Fingerprint = \"$(fingerprint "$work/$name.der")\";"
    done
    for name in code_signing code_signing_sha1; do
        ident=$(echo "$name" | sed -E 's/(^|_)([a-z0-9])/\U\2/g')
        echo "inline constexpr std::string_view k${ident}Fingerprint = \"$(fingerprint "$fixtures/$name.der")\";"
    done
    echo
    echo "}  // namespace kelvo::test::dated_certificates"
} >"$out/dated_certificates.h.tmp"
mv "$out/dated_certificates.h.tmp" "$out/dated_certificates.h"
