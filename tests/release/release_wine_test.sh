#!/usr/bin/env bash
# Windows' own check of the team's signed release, under Wine: with the team's certificate in the Local
# Machine "Root" and "TrustedPublisher" stores (what the client does on a member's computer),
# WinVerifyTrust accepts the signed executable and names the team, and refuses a copy altered after
# signing with TRUST_E_BAD_DIGEST. The certificate is taken out of the stores again afterwards.
#
#   release_wine_test.sh WINE_RUN TRUST_CHECK_EXE RESULT_DIR   (RESULT_DIR as release_test.sh leaves it)
set -euo pipefail
wine_run=$1 trust_check=$2 result=$3
windows_path() { printf 'Z:%s' "${1//\//\\}"; }
certificate=$(windows_path "$result/team.der")
run() { "$wine_run" "$trust_check" "$@" 2>&1 | tr -d '\r'; }

run untrust "$certificate" >/dev/null || true
trap 'run untrust "$certificate" >/dev/null || true' EXIT
run trust "$certificate"
failures=0

signed=$(run verify "$(windows_path "$result/Orvale-Kelvo-Vedivov.exe")" || true)
if [ "$signed" = "trusted Kelvo Release Test Team" ]; then
  echo "ok: WinVerifyTrust accepts the signed release: $signed"
else
  echo "FAIL: WinVerifyTrust on the signed release: $signed"
  failures=$((failures + 1))
fi
altered=$(run verify "$(windows_path "$result/altered.exe")" || true)
if [ "$altered" = "refused 0x80096010" ]; then
  echo "ok: WinVerifyTrust refuses a copy altered after signing: $altered (TRUST_E_BAD_DIGEST)"
else
  echo "FAIL: WinVerifyTrust on a copy altered after signing: $altered (expected refused 0x80096010)"
  failures=$((failures + 1))
fi
exit $((failures > 0))
