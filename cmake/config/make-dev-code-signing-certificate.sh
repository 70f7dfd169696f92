#!/usr/bin/env bash
# Makes the dev stack's self-signed code-signing certificate: digital signature key usage, the code
# signing extended key usage, valid from a day ago (a clock slightly behind still accepts it) for three
# years. Writes OUT_DIR/code-signing.der and its key OUT_DIR/code-signing.key (owner-only); both stay in
# the build folder and are never committed.
#   make-dev-code-signing-certificate.sh OUT_DIR
set -euo pipefail
out=$1
mkdir -p "$out"
umask 077
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

# openssl 3.0 sets a start date other than now only through "openssl ca".
mkdir -p "$work/ca/new"
: >"$work/ca/index.txt"
echo 1000 >"$work/ca/serial"
cat >"$work/ca.cnf" <<CNF
[ca]
default_ca = dev
[dev]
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
openssl req -new -newkey rsa:3072 -nodes -keyout "$work/code-signing.key" \
    -subj "/CN=Orvale Kelvo Dev Stack Code Signing/O=Orvale Kelvo Dev Stack" -out "$work/code-signing.csr" 2>/dev/null
openssl ca -batch -config "$work/ca.cnf" -selfsign -keyfile "$work/code-signing.key" -in "$work/code-signing.csr" \
    -startdate "$(date -u -d '-1 day' +%Y%m%d%H%M%SZ)" -enddate "$(date -u -d '+3 years' +%Y%m%d%H%M%SZ)" \
    -notext -out "$work/code-signing.pem" 2>/dev/null
openssl x509 -in "$work/code-signing.pem" -outform DER -out "$work/code-signing.der"
mv -f "$work/code-signing.key" "$out/code-signing.key"
mv -f "$work/code-signing.der" "$out/code-signing.der"
