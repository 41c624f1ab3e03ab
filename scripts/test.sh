#!/usr/bin/env bash
# Builds everything and runs the whole test suite: once as released, once under
# AddressSanitizer and UndefinedBehaviorSanitizer. Any failure or sanitizer finding fails.
set -euo pipefail
here=$(cd "$(dirname "$0")/.." && pwd)
"$here/scripts/deps.sh"

echo "== build and test"
"$here/scripts/build.sh" "$here/build-test"
(cd "$here/build-test" && ctest --output-on-failure -j 2)

echo "== build and test with sanitizers"
"$here/scripts/build.sh" "$here/build-asan" -DZT_SANITIZE=ON -DZT_BUILD_BENCH=OFF
(cd "$here/build-asan" && ctest --output-on-failure -j 2)
