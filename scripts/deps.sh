#!/usr/bin/env bash
# Installs the Debian packages that are missing, only those.
#   deps.sh                     what building and running the tester needs
#   deps.sh --tests [--windows] that, plus what the test suites need; --windows adds the
#                               cross-compiler and Wine that build and run the Windows build,
#                               and what builds Qt for Windows and the installer
#   deps.sh --qt-win            only what scripts/build_qt_win.sh needs, so that the test
#                               command can start that long build before the rest is in
#   extra package names may follow
set -euo pipefail
# libqcustomplot-dev draws the throughput plot (its Qt 6 build, libqcustomplot2.1-qt6).
wanted=(cmake make g++ qt6-base-dev libqcustomplot-dev)
if [ "${1:-}" = --qt-win ]; then
  shift
  # qt6-base-dev brings the host's moc, rcc and syncqt that the cross build runs.
  wanted=(cmake g++ qt6-base-dev g++-mingw-w64-x86-64-posix ninja-build patch xz-utils)
elif [ "${1:-}" = --tests ]; then
  shift
  # netbase: /etc/hosts and /etc/services, which a minimal Debian lacks and the name and
  # service lookups of the TCP tests read. socat and ser2net: the bridge device under test.
  # desktop-file-utils, appstream and man-db check the desktop entry, the AppStream file and
  # the manual pages. python3-jsonschema checks the runner's JSON reports against their schema;
  # clang-format checks that every source keeps .clang-format, over the files git tracks;
  # clang-tidy (with its run-clang-tidy) runs the checks of .clang-tidy (scripts/tidy.sh).
  # chromium opens the runner's HTML page headless, offline, as a reader's browser would
  # (about 110 MB to fetch and 355 MB installed with what it pulls in beyond the rest).
  # sredird and python3-serial (its serial.rfc2217.PortManager) are two more RFC 2217 servers
  # the runner is tested against, besides ser2net.
  wanted+=(doctest-dev netbase socat ser2net desktop-file-utils appstream man-db python3-jsonschema
    clang-format clang-tidy git chromium sredird python3-serial)
  if [ "${1:-}" = --windows ]; then
    shift
    # ninja, patch and xz build Qt for Windows from Debian's source (scripts/build_qt_win.sh);
    # librsvg2-bin and icoutils make the .exe's icon from the SVG; nsis and zip the packages;
    # xvfb, xdotool and xclip show, drive and read the window under Wine; xwd (x11-apps) and
    # netpbm take its picture (and make the installer's); osslsigncode signs the programs and
    # the installer and verifies them, openssl makes the test's throwaway certificate; unzip
    # opens the zip as a user does. fonts-wine: Wine's own fonts, Tahoma, the face of
    # Windows' dialog font, among them (recommended by libwine; --no-install-recommends
    # leaves it out).
    wanted+=(g++-mingw-w64-x86-64-posix wine64 wine fonts-wine ninja-build patch xz-utils
      librsvg2-bin icoutils nsis zip unzip xvfb xdotool xclip x11-apps netpbm osslsigncode
      openssl)
  fi
fi
missing=()
for p in "${wanted[@]}" "$@"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
[ ${#missing[@]} -gt 0 ] || exit 0

# Debian's ser2net package enables and starts a system service whose default configuration
# drives /dev/ttyS0 and /dev/ttyS1. The tests run their own ser2net; a system one would hold
# the machine's serial ports (on a VM often the kernel's console). So while installing,
# no service may start (policy-rc.d answering 101), and ser2net's is disabled afterwards.
holds_ser2net=false
for p in "${missing[@]}"; do [ "$p" = ser2net ] && holds_ser2net=true; done
policy=/usr/sbin/policy-rc.d
saved=
restore_policy() {
  if [ -n "$saved" ]; then mv -f "$saved" "$policy"; else rm -f "$policy"; fi
}
if $holds_ser2net; then
  if [ -e "$policy" ]; then
    saved=$(mktemp "$policy.saved.XXXXXX")
    cp -p "$policy" "$saved"
  fi
  trap restore_policy EXIT
  printf '#!/bin/sh\nexit 101\n' >"$policy"
  chmod 755 "$policy"
fi

echo "Installing: ${missing[*]}"
export DEBIAN_FRONTEND=noninteractive
apt-get update -qq
apt-get install -y -qq --no-install-recommends "${missing[@]}"

if $holds_ser2net; then
  if [ -x /etc/init.d/ser2net ] && command -v update-rc.d >/dev/null; then
    update-rc.d ser2net disable >/dev/null 2>&1 || true
  fi
  if command -v deb-systemd-helper >/dev/null; then
    deb-systemd-helper disable ser2net.service >/dev/null 2>&1 || true
  fi
  echo "ser2net installed with its system service neither started nor enabled:" \
    "the tests start ser2net themselves."
fi
