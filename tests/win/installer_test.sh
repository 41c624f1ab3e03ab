#!/usr/bin/env bash
# installer_test.sh SETUP.exe VERSION WORKDIR: the Windows installer as a user meets it, in a
# fresh Wine prefix of its own: a silent install into Program Files with its Start-menu
# entry and its uninstaller registered; the installed window starts and maps its window on
# a virtual X display; the installed runner prints its version; a silent uninstall leaves
# none of the installed files behind.
set -euo pipefail
here=$(cd "$(dirname "$0")/../.." && pwd)
setup=$(readlink -f "$1")
version=$2
work=$3
rm -rf "$work"
mkdir -p "$work"
work=$(cd "$work" && pwd)
# shellcheck source=rig_common.sh
. "$here/tests/win/rig_common.sh"
wine_env "$work/prefix"
server=/usr/lib/wine/wineserver
# The prefix is the test's own, and so is its wineserver.
rig_on_exit() { "$server" -k </dev/null >/dev/null 2>&1; }
trap rig_exit EXIT

# The display comes first: Wine's desktop process, started with the prefix's first program,
# keeps the display it found for as long as the prefix's server runs.
xvfb_start 1024x768
"$wine" cmd /c exit </dev/null >/dev/null 2>&1
dir="$WINEPREFIX/drive_c/Program Files/Zembrak Tester"
menu="$WINEPREFIX/drive_c/ProgramData/Microsoft/Windows/Start Menu/Programs/Zembrak Tester.lnk"
key='HKLM\Software\Microsoft\Windows\CurrentVersion\Uninstall\ZembrakTester'

echo "== silent install"
"$wine" "$setup" /S </dev/null >"$work/install.log" 2>&1 || fail "the installer exited $?"
"$server" -w
[ -x "$dir/zembrak-tester.exe" ] || fail "no zembrak-tester.exe in $dir"
[ -f "$menu" ] || fail "no Start-menu entry"
"$wine" reg query "$key" /v DisplayName </dev/null 2>/dev/null | grep -q "Zembrak Tester" ||
  fail "the uninstaller is not registered under $key"
"$wine" reg query "$key" /v UninstallString </dev/null 2>/dev/null | grep -q 'uninstall.exe' ||
  fail "no UninstallString under $key"
installed=$(cd "$dir" && find . -type f | sort)
echo "installed $(echo "$installed" | wc -l) files into Program Files"

echo "== the installed runner's version"
out=$("$wine" "$dir/zembrak-tester-cli.exe" --version </dev/null 2>&1 | tr -d '\r')
echo "$out"
echo "$out" | grep -qF "$version" || fail "--version printed '$out', not $version"

echo "== the installed window maps its window"
window_start "$dir/zembrak-tester.exe"
echo "mapped: window $wid, $(xdotool getwindowname "$wid")"
# Closed as a user closes it: Alt+F4, which Wine turns into the window's close.
xdotool windowfocus --sync "$wid"
xdotool key --clearmodifiers alt+F4
wait_until 60 bash -c "! kill -0 $window_pid 2>/dev/null" || fail "the window did not close"
rc=0
wait "$window_pid" || rc=$?
[ "$rc" = 0 ] || fail "the window exited $rc after its close"

echo "== silent uninstall"
"$wine" "$dir/uninstall.exe" /S </dev/null >"$work/uninstall.log" 2>&1 || fail "the uninstaller exited $?"
# The uninstaller runs a copy of itself from the temporary folder and returns at once.
"$server" -w
left=$(cd "$WINEPREFIX/drive_c" && find "Program Files/Zembrak Tester" -type f 2>/dev/null || true)
[ -z "$left" ] || fail "left behind: $left"
[ ! -e "$dir" ] || fail "$dir is still there"
[ ! -e "$menu" ] || fail "the Start-menu entry is still there"
if "$wine" reg query "$key" </dev/null >/dev/null 2>&1; then fail "$key is still registered"; fi
echo "installer: install, run and uninstall passed"
