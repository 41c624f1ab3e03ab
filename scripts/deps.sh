#!/usr/bin/env bash
# Installs the Debian packages the build and the tests need, only those missing.
set -euo pipefail
# deps.sh [--windows] [package...]: --windows adds the cross-compiler and Wine that build and
# run the Windows core.
# doctest-dev for the Qt-free suites; desktop-file-utils, appstream and man-db check the
# desktop entry, the AppStream file and the manual pages.
wanted=(cmake make g++ qt6-base-dev doctest-dev socat ser2net desktop-file-utils appstream man-db)
if [ "${1:-}" = --windows ]; then
  shift
  wanted+=(g++-mingw-w64-x86-64-posix wine64 wine)
fi
missing=()
for p in "${wanted[@]}" "$@"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
if [ ${#missing[@]} -gt 0 ]; then
  echo "Installing: ${missing[*]}"
  export DEBIAN_FRONTEND=noninteractive
  apt-get update -qq
  apt-get install -y -qq --no-install-recommends "${missing[@]}"
fi
