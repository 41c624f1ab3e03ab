#!/usr/bin/env bash
# Builds everything and runs the whole test suite: once as released, once under
# AddressSanitizer and UndefinedBehaviorSanitizer, the fuzz targets, the Debian package
# installed into a fresh root and checked by lintian, then the Windows build (Qt for Windows
# cross-built from Debian's sources on a first run) under Wine: its suites, the runner and
# the window through the bridge rig, and the installer. Any failure or sanitizer finding
# fails.
set -euo pipefail
here=$(cd "$(dirname "$0")/.." && pwd)
# The package test's own tools come now too: apt on this machine is then done before the
# Qt build below starts fetching its sources.
"$here/scripts/deps.sh" --tests --windows debootstrap lintian

# Qt for Windows takes most of a first run's time, nearly all of it compiling, while the
# steps below spend much of theirs waiting on ports, sockets and apt: so it builds beside
# them, at a lower priority, and the Windows step waits for it.
qt_log="$here/build-qt-win.log"
qt_pid=
stop_qt() {
  [ -z "$qt_pid" ] || kill -- -"$qt_pid" 2>/dev/null || true
}
trap stop_qt EXIT
set -m # the Qt build gets a process group of its own, so stop_qt ends all of it
nice -n 10 bash "$here/scripts/build_qt_win.sh" >"$qt_log" 2>&1 &
qt_pid=$!
set +m
echo "== Qt for Windows: building beside the steps below (log: $qt_log)"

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

# Slow (a few minutes, most of it apt inside the root), so a step of its own.
echo "== package install on a fresh root"
bash "$here/scripts/test_package.sh" "$here/build-pkg"

echo "== Qt for Windows"
qt_rc=0
wait "$qt_pid" || qt_rc=$?
qt_pid=
cat "$qt_log"
[ "$qt_rc" = 0 ] || { echo "Qt for Windows did not build (log above)" >&2; exit 1; }
qt_prefix=$(bash "$here/scripts/build_qt_win.sh" --prefix)

echo "== Windows build under Wine"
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
trap 'stop_qt; stop_wine' EXIT
"$here/scripts/build.sh" "$win" -DCMAKE_TOOLCHAIN_FILE="$here/cmake/mingw-w64.cmake" \
  -DZT_QT_WIN_PREFIX="$qt_prefix" -DCMAKE_PREFIX_PATH="$qt_prefix" -DZT_BUILD_BENCH=OFF
(cd "$win" && ctest --output-on-failure -j 2)

echo "== the runner's .exe under Wine through the bridge rig"
bash "$here/tests/win/runner_rig.sh" "$win/zembrak-tester-cli.exe" "$win/runner-rig"

echo "== the window's .exe under Wine through the bridge rig"
bash "$here/tests/win/window_rig.sh" "$win/zembrak_tester.exe" "$win/window-rig" 30

echo "== the Windows packages, and the installer under Wine"
mapfile -t packages < <(bash "$here/scripts/package_win.sh" "$win")
version=$(sed -n 's/^CMAKE_PROJECT_VERSION:STATIC=//p' "$win/CMakeCache.txt")
bash "$here/tests/win/installer_test.sh" "${packages[1]}" "$version" "$win/installer-test"
