#!/usr/bin/env bash
# Makes the throwaway publisher that signs the dev stack's Windows Installer packages for the Wine
# onboarding test: a root certificate authority that only that test's Wine prefix trusts, and one
# code-signing certificate under it for each product, named like the product's real publisher.
# Writes into OUT_DIR (kept in the build folder, never committed):
#   root.der                    the root the test adds to the prefix's Local Machine "Root" store
#   <product>.pem <product>.key the signing certificate with the root after it, and its key (owner-only)
#   make-test-package-publisher.sh OUT_DIR
set -euo pipefail
out=$1
mkdir -p "$out"
umask 077
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

# openssl 3.0 sets a start date other than now only through "openssl ca"; a day back keeps a clock a
# little behind (Wine takes the host's) inside the validity.
start=$(date -u -d '-1 day' +%Y%m%d%H%M%SZ)
end=$(date -u -d '+2 years' +%Y%m%d%H%M%SZ)
mkdir -p "$work/ca/new"
: >"$work/ca/index.txt"
echo 1000 >"$work/ca/serial"
cat >"$work/ca.cnf" <<CNF
[ca]
default_ca = test
[test]
dir = $work/ca
database = \$dir/index.txt
new_certs_dir = \$dir/new
serial = \$dir/serial
default_md = sha256
policy = any_name
unique_subject = no
email_in_dn = no
copy_extensions = none
[any_name]
commonName = supplied
organizationName = optional
countryName = optional
[root]
basicConstraints = critical,CA:TRUE
keyUsage = critical,keyCertSign,cRLSign
subjectKeyIdentifier = hash
[signer]
basicConstraints = critical,CA:FALSE
keyUsage = critical,digitalSignature
extendedKeyUsage = codeSigning
subjectKeyIdentifier = hash
authorityKeyIdentifier = keyid
CNF

openssl req -new -newkey rsa:2048 -nodes -keyout "$work/root.key" \
  -subj "/CN=Orvale Kelvo Test Package Root/O=Orvale Kelvo Dev Stack" -out "$work/root.csr" 2>/dev/null
openssl ca -batch -config "$work/ca.cnf" -selfsign -keyfile "$work/root.key" -in "$work/root.csr" \
  -extensions root -startdate "$start" -enddate "$end" -notext -out "$work/root.pem" 2>/dev/null
openssl x509 -in "$work/root.pem" -outform DER -out "$out/root.der"

# product|subject of the real publisher's certificate
for entry in "tailscale|/CN=Tailscale Inc./O=Tailscale Inc./C=CA" "tortoisesvn|/CN=TortoiseSVN/O=TortoiseSVN/C=CH"; do
  IFS='|' read -r product subject <<<"$entry"
  openssl req -new -newkey rsa:2048 -nodes -keyout "$work/$product.key" -subj "$subject" -out "$work/$product.csr" 2>/dev/null
  openssl ca -batch -config "$work/ca.cnf" -cert "$work/root.pem" -keyfile "$work/root.key" -in "$work/$product.csr" \
    -extensions signer -startdate "$start" -enddate "$end" -notext -out "$work/$product.pem" 2>/dev/null
  cat "$work/$product.pem" "$work/root.pem" >"$out/$product.pem"
  mv -f "$work/$product.key" "$out/$product.key"
done
