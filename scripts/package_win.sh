#!/usr/bin/env bash
# package_win.sh BUILD [OUT]: the Windows packages from a cross build with the cross Qt
# (BUILD, as scripts/test.sh makes it): OUT/stage with the window and the runner and what
# they load, a portable OUT/zembrak-tester-<version>-win64.zip of it, and the NSIS installer
# OUT/zembrak-tester-<version>-setup.exe. Prints the two packages' paths.
set -euo pipefail
here=$(cd "$(dirname "$0")/.." && pwd)
build=$(cd "$1" && pwd)
out=${2:-$build/package}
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
cmake "-DEXES=$stage/zembrak-tester.exe|$stage/zembrak-tester-cli.exe" "-DDEST=$stage" \
  "-DPLUGINS=platforms/qwindows.dll|platforms/qoffscreen.dll|styles/qwindowsvistastyle.dll" \
  "-DPLUGIN_DIR=$qt/plugins" "-DDIRS=$qt/bin|$gcc_dir|/usr/x86_64-w64-mingw32/lib" \
  "-DOBJDUMP=$objdump" -P "$here/cmake/windows/deploy.cmake" >&2
# The toolchain's runtime DLLs come with their debugging sections (libstdc++ is 23 MB of
# them); what is shipped carries none.
find "$stage" -name '*.dll' -exec x86_64-w64-mingw32-strip --strip-unneeded {} +

zip=$out/zembrak-tester-$version-win64.zip
rm -f "$zip"
(cd "$out" && rm -rf zembrak-tester && cp -r stage zembrak-tester &&
  zip -qr -X "$zip" zembrak-tester && rm -rf zembrak-tester)

# The uninstaller removes exactly the staged files, then the folders they made, deepest first.
{
  (cd "$stage" && find . -type f | sort) | sed 's|^\./||; s|/|\\|g; s|.*|  Delete "$INSTDIR\\&"|'
  (cd "$stage" && find . -mindepth 1 -type d | sort -r) | sed 's|^\./||; s|/|\\|g; s|.*|  RMDir "$INSTDIR\\&"|'
} >"$stage.files.nsh"
setup=$out/zembrak-tester-$version-setup.exe
makensis -V2 -DVERSION="$version" -DSTAGE="$stage" -DLICENSE="$here/LICENSE" \
  -DICON="$build/windows/zembrak-tester.ico" -DOUTFILE="$setup" \
  "$here/packaging/windows/installer.nsi" >&2
echo "$zip"
echo "$setup"
