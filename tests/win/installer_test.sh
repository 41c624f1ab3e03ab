#!/usr/bin/env bash
# installer_test.sh SETUP.exe VERSION WORKDIR [CERT.pem]: the Windows installer as a user meets
# it, in a fresh Wine prefix of its own, twice.
# Silent (/S): installs into Program Files with its Start-menu entry and its uninstaller
# registered, and leaves the user's PATH alone (the PATH component is not a default); with
# CERT, the installed programs and the uninstaller it wrote are signed by it; the installed
# runner prints its version; the installed window maps its window, and its "Save report…"
# dialog opens and is cancelled. The silent uninstall then leaves none of the installed
# files, and no registry key of the tester's or of Qt's (HKCU\Software\QtProject, where Qt's
# file dialog keeps its state).
# Clicked through with the keyboard, each page known by the caption that names it: the PATH
# component ticked, and the finish page's "Start Zembrak Tester" left ticked: the window
# starts from it, the user's PATH holds the folder and a new Command Prompt runs
# zembrak-tester-cli by its name. The uninstall takes the folder off the PATH again.
set -euo pipefail
here=$(cd "$(dirname "$0")/../.." && pwd)
setup=$(readlink -f "$1")
version=$2
work=$3
cert=${4:+$(readlink -f "$4")}
rm -rf "$work"
mkdir -p "$work"
work=$(cd "$work" && pwd)
# shellcheck source=rig_common.sh
. "$here/tests/win/rig_common.sh"
wine_env "$work/prefix"
server=/usr/lib/wine/wineserver
# The prefix is the test's own, and so is its wineserver: -k also ends a window that the
# installer started.
rig_on_exit() { "$server" -k </dev/null >/dev/null 2>&1; }
screenshot() { xwd -root -silent | xwdtopnm 2>/dev/null | pnmtopng >"$1"; }
rig_on_failure() { [ -z "${DISPLAY:-}" ] || screenshot "$work/failed.png"; }
trap rig_exit EXIT

# The display comes first: Wine's desktop process, started with the prefix's first program,
# keeps the display it found for as long as the prefix's server runs.
xvfb_start 1024x768
"$wine" cmd /c exit </dev/null >/dev/null 2>&1
dir="$WINEPREFIX/drive_c/Program Files/Zembrak Tester"
windir='C:\Program Files\Zembrak Tester'
menu="$WINEPREFIX/drive_c/ProgramData/Microsoft/Windows/Start Menu/Programs/Zembrak Tester.lnk"
key='HKLM\Software\Microsoft\Windows\CurrentVersion\Uninstall\ZembrakTester'
# Every key the tester, its installer or Qt in the window would leave.
keys=('HKLM\Software\ZembrakTester' "$key" 'HKCU\Software\Zembrak' 'HKCU\Software\QtProject')
main_title='^Zembrak Tester  \(Flow control only!\)$'

reg_has() { "$wine" reg query "$@" </dev/null >/dev/null 2>&1; }
user_path() { # the user's own PATH, as the registry holds it
  "$wine" reg query 'HKCU\Environment' /v Path </dev/null 2>/dev/null | tr -d '\r' |
    sed -n 's/^ *Path *REG_[A-Z_]* *//p'
}
on_path() { user_path | tr ';' '\n' | grep -qixF "$windir"; }
visible() { xdotool search --onlyvisible --name "$1" 2>/dev/null | head -n 1; }
shown() { [ -n "$(visible "$1")" ]; }
gone() { [ -z "$(visible "$1")" ]; }
wait_visible() { # TITLE-REGEX WHAT: sets found to the window's id
  wait_until 60 shown "$1" || fail "no $2 (window '$1')"
  found=$(visible "$1")
}
keys_to() { xdotool windowfocus --sync "$1" key --clearmodifiers "${@:2}"; }
close_window() { # WINDOW-ID PID: Alt+F4, as a user closes it, then the process's end
  keys_to "$1" alt+F4
  wait_until 60 bash -c "! kill -0 $2 2>/dev/null" || fail "the window did not close"
}
uninstall() {
  "$wine" "$dir/uninstall.exe" /S </dev/null >>"$work/uninstall.log" 2>&1 ||
    fail "the uninstaller exited $?"
  # The uninstaller runs a copy of itself from the temporary folder and returns at once.
  "$server" -w
  local left k
  left=$(cd "$WINEPREFIX/drive_c" && find "Program Files/Zembrak Tester" -type f 2>/dev/null || true)
  [ -z "$left" ] || fail "left behind: $left"
  [ ! -e "$dir" ] || fail "$dir is still there"
  [ ! -e "$menu" ] || fail "the Start-menu entry is still there"
  for k in "${keys[@]}"; do
    if reg_has "$k"; then fail "$k is still there: $("$wine" reg query "$k" /s </dev/null | tr -d '\r')"; fi
  done
  if on_path; then fail "the folder is still on the user's PATH: $(user_path)"; fi
}

echo "== silent install"
"$wine" "$setup" /S </dev/null >"$work/install.log" 2>&1 || fail "the installer exited $?"
"$server" -w
[ -x "$dir/zembrak-tester.exe" ] || fail "no zembrak-tester.exe in $dir"
[ -f "$menu" ] || fail "no Start-menu entry"
"$wine" reg query "$key" /v DisplayName </dev/null 2>/dev/null | grep -q "Zembrak Tester" ||
  fail "the uninstaller is not registered under $key"
"$wine" reg query "$key" /v UninstallString </dev/null 2>/dev/null | grep -q 'uninstall.exe' ||
  fail "no UninstallString under $key"
if on_path; then fail "a default install put the folder on the user's PATH: $(user_path)"; fi
installed=$(cd "$dir" && find . -type f | sort)
echo "installed $(echo "$installed" | wc -l) files into Program Files, the user's PATH untouched"
if [ -n "$cert" ]; then
  for f in zembrak-tester.exe zembrak-tester-cli.exe uninstall.exe; do
    osslsigncode verify -CAfile "$cert" -in "$dir/$f" >"$work/verify-$f.log" 2>&1 ||
      fail "the installed $f is not signed by $cert ($work/verify-$f.log)"
  done
  echo "the installed window, runner and uninstaller are signed"
fi

echo "== the installed runner's version"
out=$("$wine" "$dir/zembrak-tester-cli.exe" --version </dev/null 2>&1 | tr -d '\r')
echo "$out"
echo "$out" | grep -qF "$version" || fail "--version printed '$out', not $version"

echo "== the installed window maps its window, and its file dialog opens"
window_start "$dir/zembrak-tester.exe"
echo "mapped: window $wid, $(xdotool getwindowname "$wid")"
keys_to "$wid" ctrl+t
wait_visible '^Throughput$' "Throughput window"
tw=$found
# "Save report…", left of "Copy report" at the window's foot.
eval "$(xdotool getwindowgeometry --shell "$tw")"
xdotool mousemove --window "$tw" $((WIDTH - 125)) $((HEIGHT - 21)) click 1
wait_visible '^Save report$' "file dialog from Save report…"
keys_to "$found" Escape
wait_until 30 gone '^Save report$' || fail "the file dialog did not close"
keys_to "$tw" alt+F4
wait_until 30 gone '^Throughput$' || fail "the Throughput window did not close"
close_window "$wid" "$window_pid"
wait "$window_pid" || fail "the window exited $? after its close"
forget "$window_pid"

echo "== silent uninstall"
uninstall
echo "no file, no key, nothing on the PATH left"

echo "== installed as a user clicks through it"
"$wine" "$setup" </dev/null >"$work/install-pages.log" 2>&1 &
setup_pid=$!
pids+=("$setup_pid")
page() { # NAME KEYS...: waits for the page, then presses its keys
  wait_visible "^Zembrak Tester Setup: $1\$" "page $1"
  keys_to "$found" "${@:2}"
}
page Welcome alt+n
page Licence alt+n
# The tree has the focus, on its first component; the second is the PATH.
page Components Down space alt+n
page Folder alt+i
# The run option is ticked; Finish takes it.
page Done alt+f
wait_visible "$main_title" "window started by the finish page"
started=$found
started_pid=$(xdotool getwindowpid "$started")
echo "the finish page started the window: $(xdotool getwindowname "$started")"
wait_until 60 bash -c "! kill -0 $setup_pid 2>/dev/null" || fail "the installer did not end"
wait "$setup_pid" || fail "the installer exited $?"
forget "$setup_pid"
on_path || fail "the PATH component did not put the folder on the user's PATH: $(user_path)"
out=$("$wine" cmd /c zembrak-tester-cli --version </dev/null 2>&1 | tr -d '\r')
echo "$out" | grep -qF "$version" ||
  fail "a new Command Prompt does not run zembrak-tester-cli by its name: $out"
echo "on the user's PATH: a new Command Prompt runs zembrak-tester-cli: $out"
close_window "$started" "$started_pid"

echo "== silent uninstall"
uninstall
echo "installer: install, run and uninstall passed, silent and clicked through"
