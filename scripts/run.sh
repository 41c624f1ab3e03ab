#!/usr/bin/env bash
# Builds the tester and starts it.
set -euo pipefail
here=$(cd "$(dirname "$0")/.." && pwd)
"$here/scripts/deps.sh"
# A first build leaves the tests out, to start sooner; a build folder already configured
# keeps what it was given, so a guide that switched the tests on does not lose them here.
first=()
if [ ! -f "$here/build/CMakeCache.txt" ]; then first=(-DZT_BUILD_TESTS=OFF -DZT_BUILD_BENCH=OFF); fi
"$here/scripts/build.sh" "$here/build" "${first[@]}"
exec "$here/build/app/zembrak_tester" "$@"
