#!/usr/bin/env bash
# Builds everything and runs the whole test suite: clang-tidy's checks over the native
# build's sources, the suites once as released and once under AddressSanitizer and
# UndefinedBehaviorSanitizer, the fuzz targets, the Debian package installed into a fresh root
# and checked by lintian, then the Windows build (Qt for Windows cross-built from Debian's
# sources on a first run) under Wine: its suites, the runner and the window through the bridge
# rig, the packages signed with a throwaway certificate, and the installer. Any failure,
# clang-tidy finding or sanitizer finding fails.
set -euo pipefail
here=$(cd "$(dirname "$0")/.." && pwd)

# Each step's wall time and the CPU time of its processes, printed as a table at the end
# (also when a step fails), so that the next change shows what it costs. On two cores the
# sum of the CPU column, not any one step, is what the whole run is made of.
step_names=()
step_times=()
run_started=$SECONDS
times_file=$(mktemp)
cpu_of() { # FILE: the children's CPU seconds in what `times` wrote there
  awk 'NR == 2 {
    for (i = 1; i <= 2; i++) { split($i, t, /[ms]/); s += t[1] * 60 + t[2] }
    printf "%d", s + 0.5 }' "$1"
}
children_cpu() { # sets cpu to the CPU seconds of every child process ended so far
  # No subshell: a forked shell's children start from zero.
  times >"$times_file"
  cpu=$(cpu_of "$times_file")
}
step() { # step NAME COMMAND...
  local name=$1 t0=$SECONDS c0 cpu rc=0
  children_cpu
  c0=$cpu
  shift
  echo "== $name"
  "$@" || rc=$?
  children_cpu
  step_names+=("$name")
  step_times+=("$((SECONDS - t0)) s, CPU $((cpu - c0)) s$([ "$rc" = 0 ] || echo ", failed")")
  return "$rc"
}
print_times() {
  local i cpu
  children_cpu
  echo "== time per step"
  for i in "${!step_names[@]}"; do
    printf '%-58s %s\n' "${step_names[$i]}" "${step_times[$i]}"
  done
  printf '%-58s %s s, CPU %s s\n' "whole test command" "$((SECONDS - run_started))" "$cpu"
  rm -f "$times_file"
}
trap print_times EXIT
# Qt for Windows takes most of a first run's time, nearly all of it compiling, while the
# steps below spend much of theirs waiting on apt, ports and sockets: so it builds beside
# them, at a lower priority, and the Windows step waits for it. What it needs is installed
# first and its sources fetched (the only part of it that uses apt); it then compiles while
# apt installs the rest.
step "packages Qt for Windows needs" "$here/scripts/deps.sh" --qt-win
step "Qt for Windows: Debian's sources" bash "$here/scripts/build_qt_win.sh" --sources-only
qt_log="$here/build-qt-win.log"
qt_pid=
stop_qt() {
  [ -z "$qt_pid" ] || kill -- -"$qt_pid" 2>/dev/null || true
}
trap 'stop_qt; print_times' EXIT
set -m # the Qt build gets a process group of its own, so stop_qt ends all of it
# The build says its own CPU as it ends: the shell reaps it whenever it ends, and adds its
# CPU to the step that happens to run then, whose figure is that much larger.
qt_cpu_file=$(mktemp)
{
  qt_rc=0
  qt_t0=$SECONDS
  nice -n 10 bash "$here/scripts/build_qt_win.sh" >"$qt_log" 2>&1 || qt_rc=$?
  times >"$qt_cpu_file"
  echo "$((SECONDS - qt_t0))" >>"$qt_cpu_file" # its own wall time, a cached one's near 0
  exit "$qt_rc"
} &
qt_pid=$!
set +m
echo "== Qt for Windows: building beside the steps below (log: $qt_log)"

# Every other package of every step below in one apt run (the package test's, the fuzzers'
# clang, cpack's dpkg-dev), so apt's index is read once.
step "packages" "$here/scripts/deps.sh" --tests --windows debootstrap lintian clang \
  libclang-rt-14-dev dpkg-dev file

formatting() (
  cd "$here" && git ls-files -z '*.cpp' '*.h' | xargs -0 clang-format --dry-run --Werror
)
step "formatting" formatting

# The compile commands are clang-tidy's list of translation units and their flags.
step "build" "$here/scripts/build.sh" "$here/build-test" -DCMAKE_EXPORT_COMPILE_COMMANDS=ON
step "clang-tidy" bash "$here/scripts/tidy.sh" "$here/build-test"
step "suites" ctest --test-dir "$here/build-test" --output-on-failure -j 2

step "build with sanitizers" "$here/scripts/build.sh" "$here/build-asan" -DZT_SANITIZE=ON \
  -DZT_BUILD_BENCH=OFF
step "suites with sanitizers" ctest --test-dir "$here/build-asan" --output-on-failure -j 2

step "fuzzing" "$here/scripts/fuzz.sh"

# Slow (a few minutes, most of it apt inside the root), so a step of its own.
# The package is made from the tree the suites above ran.
step "package install on a fresh root" bash "$here/scripts/test_package.sh" "$here/build-pkg" \
  "$here/build-test"

wait_qt() {
  local rc=0
  wait "$qt_pid" || rc=$?
  qt_pid=
  local qt_cpu qt_wall
  qt_cpu=$(cpu_of "$qt_cpu_file")
  qt_wall=$(sed -n 3p "$qt_cpu_file")
  rm -f "$qt_cpu_file"
  step_names+=("Qt for Windows, beside the steps above")
  step_times+=("${qt_wall:-?} s, CPU $qt_cpu s (also in the step it ended in)")
  cat "$qt_log"
  [ "$rc" = 0 ] || { echo "Qt for Windows did not build (log above)" >&2; return 1; }
}
step "waiting for Qt for Windows" wait_qt
qt_prefix=$(bash "$here/scripts/build_qt_win.sh" --prefix)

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
trap 'stop_qt; stop_wine; print_times' EXIT
step "Windows build" "$here/scripts/build.sh" "$win" \
  -DCMAKE_TOOLCHAIN_FILE="$here/cmake/mingw-w64.cmake" -DZT_QT_WIN_PREFIX="$qt_prefix" \
  -DCMAKE_PREFIX_PATH="$qt_prefix" -DZT_BUILD_BENCH=OFF
step "Windows suites under Wine" ctest --test-dir "$win" --output-on-failure -j 2

step "the runner's .exe under Wine through the bridge rig" \
  bash "$here/tests/win/runner_rig.sh" "$win/zembrak-tester-cli.exe" "$win/runner-rig"

step "the window's .exe under Wine through the bridge rig" \
  bash "$here/tests/win/window_rig.sh" "$win/zembrak_tester.exe" "$win/window-rig" 30

windows_packages() {
  local packages version
  # A step's commands run under "||", where set -e does not hold: each failure returns.
  # Signed with a throwaway certificate made there; prints the zip, the installer and the
  # certificate.
  packages=$(bash "$here/tests/win/package_test.sh" "$win" "$win/package-test") || return 1
  mapfile -t packages <<<"$packages"
  version=$(sed -n 's/^CMAKE_PROJECT_VERSION:STATIC=//p' "$win/CMakeCache.txt")
  bash "$here/tests/win/installer_test.sh" "${packages[1]}" "$version" "$win/installer-test" \
    "${packages[2]}"
}
step "the Windows packages, and the installer under Wine" windows_packages
