#!/usr/bin/env bash
# Builds everything and runs the whole test suite: once as released, once under
# AddressSanitizer and UndefinedBehaviorSanitizer, then the Windows build (Qt for Windows
# cross-built from Debian's sources or taken from its cache, the program, its suites, the
# runner through the bridge rig and the installer, all under Wine), and last the Debian
# package installed into a fresh root. Any failure or sanitizer finding fails.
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

echo "== Qt for Windows: cross-built once from Debian's sources, then from its cache"
windows_started=$SECONDS
bash "$here/scripts/build_qt_win.sh"
qt_win=$(bash "$here/scripts/build_qt_win.sh" --prefix)

echo "== Windows build: the core's, the window's and the dialog's suites under Wine"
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
# A folder first configured without Qt keeps the static link and no window in its cache.
"$here/scripts/build.sh" "$win" -DCMAKE_TOOLCHAIN_FILE="$here/cmake/mingw-w64.cmake" \
  -DZT_QT_WIN_PREFIX="$qt_win" -DZT_BUILD_GUI=ON -DZT_BUILD_BENCH=OFF -DCMAKE_EXE_LINKER_FLAGS=
(cd "$win" && ctest --output-on-failure -j 2)

echo "== the runner's .exe under Wine through the bridge rig"
bash "$here/tests/win/runner_rig.sh" "$win/cli/zembrak-tester-cli.exe" "$win/runner-rig"

echo "== Windows packages: the zip and the installer, installed and removed under Wine"
packages=$(bash "$here/scripts/package_win.sh" "$win" "$win/package")
version=$(sed -n 's/^CMAKE_PROJECT_VERSION:STATIC=//p' "$win/CMakeCache.txt")
bash "$here/tests/win/installer_test.sh" "$(echo "$packages" | tail -n 1)" "$version" \
  "$win/installer-test"
echo "Windows steps: $((SECONDS - windows_started)) s"

# Slow (a few minutes, most of it apt inside the root), so a step of its own.
echo "== package install on a fresh root"
bash "$here/scripts/test_package.sh" "$here/build-pkg"
