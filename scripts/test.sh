#!/usr/bin/env bash
# Builds everything and runs the whole test suite: once as released, once under
# AddressSanitizer and UndefinedBehaviorSanitizer, the fuzz targets, then the Windows core
# cross-built and run under Wine, and last the Debian package installed into a fresh root
# and checked by lintian. Any failure or sanitizer finding fails.
set -euo pipefail
here=$(cd "$(dirname "$0")/.." && pwd)
"$here/scripts/deps.sh" --tests --windows

echo "== formatting"
(cd "$here" && git ls-files -z '*.cpp' '*.h' | xargs -0 clang-format --dry-run --Werror)

echo "== build and test"
"$here/scripts/build.sh" "$here/build-test"
(cd "$here/build-test" && ctest --output-on-failure -j 2)

echo "== build and test with sanitizers"
"$here/scripts/build.sh" "$here/build-asan" -DZT_SANITIZE=ON -DZT_BUILD_BENCH=OFF
(cd "$here/build-asan" && ctest --output-on-failure -j 2)

echo "== fuzzing"
"$here/scripts/fuzz.sh"

echo "== Windows core under Wine"
win="$here/build-win"
# CTest's cleanup fixtures stop this build's wineserver and socat; a run cut short leaves
# them to this.
stop_wine() {
  local fixture="$here/tests/win/wine_fixture.sh"
  local env=(WINEPREFIX="$win/tests/win/wineprefix" STATE="$win/tests/win/state")
  if [ -d "$win/tests/win/wineprefix" ]; then
    env "${env[@]}" bash "$fixture" ports-stop || true
    env "${env[@]}" bash "$fixture" server-stop || true
  fi
}
trap stop_wine EXIT
# The window's Windows build needs Qt for Windows, which scripts/build_qt_win.sh cross-builds
# from Debian's sources in more time than one run of this command has; until its cache is
# part of the machines, this step builds and runs the Qt-free core, and the runner through
# the bridge rig.
"$here/scripts/build.sh" "$win" -DCMAKE_TOOLCHAIN_FILE="$here/cmake/mingw-w64.cmake" \
  -DZT_BUILD_GUI=OFF -DZT_BUILD_BENCH=OFF
(cd "$win" && ctest --output-on-failure -j 2)

echo "== the runner's .exe under Wine through the bridge rig"
bash "$here/tests/win/runner_rig.sh" "$win/cli/zembrak-tester-cli.exe" "$win/runner-rig"

# Slow (a few minutes, most of it apt inside the root), so a step of its own.
echo "== package install on a fresh root"
bash "$here/scripts/test_package.sh" "$here/build-pkg"
