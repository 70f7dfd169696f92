#!/usr/bin/env bash
# Makes a throwaway code-signing publisher for a test: a self-signed certificate with the uses Windows
# and the client ask of a publisher (key usage digitalSignature, extended key usage codeSigning, not a
# certificate authority) and its unencrypted key. Never for anything but tests.
#
#   make_test_publisher.sh OUT_DIR NAME "COMMON NAME" [START END]
#
# writes OUT_DIR/NAME.key (PEM), OUT_DIR/NAME.der and OUT_DIR/NAME.pem. START and END are the validity
# in openssl's form (YYYYMMDDHHMMSSZ, UTC); without them the certificate is valid from a day ago for
# two years. A START/END in the past makes an expired certificate, in the future a not-yet-valid one.
set -euo pipefail
if (($# != 3 && $# != 5)); then
  sed -n '/^#   make_test_publisher/p' "$0" >&2
  exit 2
fi
out=$1 name=$2 common_name=$3
stamp() { date -u -d "$1" +%Y%m%d%H%M%SZ; }
start=${4:-$(stamp '-1 day')}
end=${5:-$(stamp '+2 years')}
mkdir -p "$out"
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

# openssl ca is the one openssl 3.0 command that takes an explicit start date.
mkdir -p "$work/ca/new"
: >"$work/ca/index.txt"
echo 1000 >"$work/ca/serial"
cat >"$work/ca.cnf" <<CNF
[ca]
default_ca = test_publisher
[test_publisher]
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
subjectKeyIdentifier = hash
CNF
openssl req -new -newkey rsa:2048 -nodes -keyout "$work/key.pem" -subj "/CN=$common_name/O=Orvale Test Team" \
  -out "$work/request.pem" 2>/dev/null
openssl ca -batch -config "$work/ca.cnf" -selfsign -keyfile "$work/key.pem" -in "$work/request.pem" \
  -startdate "$start" -enddate "$end" -notext -out "$work/cert.pem" 2>/dev/null
openssl x509 -in "$work/cert.pem" -outform DER -out "$out/$name.der"
openssl x509 -in "$work/cert.pem" -out "$out/$name.pem"
install -m 600 "$work/key.pem" "$out/$name.key"
