#!/usr/bin/env bash
# tidy.sh [DIR]: clang-tidy with the checks of the root .clang-tidy over every translation
# unit of the native build in DIR (default build-test), one clang-tidy a core; any finding
# fails. DIR must be built, and configured with -DCMAKE_EXPORT_COMPILE_COMMANDS=ON (the test
# command and check.sh --tidy do both). The sources moc generates are left out: they are not
# ours to change. Each finding is printed once; clang-tidy's whole output, with the code and
# the notes of each, stays in DIR/clang-tidy.log.
set -euo pipefail
here=$(cd "$(dirname "$0")/.." && pwd)
dir=$(cd "${1:-$here/build-test}" && pwd)
if [ ! -f "$dir/compile_commands.json" ]; then
  echo "tidy.sh: $dir has no compile_commands.json: configure it with" \
    "-DCMAKE_EXPORT_COMPILE_COMMANDS=ON" >&2
  exit 1
fi
log="$dir/clang-tidy.log"
rc=0
run-clang-tidy -quiet -p "$dir" -j "$(nproc)" '^(?!.*_autogen/).*\.cpp$' >"$log" 2>&1 || rc=$?
# A header's finding comes once for every file that includes it.
findings=$(sed 's/\x1b\[[0-9;]*m//g' "$log" |
  grep -E '^/[^ ]+:[0-9]+:[0-9]+: (warning|error): ' | sed "s|^$here/||" | sort -u || true)
if [ -n "$findings" ]; then
  echo "$findings"
  echo "clang-tidy: $(wc -l <<<"$findings") findings (whole output: $log)" >&2
  exit 1
fi
if [ "$rc" != 0 ]; then
  tail -n 40 "$log"
  echo "clang-tidy failed with status $rc and no finding (whole output: $log)" >&2
  exit 1
fi
echo "clang-tidy: no findings in $(grep -c '^clang-tidy' "$log") translation units"
