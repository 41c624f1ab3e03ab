#!/usr/bin/env bash
# fuzz.sh [SECONDS]: builds the libFuzzer targets of fuzz/ with clang into build-fuzz and runs
# each for SECONDS (default 20, or ZT_FUZZ_SECONDS) from a copy of its seed corpus, so the
# checked-in seeds never change. Any crash, leak, sanitizer finding or time-out fails; the
# input and the log of a finding stay in build-fuzz/fuzz-run/<target>/.
set -euo pipefail
here=$(cd "$(dirname "$0")/.." && pwd)
seconds=${1:-${ZT_FUZZ_SECONDS:-20}}
dir="$here/build-fuzz"
targets=(int_convert discovery resolve dcb_termios stream_check dosdev rfc2217)

"$here/scripts/deps.sh" clang libclang-rt-14-dev
launcher=()
if command -v ccache >/dev/null; then launcher=(-DCMAKE_CXX_COMPILER_LAUNCHER=ccache); fi
cmake -S "$here" -B "$dir" -DCMAKE_BUILD_TYPE=RelWithDebInfo "${launcher[@]}" \
  -DCMAKE_CXX_COMPILER=clang++ -DZT_FUZZ=ON -DZT_BUILD_GUI=OFF -DZT_BUILD_TESTS=OFF \
  -DZT_BUILD_BENCH=OFF >/dev/null
cmake --build "$dir" -j "$(nproc)" --target "${targets[@]/#/fuzz_}" >"$dir/build.log" 2>&1 ||
  { cat "$dir/build.log"; exit 1; }

run="$dir/fuzz-run"
rm -rf "$run"
# The dosdev target builds a tree of files for every input under TMPDIR: a tmpfs makes that
# several times faster than a disk. Whatever a crashed run leaves there goes at exit.
shm=/dev/shm
[ -d "$shm" ] && [ -w "$shm" ] || shm=${TMPDIR:-/tmp}
scratch=$(mktemp -d "$shm/zt-fuzz.XXXXXX")
trap 'rm -rf "$scratch"' EXIT
failed=0
for t in "${targets[@]}"; do
  mkdir -p "$run/$t"
  cp -r "$here/fuzz/corpus/$t" "$run/$t/corpus"
  status=0
  (cd "$run/$t" &&
    TMPDIR="$scratch" \
    ASAN_OPTIONS=detect_leaks=1:abort_on_error=1 \
    UBSAN_OPTIONS=halt_on_error=1:print_stacktrace=1 \
    "$dir/fuzz/fuzz_$t" -max_total_time="$seconds" -timeout=10 -rss_limit_mb=2048 \
      -print_final_stats=1 -artifact_prefix="$run/$t/" corpus >log 2>&1) || status=$?
  execs=$(sed -n 's/^stat::number_of_executed_units: *//p' "$run/$t/log" | tail -1)
  if [ "$status" -ne 0 ]; then
    failed=1
    echo "fuzz_$t: FAILED (exit $status) after ${execs:-?} executions; log and input in $run/$t"
    grep -E "ERROR|property broken|runtime error|SUMMARY|Test unit written" "$run/$t/log" | head -20 || true
  else
    echo "fuzz_$t: ${execs:-?} executions in $seconds s, no finding"
  fi
done
exit "$failed"
