#!/usr/bin/env bash
# stress_serial_tick.sh BUILD [SECONDS] [BUSY] [DOCTEST OPTIONS...]: runs the serial tick's
# Wine suite again and again beside busy loops (--help).
usage() {
  cat <<'EOF'
usage: stress_serial_tick.sh BUILD [SECONDS] [BUSY] [DOCTEST OPTIONS...]
  Runs the serial tick's Wine suite, test_serial_tick_win.exe, on BUILD's COM5/COM6 pair
  again and again for SECONDS (600) beside BUSY (4) loops that keep the CPUs busy,
  everything at the lowest priority, and tallies the runs that passed and failed; the output
  of each failed run stays in BUILD/stress-serial-tick/.
  BUILD is a Windows build: scripts/test.sh's build-win, where Qt's project setup puts every
  program in BUILD/ itself, or the Qt-free core's, which has the suite in
  BUILD/tests/traffic/; it is found in either.
  Not part of the test command: it shows timing faults that a quiet machine hides, and takes
  its time.
EOF
}
set -euo pipefail
case ${1:-} in
  -h | --help)
    usage
    exit 0
    ;;
  "")
    usage >&2
    exit 2
    ;;
esac
here=$(cd "$(dirname "$0")/../.." && pwd)
build=$(cd "$1" && pwd)
seconds=${2:-600}
busy=${3:-4}
shift $(($# < 3 ? $# : 3))
suite=
for candidate in "$build/test_serial_tick_win.exe" "$build/tests/traffic/test_serial_tick_win.exe"; do
  if [ -f "$candidate" ]; then
    suite=$candidate
    break
  fi
done
if [ -z "$suite" ]; then
  echo "no test_serial_tick_win.exe in $build or in $build/tests/traffic: not a Windows build" >&2
  exit 2
fi
# shellcheck source=rig_common.sh
. "$here/tests/win/rig_common.sh"
wine_env "$build/tests/win/wineprefix" "$build/tests/win/state"
out=$build/stress-serial-tick
rm -rf "$out"
mkdir -p "$out"
trap rig_exit EXIT
fixture_start
for _ in $(seq "$busy"); do
  nice -n 19 bash -c 'while :; do :; done' &
  pids+=($!)
done
runs=0 failed=0
t0=$SECONDS
while ((SECONDS - t0 < seconds)); do
  runs=$((runs + 1))
  log=$out/run-$runs.log
  if nice -n 19 "$wine" "$suite" "$@" </dev/null >"$log" 2>&1; then
    rm -f "$log"
  else
    failed=$((failed + 1))
    echo "run $runs failed ($log):"
    grep -E 'ERROR|values:|bytes taken|arrived' "$log" | head -n 12 || true
  fi
done
echo "serial tick under load: $runs runs in $((SECONDS - t0)) s beside $busy busy loops, $failed failed"
[ "$failed" = 0 ]
