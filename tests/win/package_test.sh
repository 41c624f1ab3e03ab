#!/usr/bin/env bash
# package_test.sh BUILD WORKDIR: the Windows packages of BUILD (a cross build with the cross
# Qt) made signed and checked as a user receives them. A throwaway self-signed code-signing
# certificate is made on the spot with openssl and scripts/package_win.sh signs with it;
# then, in the zip: the signatures of the window, the runner and every DLL verify against
# that certificate, the programs' version resources name each file as shipped (OriginalFilename the
# file's name, InternalName it without .exe), and README.txt names every file and folder
# beside it; the installer's signature verifies too. Prints the zip's path, the installer's
# and the certificate's, one a line, for tests/win/installer_test.sh, which checks the
# installed files' signatures with it.
set -euo pipefail
here=$(cd "$(dirname "$0")/../.." && pwd)
build=$1
work=$2
rm -rf "$work"
mkdir -p "$work"
work=$(cd "$work" && pwd)
fail() {
  echo "FAIL: $*" >&2
  exit 1
}

# A certificate only this run trusts, valid for two days; its key never leaves $work.
subject="Zembrak Tester test signing $$"
openssl req -x509 -newkey rsa:2048 -nodes -days 2 -subj "/CN=$subject" \
  -addext "keyUsage=critical,digitalSignature" -addext "extendedKeyUsage=codeSigning" \
  -keyout "$work/key.pem" -out "$work/cert.pem" 2>"$work/openssl.log" ||
  fail "openssl made no certificate: $(cat "$work/openssl.log")"

packages=$(bash "$here/scripts/package_win.sh" --cert "$work/cert.pem" --key "$work/key.pem" \
  "$build" "$work/out") || fail "package_win.sh failed"
mapfile -t packages <<<"$packages"
zip=${packages[0]}
setup=${packages[1]}
echo "packages: $(du -h "$zip" | cut -f1) zip, $(du -h "$setup" | cut -f1) installer" >&2

signed_by_us() { # FILE: the signature verifies against the throwaway certificate, and is its
  local log
  log=$work/verify-$(basename "$1").log
  osslsigncode verify -CAfile "$work/cert.pem" -in "$1" >"$log" 2>&1 ||
    fail "$1: the signature does not verify ($log)"
  grep -q "Subject: /CN=$subject\$" "$log" || fail "$1 is not signed by the test certificate ($log)"
}

unzip -q "$zip" -d "$work/unzipped"
folder=$work/unzipped/zembrak-tester
[ -d "$folder" ] || fail "the zip holds no zembrak-tester folder"
for exe in zembrak-tester.exe zembrak-tester-cli.exe; do
  [ -f "$folder/$exe" ] || fail "no $exe in the zip"
  signed_by_us "$folder/$exe"
  # The version resource as a resource compiler reads it back out of the shipped file.
  rc=$(x86_64-w64-mingw32-windres -i "$folder/$exe" -O rc) || fail "no resources in $exe"
  value() { sed -n "s/^ *VALUE \"$1\", \"\(.*\)\"\$/\1/p" <<<"$rc"; }
  [ "$(value OriginalFilename)" = "$exe" ] ||
    fail "$exe: its version resource names OriginalFilename '$(value OriginalFilename)'"
  [ "$(value InternalName)" = "${exe%.exe}" ] ||
    fail "$exe: its version resource names InternalName '$(value InternalName)'"
  echo "$exe: signed, OriginalFilename $(value OriginalFilename), InternalName $(value InternalName)" >&2
done
dlls=0
while IFS= read -r -d '' dll; do
  signed_by_us "$dll"
  dlls=$((dlls + 1))
done < <(find "$folder" -name '*.dll' -print0)
[ "$dlls" -gt 0 ] || fail "no DLL in the zip"
echo "the $dlls DLLs: signed" >&2
signed_by_us "$setup"
echo "$(basename "$setup"): signed" >&2

readme=$folder/README.txt
[ -f "$readme" ] || fail "no README.txt in the zip"
# Notepad of Windows 10 before 1809 shows a file of bare line feeds as one line.
[ "$(grep -c $'\r$' "$readme")" = "$(wc -l <"$readme")" ] || fail "README.txt has lines without CRLF"
for entry in "$folder"/*; do
  name=$(basename "$entry")
  [ -d "$entry" ] && name="$name\\"
  grep -qF "$name" "$readme" || fail "README.txt does not name $name"
done
echo "README.txt names every file and folder of the zip" >&2

echo "$zip"
echo "$setup"
echo "$work/cert.pem"
