#!/usr/bin/env bash
# package.sh [DIR [TREE]]: builds the programs for release and their Debian packages,
# DIR/zembrak-tester-cli_<version>_<arch>.deb (the runner alone, no Qt) and
# DIR/zembrak-tester_<version>_<arch>.deb (the window, which depends on the runner's), DIR
# defaulting to build-pkg, and prints their paths, the runner's first.
# With TREE, a tree already built (the test command's, RelWithDebInfo: Debian's own -O2 -g,
# stripped in the package) is packaged as it is, so the package holds the very programs the
# suites ran, and nothing is compiled a second time.
set -euo pipefail
here=$(cd "$(dirname "$0")/.." && pwd)
dir=${1:-$here/build-pkg}
tree=${2:-}
# cpack's DEB generator runs dpkg-shlibdeps (dpkg-dev) on the ELF files it finds with file.
"$here/scripts/deps.sh" dpkg-dev file >&2
if [ -z "$tree" ]; then
  "$here/scripts/build.sh" "$dir" -DCMAKE_BUILD_TYPE=Release -DZT_BUILD_TESTS=OFF \
    -DZT_BUILD_BENCH=OFF >&2
  tree=$dir
fi
mkdir -p "$dir"
dir=$(cd "$dir" && pwd)
rm -f "$dir"/zembrak-tester_*.deb "$dir"/zembrak-tester-cli_*.deb
(cd "$tree" && cpack -G DEB -B "$dir" >&2)
ls "$dir"/zembrak-tester-cli_*.deb
# A tree built without the window packages the runner alone.
ls "$dir"/zembrak-tester_*.deb 2>/dev/null || true
