#!/usr/bin/env bash
# sign_win.sh FILE...: signs Windows programs in place (Authenticode, SHA-256) with
# osslsigncode, by the certificate that these variables name (scripts/package_win.sh sets
# them from its options):
#   ZT_SIGN_CERT, ZT_SIGN_KEY  the certificate (PEM or DER, with its chain) and its key, or
#   ZT_SIGN_PKCS12             both in one PKCS#12 (.pfx) file;
#   ZT_SIGN_PASS_FILE          a file holding the key's passphrase, if it has one;
#   ZT_SIGN_TIMESTAMP          an RFC 3161 time-stamping server, whose countersignature keeps
#                              the signature valid after the certificate expires.
# ZT_SIGN_NAME is the description Windows shows in its prompts (default "Zembrak Tester").
set -euo pipefail
if [ -n "${ZT_SIGN_PKCS12:-}" ]; then
  by=(-pkcs12 "$ZT_SIGN_PKCS12")
elif [ -n "${ZT_SIGN_CERT:-}" ] && [ -n "${ZT_SIGN_KEY:-}" ]; then
  by=(-certs "$ZT_SIGN_CERT" -key "$ZT_SIGN_KEY")
else
  echo "sign_win.sh: no certificate: set ZT_SIGN_CERT and ZT_SIGN_KEY, or ZT_SIGN_PKCS12" >&2
  exit 2
fi
[ -z "${ZT_SIGN_PASS_FILE:-}" ] || by+=(-readpass "$ZT_SIGN_PASS_FILE")
[ -z "${ZT_SIGN_TIMESTAMP:-}" ] || by+=(-ts "$ZT_SIGN_TIMESTAMP")
log=$(mktemp)
trap 'rm -f "$log"' EXIT
for f in "$@"; do
  # osslsigncode writes a new file; the signed one replaces the original only when whole.
  rm -f "$f.signed"
  if ! osslsigncode sign "${by[@]}" -h sha256 -n "${ZT_SIGN_NAME:-Zembrak Tester}" \
    -in "$f" -out "$f.signed" >"$log" 2>&1; then
    cat "$log" >&2
    rm -f "$f.signed"
    echo "sign_win.sh: could not sign $f" >&2
    exit 1
  fi
  mv -f "$f.signed" "$f"
done
