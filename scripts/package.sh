#!/usr/bin/env bash
# package.sh [DIR]: builds the program for release and its Debian package,
# DIR/zembrak-tester_<version>_<arch>.deb (DIR defaults to build-pkg), and prints its path.
set -euo pipefail
here=$(cd "$(dirname "$0")/.." && pwd)
dir=${1:-$here/build-pkg}
# cpack's DEB generator runs dpkg-shlibdeps (dpkg-dev) on the ELF files it finds with file.
"$here/scripts/deps.sh" dpkg-dev file >&2
"$here/scripts/build.sh" "$dir" -DCMAKE_BUILD_TYPE=Release -DZT_BUILD_TESTS=OFF \
  -DZT_BUILD_BENCH=OFF >&2
rm -f "$dir"/zembrak-tester_*.deb
(cd "$dir" && cpack -G DEB >&2)
ls "$dir"/zembrak-tester_*.deb
