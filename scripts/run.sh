#!/usr/bin/env bash
# Builds the tester and starts it.
set -euo pipefail
here=$(cd "$(dirname "$0")/.." && pwd)
"$here/scripts/deps.sh"
"$here/scripts/build.sh" "$here/build" -DZT_BUILD_TESTS=OFF -DZT_BUILD_BENCH=OFF
exec "$here/build/app/zembrak_tester" "$@"
