#!/usr/bin/env bash
# package_win.sh [SIGNING OPTIONS] BUILD [OUT]: the Windows packages from a cross build with
# the cross Qt (BUILD, as scripts/test.sh makes it): OUT/stage with the window and the runner
# and what they load, a portable OUT/zembrak-tester-<version>-win64.zip of it, and the NSIS
# installer OUT/zembrak-tester-<version>-setup.exe, signed when a certificate is given
# (--help). Prints the two packages' paths.
usage() {
  cat <<'EOF'
usage: package_win.sh [SIGNING OPTIONS] BUILD [OUT]
  Makes OUT/zembrak-tester-<version>-win64.zip and OUT/zembrak-tester-<version>-setup.exe
  (OUT defaults to BUILD/package) from BUILD, a cross build with the cross Qt, and prints
  their paths.

Signing (Authenticode, SHA-256, with osslsigncode): given a certificate, the window, the
runner, the DLLs beside them, the installer and the uninstaller it writes are signed;
without one they are not, and Windows names no publisher for them.
  --cert FILE       the code-signing certificate, PEM or DER, with its chain  [ZT_SIGN_CERT]
  --key FILE        its private key                                           [ZT_SIGN_KEY]
  --pkcs12 FILE     instead of the two: both in one PKCS#12 (.pfx) file       [ZT_SIGN_PKCS12]
  --pass-file FILE  a file holding the key's passphrase, if it has one        [ZT_SIGN_PASS_FILE]
  --timestamp URL   an RFC 3161 time-stamping server, whose countersignature
                    keeps the signature valid after the certificate expires   [ZT_SIGN_TIMESTAMP]
An option wins over its environment variable, and --pkcs12 over ZT_SIGN_CERT and
ZT_SIGN_KEY, as --cert and --key over ZT_SIGN_PKCS12. Check a signed file with
  osslsigncode verify -in FILE.exe   (add -CAfile CERT.pem for a certificate of your own)

  -h, --help        this text
EOF
}
set -euo pipefail
here=$(cd "$(dirname "$0")/.." && pwd)
args=()
while [ $# -gt 0 ]; do
  case $1 in
    -h | --help)
      usage
      exit 0
      ;;
    --cert | --key | --pkcs12 | --pass-file | --timestamp)
      [ $# -ge 2 ] || { echo "package_win.sh: $1 needs a value" >&2; exit 2; }
      case $1 in
        --cert) ZT_SIGN_CERT=$2 ZT_SIGN_PKCS12='' ;;
        --key) ZT_SIGN_KEY=$2 ZT_SIGN_PKCS12='' ;;
        --pkcs12) ZT_SIGN_PKCS12=$2 ZT_SIGN_CERT='' ZT_SIGN_KEY='' ;;
        --pass-file) ZT_SIGN_PASS_FILE=$2 ;;
        --timestamp) ZT_SIGN_TIMESTAMP=$2 ;;
      esac
      shift 2
      ;;
    -*) echo "package_win.sh: unknown option $1 (--help lists them)" >&2; exit 2 ;;
    *)
      args+=("$1")
      shift
      ;;
  esac
done
[ ${#args[@]} -ge 1 ] && [ ${#args[@]} -le 2 ] || { usage >&2; exit 2; }

sign=
if [ -n "${ZT_SIGN_PKCS12:-}${ZT_SIGN_CERT:-}${ZT_SIGN_KEY:-}" ]; then
  # Half a certificate is a mistake to report, not a reason to ship unsigned.
  if [ -z "${ZT_SIGN_PKCS12:-}" ] && { [ -z "${ZT_SIGN_CERT:-}" ] || [ -z "${ZT_SIGN_KEY:-}" ]; }; then
    echo "package_win.sh: a certificate needs its key: give --cert and --key, or --pkcs12" >&2
    exit 2
  fi
  # Absolute, since makensis runs the uninstaller's signing from a folder of its own.
  for v in ZT_SIGN_PKCS12 ZT_SIGN_CERT ZT_SIGN_KEY ZT_SIGN_PASS_FILE; do
    [ -n "${!v:-}" ] || continue
    [ -r "${!v}" ] || { echo "package_win.sh: cannot read ${!v}" >&2; exit 2; }
    export "$v=$(readlink -f "${!v}")"
  done
  export ZT_SIGN_TIMESTAMP=${ZT_SIGN_TIMESTAMP:-}
  sign=$here/scripts/sign_win.sh
else
  echo "package_win.sh: no certificate given, the packages are not signed" >&2
fi

build=$(cd "${args[0]}" && pwd)
out=${args[1]:-$build/package}
mkdir -p "$out"
out=$(cd "$out" && pwd)
version=$(sed -n 's/^CMAKE_PROJECT_VERSION:STATIC=//p' "$build/CMakeCache.txt")
qt=$(sed -n 's/^ZT_QT_WIN_PREFIX:[A-Z]*=//p' "$build/CMakeCache.txt")
objdump=$(sed -n 's/^ZT_WIN_OBJDUMP:[A-Z]*=//p' "$build/CMakeCache.txt")
gcc_dir=$(dirname "$(x86_64-w64-mingw32-g++-posix -print-file-name=libstdc++-6.dll)")
[ -n "$version" ] && [ -n "$qt" ] || { echo "$build is not a Windows build with Qt" >&2; exit 1; }

stage=$out/stage
rm -rf "$stage"
mkdir -p "$stage"
# The installed names are the Linux package's.
cp "$build/zembrak_tester.exe" "$stage/zembrak-tester.exe"
cp "$build/zembrak-tester-cli.exe" "$stage/zembrak-tester-cli.exe"
x86_64-w64-mingw32-strip "$stage"/*.exe
cp "$here/LICENSE" "$stage/LICENSE.txt"
# Notepad and every other Windows reader take CRLF.
sed "s/@VERSION@/$version/g; s/\$/\r/" "$here/packaging/windows/README.txt.in" >"$stage/README.txt"
cmake "-DEXES=$stage/zembrak-tester.exe|$stage/zembrak-tester-cli.exe" "-DDEST=$stage" \
  "-DPLUGINS=platforms/qwindows.dll|platforms/qoffscreen.dll|styles/qwindowsvistastyle.dll" \
  "-DPLUGIN_DIR=$qt/plugins" "-DDIRS=$qt/bin|$gcc_dir|/usr/x86_64-w64-mingw32/lib" \
  "-DOBJDUMP=$objdump" -P "$here/cmake/windows/deploy.cmake" >&2
# The toolchain's runtime DLLs come with their debugging sections (libstdc++ is 23 MB of
# them); what is shipped carries none.
find "$stage" -name '*.dll' -exec x86_64-w64-mingw32-strip --strip-unneeded {} +
# Signed last: stripping a signed file would drop its signature. The DLLs too: Windows 11's
# Smart App Control also judges the libraries a program loads.
if [ -n "$sign" ]; then
  ZT_SIGN_NAME="Zembrak Tester" bash "$sign" "$stage/zembrak-tester.exe"
  ZT_SIGN_NAME="Zembrak Tester runner" bash "$sign" "$stage/zembrak-tester-cli.exe"
  find "$stage" -name '*.dll' -exec env ZT_SIGN_NAME="Zembrak Tester" bash "$sign" {} +
fi

zip=$out/zembrak-tester-$version-win64.zip
rm -f "$zip"
(cd "$out" && rm -rf zembrak-tester && cp -r stage zembrak-tester &&
  zip -qr -X "$zip" zembrak-tester && rm -rf zembrak-tester)

# The uninstaller removes exactly the staged files, then the folders they made, deepest first.
{
  (cd "$stage" && find . -type f | sort) | sed 's|^\./||; s|/|\\|g; s|.*|  Delete "$INSTDIR\\&"|'
  (cd "$stage" && find . -mindepth 1 -type d | sort -r) | sed 's|^\./||; s|/|\\|g; s|.*|  RMDir "$INSTDIR\\&"|'
} >"$stage.files.nsh"
# The welcome and finish pages' picture, in the 164 by 314 pixels they give it: the program's
# icon on its tile's own blue, where NSIS would show its generic installer's.
rsvg-convert -w 128 -h 128 --background-color='#1c3a57' "$here/data/org.zembrak.Tester.svg" |
  pngtopnm >"$out/wizard-icon.ppm"
ppmmake '#1c3a57' 164 314 >"$out/wizard-tile.ppm"
pnmcomp -xoff=18 -yoff=60 "$out/wizard-icon.ppm" "$out/wizard-tile.ppm" |
  ppmtobmp 2>/dev/null >"$out/wizard.bmp"
rm -f "$out/wizard-icon.ppm" "$out/wizard-tile.ppm"
setup=$out/zembrak-tester-$version-setup.exe
signing=()
[ -z "$sign" ] || signing=(-DSIGN="$sign")
makensis -V2 -DVERSION="$version" -DSTAGE="$stage" -DLICENSE="$here/LICENSE" \
  -DICON="$build/windows/zembrak-tester.ico" -DWIZARD="$out/wizard.bmp" -DOUTFILE="$setup" \
  "${signing[@]}" \
  "$here/packaging/windows/installer.nsi" >&2
[ -z "$sign" ] || ZT_SIGN_NAME="Zembrak Tester Setup" bash "$sign" "$setup"
echo "$zip"
echo "$setup"
