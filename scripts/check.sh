#!/usr/bin/env bash
# check.sh [--tidy] [DIR]: the inner loop, a few minutes on a developer's machine: the
# formatting of every tracked C++ source, a native build into DIR (default build-test, the
# folder the test command uses too, so the two share objects), and every native suite in
# parallel. --tidy adds clang-tidy's checks over the build's sources (scripts/tidy.sh), which
# the test command runs always: a few more minutes on two cores. Installs nothing: run
# scripts/test.sh (or deps.sh --tests) once first. The sanitizer build, the fuzz targets, the
# package and the Windows build are the test command's alone.
set -euo pipefail
here=$(cd "$(dirname "$0")/.." && pwd)
tidy=false
if [ "${1:-}" = --tidy ]; then
  tidy=true
  shift
fi
dir=${1:-$here/build-test}
(cd "$here" && git ls-files -z '*.cpp' '*.h' | xargs -0 clang-format --dry-run --Werror)
bash "$here/scripts/build.sh" "$dir" -DCMAKE_EXPORT_COMPILE_COMMANDS=ON
ctest --test-dir "$dir" --output-on-failure -j "$(nproc)"
if $tidy; then bash "$here/scripts/tidy.sh" "$dir"; fi
